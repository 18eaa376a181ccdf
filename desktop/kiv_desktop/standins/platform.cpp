#include "kiv_desktop/standins/platform.hpp"

#include <cstdio>
#include <cstdlib>

#include "kiv_desktop/platform/platform.hpp"
#include "webview_shell/event_loop.hpp"
#include "kiv_proto/local.pb.h"

namespace kiv_desktop::platform::linux {

nlohmann::ordered_json platform_state_json(const PlatformState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto active = state.get_active_window();
  out["active_window_data"] = active ? utils::to_json(*active) : nlohmann::ordered_json();
  out["display_server_state"] = nullptr;
  out["active_terminal"] = nullptr;
  out["ibus_connected"] = false;
  return out;
}

}  // namespace kiv_desktop::platform::linux

namespace kiv_desktop::platform::linux::ibus {

base::awaitable<std::expected<void, base::Error>> launch_ibus_connection(event::Proxy,
                                                                         std::shared_ptr<PlatformState>) {
  co_return std::unexpected(
      base::Error("no IBus connection could be made").with_source(base::Error("IBus is not available")));
}

}  // namespace kiv_desktop::platform::linux::ibus

namespace kiv_desktop::platform::linux::integrations {

std::expected<void, base::Error> from_hook(const ::local::FocusedWindowDataHook& hook,
                                           const std::shared_ptr<PlatformState>&, const event::Proxy&) {
  if (hook.source() != "gse" && hook.source() != "wm_class") {
    return std::unexpected(base::Error("received invalid focus window data source"));
  }
  WM_REVICED_DATA.store(true);
  return {};
}

}  // namespace kiv_desktop::platform::linux::integrations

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
