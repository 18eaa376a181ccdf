/*
 * Renders the two error values for debug output, `KeyRejected` as a tuple around its reason text.
 */
#include "tessil_wrapper/error.hpp"

#include "base/debug.hpp"

namespace tessil_wrapper::error {

void Unspecified::fmt_debug(base::DebugFormatter& f) const { f.write("Unspecified"); }

void KeyRejected::fmt_debug(base::DebugFormatter& f) const {
  f.debug_tuple("KeyRejected").field(std::string(reason_)).finish();
}

}  // namespace tessil_wrapper::error
