/*
 * Dispatches each event of the GUI loop: a call first resets the control flow, then takes at most
 * one menu click, then hands the event to the native or the user branch. Native events are looked
 * up by the window system's id and mostly become new program events, sent through the proxy and
 * handled in a later call. User events are looked up by the program's window id, or go to the
 * platform state, the tray or a dialog task. Window events pass one filter that holds back most of
 * them from a disabled window.
 */
#include "kiv_desktop/webview/loop_handler.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "base/overload.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/tray/mod.hpp"
#include "kiv_desktop/webview/menu.hpp"
#include "kiv_settings/settings.hpp"
#include "webview_shell/menu.hpp"

namespace kiv_desktop::webview {

using event::Event;
using event::WindowEvent;
using platform::platform_bound_event::AppWindowFocusChanged;

LoopHandler::LoopHandler(event::Proxy proxy, std::optional<webview_shell::TrayIcon> tray, WindowsById windows_by_id,
                         WindowsByNativeId windows_by_native_id, kiv_remote_ipc::KivtermStateHandle kivterm_state,
                         std::shared_ptr<platform::PlatformState> platform_state,
                         std::shared_ptr<notification::WebviewNotificationsState> notifications_state,
                         ApiSender api_tx)
    : proxy_(std::move(proxy)),
      tray_(std::move(tray)),
      windows_by_id_(std::move(windows_by_id)),
      windows_by_native_id_(std::move(windows_by_native_id)),
      kivterm_state_(std::move(kivterm_state)),
      platform_state_(std::move(platform_state)),
      notifications_state_(std::move(notifications_state)),
      api_tx_(std::move(api_tx)) {}

// Used where the handler itself is running and the loop must therefore still accept events. A
// failed send means that this assumption is broken, so the process stops with a message instead of
// losing the event.
void LoopHandler::send_or_abort(Event e) const {
  if (auto sent = proxy_.send(std::move(e)); !sent) {
    std::fputs("Event sent by the event loop after it ended\n", stderr);
    std::abort();
  }
}

// The setting says "disable", so it is inverted here, and an unset key reads as false and enables
// the popup. The change is queued as an event like any other rather than applied to the window
// directly.
void LoopHandler::reload_popup_enabled() const {
  bool enabled = !kiv_settings::settings::get_bool_or("autocomplete.disable", false);
  send_or_abort(Event::window(window_id::AUTOCOMPLETE_ID, WindowEvent::SetEnabled{enabled}));
}

void LoopHandler::operator()(webview_shell::LoopEvent<Event> loop_event,
                             const webview_shell::EventLoopWindowTarget& target,
                             webview_shell::ControlFlow& control_flow) {
  // Set before the event is handled, so a ControlFlow event can override it for this one call.
  // After an event that sets Poll, the next call is back to Wait unless it sets something else.
  control_flow = webview_shell::ControlFlow::wait();
  KIV_TRACE({{"event", base::dbg(loop_event)}}, "Main loop event");

  // One click per call, not a loop: two queued clicks need two calls. Both handlers are offered
  // the same click.
  if (auto menu_event = webview_shell::try_recv_menu_event()) {
    KIV_INFO({{"menu_event", base::dbg(*menu_event)}}, "Menu Event");
    menu::handle_event(*menu_event, proxy_);
    tray::handle_event(*menu_event, proxy_);
  }

  // The alternatives are visited as mutable references so that a user event can be moved out,
  // which an event carrying a reply channel needs.
  std::visit(base::Overload{
                 [&](webview_shell::NewEvents& e) {
                   // The start is logged once at info level, a cancelled wait passes silently, and
                   // other causes are only traced.
                   if (e.cause == webview_shell::StartCause::Init) {
                     KIV_INFO("Kiv has started");
                   } else if (e.cause != webview_shell::StartCause::WaitCancelled) {
                     KIV_TRACE({{"event", base::dbg(e)}}, "Unhandled event");
                   }
                 },
                 [&](webview_shell::MainEventsCleared&) {},
                 [&](webview_shell::NativeEvent& e) { native_event(e); },
                 [&](webview_shell::UserEvent<Event>& e) { user_event(std::move(e.event), target, control_flow); },
                 [&](webview_shell::LoopDestroyed& e) { KIV_TRACE({{"event", base::dbg(e)}}, "Unhandled event"); },
             },
             loop_event);
}

void LoopHandler::native_event(const webview_shell::NativeEvent& native) {
  // An event for a window that is not in the map is dropped without a log line.
  auto it = windows_by_native_id_.find(native.window_id.value);
  if (it == windows_by_native_id_.end()) return;
  WindowState& window = *it->second;
  const auto& id = window.window_id();
  switch (native.event.kind) {
    case webview_shell::WindowEvent::Kind::CloseRequested:
      // A window lives until the process ends: closing only hides it.
      window.window().set_visible(false);
      // The close is reported as a focus change with fixed values: focused, not full-screen, not
      // visible. Closing the popup reports nothing. Unlike the sends below, a failed one is
      // ignored here.
      if (id == window_id::DASHBOARD_ID) {
        Event closed(Event::PlatformBoundEvent{AppWindowFocusChanged{window_id::DASHBOARD_ID, true, false, false}});
        (void)proxy_.send(std::move(closed));
      }
      break;
    case webview_shell::WindowEvent::Kind::Focused: {
      bool focused = native.event.focused;
      // Focus on another of the program's windows hides the popup. The Hide is queued before the
      // focus report, so it is handled first. The popup gaining focus does not hide itself, and a
      // loss of focus is only reported.
      if (focused && id != window_id::AUTOCOMPLETE_ID) {
        send_or_abort(Event::window(window_id::AUTOCOMPLETE_ID, WindowEvent::Hide{}));
      }
      // Full-screen and visible are read now, so the report carries the state at the time of the
      // focus event and not that of its later handling.
      AppWindowFocusChanged changed{id, focused, window.window().is_fullscreen(), window.window().is_visible()};
      send_or_abort(Event(Event::PlatformBoundEvent{std::move(changed)}));
      break;
    }
    case webview_shell::WindowEvent::Kind::ThemeChanged:
      window.set_theme(native.event.theme);
      break;
  }
}

void LoopHandler::to_window(WindowState& window, WindowEvent e, const webview_shell::EventLoopWindowTarget& target) {
  // A disabled window gets only the events that are allowed for it; the rest are dropped with a
  // trace line. Hide passes, for example, while Show does not, and neither does a Batch, even one
  // holding just a Hide.
  if (window.enabled() || e.is_allowed_while_disabled()) {
    window.handle(std::move(e), *kivterm_state_, *platform_state_, *notifications_state_, target, api_tx_);
  } else {
    KIV_TRACE({{"window_id", window.window_id()}, {"window_event", base::dbg(e)}}, "Ignoring event for disabled window");
  }
}

void LoopHandler::user_event(Event e, const webview_shell::EventLoopWindowTarget& target,
                             webview_shell::ControlFlow& control_flow) {
  std::visit(
      base::Overload{
          [&](Event::WindowEvent& w) {
            auto it = windows_by_id_.find(w.window_id);
            if (it == windows_by_id_.end()) {
              KIV_WARN("No window {} available for event", w.window_id);
              KIV_TRACE({{"window_event", base::dbg(w.window_event)}}, "Event");
              return;  // the event, and any reply channel in it, is dropped here
            }
            to_window(*it->second, std::move(w.window_event), target);
          },
          [&](Event::WindowEventAll& all) {
            // Handling consumes the event, so each window gets its own copy. The filter is applied
            // per window: a Show for all reaches an enabled dashboard and skips a disabled popup.
            for (auto& [native_id, window] : windows_by_native_id_) {
              WindowEvent copy = all.window_event;
              to_window(*window, std::move(copy), target);
            }
          },
          [&](Event::PlatformBoundEvent& p) {
            // A failure of the platform state is logged and the loop goes on.
            if (auto handled = platform_state_->handle(p.event, target, windows_by_id_, notifications_state_); !handled) {
              KIV_DEBUG({{"err", handled.error()}}, "Failed to handle native event");
            }
          },
          [&](Event::ControlFlow& c) { control_flow = c.flow; },
          [&](Event::ReloadTray& r) {
            // Without a tray icon the request is simply dropped.
            if (!tray_) return;
            tray::reload_tray(*tray_, r.is_logged_in);
          },
          [&](Event::SetTrayVisible& v) {
            if (!tray_) return;
            if (auto set = tray_->set_visible(v.visible); !set) {
              KIV_ERROR({{"err", set.error()}}, "Failed to set tray visible");
            }
          },
          [&](Event::ReloadCredentials&) { reload_popup_enabled(); },
          [&](Event::ReloadAccessibility&) { reload_popup_enabled(); },
          [&](Event::ShowMessageNotification& n) {
            auto& request = n.notification;
            webview_shell::MessageDialog dialog{std::move(request.title), std::move(request.body), std::nullopt,
                                                std::move(request.buttons)};
            // A parent that is not in the map is no error: the dialog is then shown without one.
            if (request.parent) {
              if (auto it = windows_by_id_.find(*request.parent); it != windows_by_id_.end()) {
                dialog.set_parent(it->second->window());
              }
            }
            // The dialog runs as its own task, so the loop keeps turning while it is open. The
            // task owns the requester's reply channel, so several open dialogs each answer their
            // own requester.
            auto task = menu::message_dialog_task(std::move(dialog), std::move(request.buttons_result));
            base::spawn(std::move(task), "message-dialog");
          },
      },
      e.value);
}

}  // namespace kiv_desktop::webview
