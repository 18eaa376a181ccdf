/*
 * Gives the manual and shared time sources their debug texts, the shared one printing the source
 * it wraps inside its own name.
 */
#include "nxr_trelk_async/time.hpp"

namespace nxr_trelk_async::time {

void ManualTimeSource::fmt_debug(base::DebugFormatter& f) const { f.write("ManualTimeSource"); }

SharedTimeSource::SharedTimeSource() : source_(std::make_shared<const SystemTimeSource>()) {}

void SharedTimeSource::fmt_debug(base::DebugFormatter& f) const {
  f.debug_tuple("SharedTimeSource").field(*source_).finish();
}

}  // namespace nxr_trelk_async::time
