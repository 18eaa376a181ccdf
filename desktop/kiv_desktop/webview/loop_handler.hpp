#pragma once
// The handler of the GUI event loop: called on the main thread once for every event the loop
// produces, never re-entered. It turns the program's events into GTK work: window events go to
// their window under the enabled filter, platform events to the platform state, tray and dialog
// requests to the tray and the dialog task, and the loop's control flow is set here. It polls
// the menu click queue once per call.

#include <memory>
#include <optional>

#include "kiv_desktop/event.hpp"
#include "kiv_desktop/platform/platform.hpp"
#include "kiv_desktop/webview/api_channels.hpp"
#include "kiv_desktop/webview/mod.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "kiv_remote_ipc/lib.hpp"
#include "webview_shell/event_loop.hpp"
#include "webview_shell/tray.hpp"

namespace kiv_desktop::webview {

class LoopHandler {
 public:
  LoopHandler(event::Proxy proxy, std::optional<webview_shell::TrayIcon> tray, WindowsById windows_by_id,
              WindowsByNativeId windows_by_native_id, kiv_remote_ipc::KivtermStateHandle kivterm_state,
              std::shared_ptr<platform::PlatformState> platform_state,
              std::shared_ptr<notification::WebviewNotificationsState> notifications_state, ApiSender api_tx);
  LoopHandler(LoopHandler&&) noexcept = default;

  void operator()(webview_shell::LoopEvent<event::Event> loop_event, const webview_shell::EventLoopWindowTarget& target,
                  webview_shell::ControlFlow& control_flow);

 private:
  void native_event(const webview_shell::NativeEvent& native);
  void user_event(event::Event e, const webview_shell::EventLoopWindowTarget& target,
                  webview_shell::ControlFlow& control_flow);
  // The enabled filter, then the window's own handling.
  void to_window(WindowState& window, event::WindowEvent e, const webview_shell::EventLoopWindowTarget& target);
  // ReloadCredentials and ReloadAccessibility: the popup is enabled exactly when
  // "autocomplete.disable" is false.
  void reload_popup_enabled() const;
  // A send the loop relies on: failing is a broken invariant.
  void send_or_abort(event::Event e) const;

  event::Proxy proxy_;
  std::optional<webview_shell::TrayIcon> tray_;
  WindowsById windows_by_id_;
  WindowsByNativeId windows_by_native_id_;
  kiv_remote_ipc::KivtermStateHandle kivterm_state_;
  std::shared_ptr<platform::PlatformState> platform_state_;
  std::shared_ptr<notification::WebviewNotificationsState> notifications_state_;
  ApiSender api_tx_;
};

}  // namespace kiv_desktop::webview
