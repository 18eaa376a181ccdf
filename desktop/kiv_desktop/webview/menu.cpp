/*
 * Maps dashboard menu clicks to window events and posts them through the event-loop proxy, and
 * separately runs a coroutine that shows a message dialog and hands its answer to a bounded
 * channel.
 */
#include "kiv_desktop/webview/menu.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"

namespace kiv_desktop::webview::menu {

std::optional<event::WindowEvent> dashboard_event(std::string_view item_id) {
  if (item_id == DASHBOARD_FORWARD) return event::WindowEvent::NavigateForward{};
  if (item_id == DASHBOARD_RELOAD) return event::WindowEvent::Reload{};
  if (item_id == DASHBOARD_QUIT) return event::WindowEvent::Hide{};
  if (item_id == DASHBOARD_BACK) return event::WindowEvent::NavigateBack{};
  return std::nullopt;
}

void handle_event(const webview_shell::MenuEvent& menu_event, const event::Proxy& proxy) {
  // An unknown id yields an empty optional, so "quit" ends here without touching the proxy, while
  // "dashboard-quit" goes on as Hide.
  auto window_event = dashboard_event(menu_event.id);
  if (!window_event) return;
  if (auto sent = proxy.send(event::Event::window(window_id::DASHBOARD_ID, std::move(*window_event))); !sent) {
    std::fputs("menu event sent after the event loop ended\n", stderr);
    std::abort();
  }
}

base::awaitable<void> message_dialog_task(webview_shell::MessageDialog dialog,
                                          std::optional<base::mpsc::BoundedSender<webview_shell::MessageDialogResult>> result) {
  auto answer = co_await webview_shell::show_message_dialog(std::move(dialog));
  if (!answer) {
    // The requester sees its channel closed.
    KIV_ERROR({{"err", answer.error()}}, "Failed to show message dialog");
    co_return;
  }
  // Checked only after the dialog has been answered, so the user sees the dialog even when nobody
  // waits for the result.
  if (!result) co_return;
  auto sent = co_await result->send(std::move(*answer));
  if (!sent) KIV_ERROR({{"err", base::dbg(sent.error())}}, "Failed to send dialog result");
}

}  // namespace kiv_desktop::webview::menu
