/*
 * Writes the debug form of an origin, building the variant name first and then adding the kind
 * where it has meaning.
 */
#include "nxr_types/origin.hpp"

#include <string>

namespace nxr_types::origin {

void Origin::fmt_debug(base::DebugFormatter& f) const {
  std::string inner;
  switch (inner_) {
    case Inner::Vorl: inner = "Vorl"; break;
    case Inner::ProfileFile: inner = "ProfileFile"; break;
    case Inner::EnvironmentVariable: inner = "EnvironmentVariable"; break;
    case Inner::Programmatic: inner = "Programmatic"; break;
    case Inner::Unknown: inner = "Unknown"; break;
  }
  // The same three variants for which operator== compares the kind; keep both lists in step, so
  // that equal origins print alike.
  if (inner_ == Inner::ProfileFile || inner_ == Inner::EnvironmentVariable || inner_ == Inner::Programmatic) {
    inner += kind_ == Kind::Shared ? "(Shared)" : "(Service)";
  }
  f.debug_struct("Origin").field("inner", base::DebugRaw{inner}).finish();
}

}  // namespace nxr_types::origin
