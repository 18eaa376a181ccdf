#pragma once
// The platform layer's shared handle, through which the windows, the local server and the event
// loop reach the Linux platform state (platform/linux/mod.hpp).
//
//   auto platform = PlatformState::create(proxy);
//   platform->position_window(window, window_id, LogicalPosition{10, 20});
//   if (auto r = platform->get_active_window()) use(r->bottom(1));

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/debug.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/platform/linux/mod.hpp"
#include "kiv_desktop/protocol/icons.hpp"
#include "kiv_desktop/utils/rect.hpp"
#include "kiv_desktop/webview/window_id.hpp"

namespace webview_shell {
class Window;
class EventLoopWindowTarget;
}  // namespace webview_shell
namespace kiv_desktop::webview::window {
class WindowState;
}
namespace kiv_desktop::webview::notification {
class WebviewNotificationsState;
}

namespace kiv_desktop::platform {

class PlatformError {
 public:
  explicit PlatformError(std::string text) : text_(std::move(text)) {}
  std::string message() const { return text_; }
  std::string to_string() const { return text_; }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("PlatformError").field(text_).finish(); }

 private:
  std::string text_;
};

// Thread-safe; `position_window` on the main thread only.
class PlatformState {
 public:
  explicit PlatformState(event::Proxy proxy);
  static std::shared_ptr<PlatformState> create(event::Proxy proxy) {
    return std::make_shared<PlatformState>(std::move(proxy));
  }
  PlatformState(const PlatformState&) = delete;
  PlatformState& operator=(const PlatformState&) = delete;

  // The outer rectangle of the tracked active terminal window; none when no window is tracked.
  std::optional<utils::Rect> get_active_window() const;

  // Moves the window's top-left corner there (under Sway: queued for the Sway tracker).
  std::expected<void, PlatformError> position_window(webview_shell::Window& window, const webview::WindowId& window_id,
                                                     const utils::Position& position) const;

  const event::Proxy& proxy() const;

  // An event for the platform layer, on the main thread. `Initialize` (sent once before any
  // service starts) starts display-server detection and the trackers; every other event is
  // logged at trace level and ignored. Never fails on Linux.
  std::expected<void, PlatformError> handle(
      const PlatformBoundEvent& event, const webview_shell::EventLoopWindowTarget& target,
      const std::unordered_map<webview::WindowId, std::shared_ptr<webview::window::WindowState>>& windows,
      const std::shared_ptr<webview::notification::WebviewNotificationsState>& notifications);

  // The platform's entry for the icons scheme (it needs no platform state).
  static base::awaitable<std::optional<protocol::Asset>> icon_lookup(protocol::AssetSpecifier specifier);

  // The dump of the local dump-state command.
  nlohmann::ordered_json to_json() const;

  const std::shared_ptr<linux::PlatformStateImpl>& inner() const { return inner_; }

  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::shared_ptr<linux::PlatformStateImpl> inner_;
};

}  // namespace kiv_desktop::platform
