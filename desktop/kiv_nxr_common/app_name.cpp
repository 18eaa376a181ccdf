#include "kiv_nxr_common/app_name.hpp"

#include "base/panic.hpp"

namespace kiv_nxr_common {

nxr_types::app_name::AppName app_name() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& name = *new const nxr_types::app_name::AppName([] {
    auto made = nxr_types::app_name::AppName::new_(std::string(kAppName));
    if (!made) ::base::panic("invalid app name");  // a fixed text that always passes
    return std::move(*made);
  }());
  return name;
}

}  // namespace kiv_nxr_common
