#include "kiv_nxr_common/app_name.hpp"

#include "base/panic.hpp"

namespace kiv_nxr_common {

nxr_types::app_name::AppName app_name() {
  static const nxr_types::app_name::AppName name = [] {
    auto made = nxr_types::app_name::AppName::new_(std::string(kAppName));
    if (!made) ::base::panic("invalid app name");  // a fixed text that always passes
    return std::move(*made);
  }();
  return name;
}

}  // namespace kiv_nxr_common
