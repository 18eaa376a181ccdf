#pragma once
// The operating system the program runs on, real or fixed by a test.

#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace kiv_os_shim::platform {

enum class Os { Mac, Linux, Windows };

// "Mac", "Linux", "Windows".
std::string_view os_name(Os os);
inline void fmt_debug(base::DebugFormatter& f, Os os) { f.write(os_name(os)); }

class Platform {
 public:
  // The system the program is built for.
  Platform() = default;
  static Platform real() { return Platform(); }
  static Platform fixed(Os os) {
    Platform p;
    p.fixed_ = true;
    p.os_ = os;
    return p;
  }

  Os os() const { return fixed_ ? os_ : Os::Linux; }
  bool is_real() const { return !fixed_; }

 private:
  bool fixed_ = false;
  Os os_ = Os::Linux;
};

}  // namespace kiv_os_shim::platform

template <>
struct fmt::formatter<kiv_os_shim::platform::Os> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(kiv_os_shim::platform::Os os, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(kiv_os_shim::platform::os_name(os), ctx);
  }
};
