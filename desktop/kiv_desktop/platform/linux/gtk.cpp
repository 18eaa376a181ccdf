#include "kiv_desktop/platform/linux/gtk.hpp"

#include <cstdio>
#include <cstdlib>

#include "webview_shell/event_loop.hpp"

namespace kiv_desktop::platform::linux::gtk {

std::string Error::message() const {
  return kind_ == Kind::InitFailed ? "Failed to initialize GTK" : "Failed to acquire default main context";
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  f.write(kind_ == Kind::InitFailed ? "InitFailed" : "MainContext");
}

std::expected<void, Error> init() {
  auto started = webview_shell::init();
  if (started) return {};
  if (started.error().kind() == webview_shell::Error::Kind::NotMainThread) {
    std::fputs("Attempted to initialize GTK from two different threads.\n", stderr);
    std::abort();
  }
  return std::unexpected(Error(Error::Kind::InitFailed));
}

}  // namespace kiv_desktop::platform::linux::gtk
