#include "kiv_os_shim/env.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace kiv_os_shim::env {

bool Env::in_tarnshell() const {
  auto v = get("NXR_EXECUTION_ENV");
  if (!v) return false;
  return base::eq_ignore_ascii_case(base::utf8::trim_white_space(*v), "tarnshell");
}

bool Env::in_appimage() const { return get_os("APPIMAGE").has_value(); }

}  // namespace kiv_os_shim::env
