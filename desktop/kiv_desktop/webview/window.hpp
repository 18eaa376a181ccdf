#pragma once
// One web-view window (the dashboard or the autocomplete popup) and what it does with each
// window event. Main thread only.
//
//   auto state = WindowState::create(std::move(window), std::move(webview), std::move(context),
//                                    AUTOCOMPLETE_ID, page_url, /*enabled=*/true);
//   // in the event loop handler, after the enabled filter:
//   if (state->enabled() || event.is_allowed_while_disabled())
//     state->handle(std::move(event), *kivterm_state, *platform_state, *notifications, target, api_tx);
//
// `handle` never waits: scripts are run in the page without waiting for their result (queued
// while the page loads), visibility commands are queued on the sessions' unbounded channels,
// and API payloads go on the API channel. No GTK call is made while the session registry's
// lock is held.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/channel.hpp"
#include "base/url.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/webview/window_geometry.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "webview_shell/event_loop.hpp"
#include "webview_shell/webview.hpp"
#include "webview_shell/window.hpp"

namespace kiv_remote_ipc::kivterm {
class KivtermState;
}
namespace kiv_desktop::platform {
class PlatformState;
}
namespace kiv_desktop::webview::notification {
class WebviewNotificationsState;
}

namespace kiv_desktop::webview::window {

constexpr std::string_view log_target = "kiv_desktop::webview::window";

// An item of the API channel: the window a page's request came from and its base64 payload.
using ApiRequest = std::pair<WindowId, std::string>;
using ApiSender = base::mpsc::Sender<ApiRequest>;

// The text as a string literal that can be pasted into a script: JSON-quoted and escaped, with
// U+2028 and U+2029 escaped too and invalid UTF-8 replaced by U+FFFD.
std::string script_string_literal(std::string_view text);

class WindowState {
 public:
  // Takes the window with its web view and web context. The geometry starts at the window's
  // outer position (Absolute) and inner size, with the anchor (0, 0).
  WindowState(webview_shell::Window window, webview_shell::WebView webview, webview_shell::WebContext context,
              WindowId window_id, base::Url url, bool enabled);
  static std::shared_ptr<WindowState> create(webview_shell::Window window, webview_shell::WebView webview,
                                             webview_shell::WebContext context, WindowId window_id, base::Url url,
                                             bool enabled);
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  // Performs one window event. Does not test the enabled flag: the event loop does (a Batch's
  // events are not tested either). `target` is the event loop's window target.
  void handle(event::WindowEvent event, kiv_remote_ipc::kivterm::KivtermState& kivterm_state,
              platform::PlatformState& platform_state, const notification::WebviewNotificationsState& notifications,
              const webview_shell::EventLoopWindowTarget& target, const ApiSender& api_tx);

  bool enabled() const { return enabled_.load(); }
  // Runs "window.kiv.enabled = <flag>;" in the page, then stores the flag.
  void set_enabled(bool enabled);
  // The window's theme override; Auto or none follows the desktop.
  void set_theme(std::optional<event::Theme> theme);
  // A theme reported by the desktop pins the override to it.
  void set_theme(webview_shell::Theme theme);
  // Dispatches the DOM event of that name with the payload string as its detail.
  void emit(event::EmitEventName event_name, std::string_view payload);
  // Sends the page the event notification under the id of its event subscription; logs a
  // warning and sends nothing when the page has none.
  void notification(const notification::WebviewNotificationsState& notifications, std::string event_name,
                    std::optional<std::string> payload);

  // Places and sizes the window (or, in a dry run, only computes the placement), and reports
  // whether it went above the caret and whether it was clipped to the monitor.
  event::WindowGeometryResult update_window_geometry(std::optional<event::WindowPosition> position,
                                                     std::optional<webview_shell::LogicalSize> size,
                                                     std::optional<webview_shell::LogicalSize> anchor,
                                                     platform::PlatformState& platform_state,
                                                     const webview_shell::EventLoopWindowTarget& target,
                                                     bool dry_run);

  const WindowId& window_id() const { return window_id_; }
  webview_shell::Window& window() { return window_; }
  webview_shell::WebView& webview() { return webview_; }
  // The stored page URL: the one given at construction or by the last NavigateAbsolute.
  base::Url url() const;
  WindowGeometryState geometry() const;

 private:
  void hide(kiv_remote_ipc::kivterm::KivtermState& kivterm_state);
  void show(kiv_remote_ipc::kivterm::KivtermState& kivterm_state);
  void navigate_absolute(const base::Url& url);
  void reload();

  // Destroyed in reverse: the web view first, then its context, then the window.
  webview_shell::Window window_;
  webview_shell::WebContext context_;
  webview_shell::WebView webview_;
  WindowId window_id_;
  mutable std::mutex geometry_mutex_;
  WindowGeometryState geometry_;
  mutable std::mutex url_mutex_;
  base::Url url_;
  std::atomic<bool> enabled_;
};

}  // namespace kiv_desktop::webview::window
