#include "nxr_trelk_runtime_api/client/retries.hpp"

namespace nxr_trelk_runtime_api::client::retries {

void ShouldAttempt::fmt_debug(::base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Yes: f.write("Yes"); return;
    case Kind::No: f.write("No"); return;
    case Kind::AfterDelay: f.debug_tuple("AfterDelay").field(delay_).finish(); return;
  }
}

}  // namespace nxr_trelk_runtime_api::client::retries
