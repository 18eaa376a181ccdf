#pragma once
// STAND-IN for the Linux platform layer, which is not built yet: the platform state as the
// windows use it. It keeps the tracked active (terminal) window, which the trackers will fill,
// and places windows through the web-view shell. The platform layer replaces this file; the
// names and signatures here stay.
//
//   auto platform = PlatformState::create(proxy);
//   platform->position_window(window, window_id, LogicalPosition{10, 20});
//   if (auto r = platform->get_active_window()) use(r->bottom(1));

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/debug.hpp"
#include "kiv_desktop/event.hpp"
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

// The platform layer's shared handle. Thread-safe; `position_window` on the main thread only.
class PlatformState {
 public:
  explicit PlatformState(event::Proxy proxy) : proxy_(std::move(proxy)) {}
  static std::shared_ptr<PlatformState> create(event::Proxy proxy) {
    return std::make_shared<PlatformState>(std::move(proxy));
  }
  PlatformState(const PlatformState&) = delete;
  PlatformState& operator=(const PlatformState&) = delete;

  // The rectangle of the tracked active terminal window; none when no window is tracked.
  std::optional<utils::Rect> get_active_window() const;
  // What a window tracker reports.
  void set_active_window(std::optional<utils::Rect> rect);

  // Moves the window's outer position there. A physical position is converted with the
  // window's scale factor; coordinates are rounded to whole pixels (NaN as 0).
  std::expected<void, PlatformError> position_window(webview_shell::Window& window, const webview::WindowId& window_id,
                                                     const utils::Position& position) const;

  const event::Proxy& proxy() const { return proxy_; }

  // An event for the platform layer, on the main thread. `Initialize` (sent once before any
  // service starts) would start display-server detection and the trackers; there are none in this
  // stand-in. Every other event is logged at trace level and ignored.
  std::expected<void, PlatformError> handle(
      const PlatformBoundEvent& event, const webview_shell::EventLoopWindowTarget& target,
      const std::unordered_map<webview::WindowId, std::shared_ptr<webview::window::WindowState>>& windows,
      const std::shared_ptr<webview::notification::WebviewNotificationsState>& notifications);

  void fmt_debug(base::DebugFormatter& f) const;

 private:
  event::Proxy proxy_;
  mutable std::mutex mutex_;
  std::optional<utils::Rect> active_window_;
};

}  // namespace kiv_desktop::platform

namespace kiv_desktop::platform::linux {

// Set once, never cleared, when a window tracker or the focused-window hook first receives
// focused-window data from the window manager.
inline std::atomic<bool> WM_REVICED_DATA{false};

// Whether the popup may be shown: the window manager has reported focused-window data.
inline bool autocomplete_active() { return WM_REVICED_DATA.load(); }

}  // namespace kiv_desktop::platform::linux
