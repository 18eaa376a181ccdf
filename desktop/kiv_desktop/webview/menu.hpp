#pragma once
// The dashboard's navigation menu items, and the message-dialog task.

#include <optional>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "kiv_desktop/event.hpp"
#include "webview_shell/dialog.hpp"
#include "webview_shell/menu.hpp"

namespace kiv_desktop::webview::menu {

constexpr std::string_view log_target = "kiv_desktop::webview::menu";

inline constexpr std::string_view DASHBOARD_FORWARD = "dashboard-forward";
inline constexpr std::string_view DASHBOARD_RELOAD = "dashboard-reload";
inline constexpr std::string_view DASHBOARD_QUIT = "dashboard-quit";
inline constexpr std::string_view DASHBOARD_BACK = "dashboard-back";

// The dashboard's window event for one of the four item ids (the whole id, byte for byte), none
// for any other id. "dashboard-quit" hides the dashboard; it does not end the process.
std::optional<event::WindowEvent> dashboard_event(std::string_view item_id);

// Sends the dashboard its event for a click on one of the four items; ignores other items.
// Main thread, while the loop runs: a failed send is a broken invariant and stops the process.
void handle_event(const webview_shell::MenuEvent& menu_event, const event::Proxy& proxy);

// Shows one message dialog (the dialog program runs as a child process; nothing blocks) and
// sends the user's answer to `result`, waiting for room there. Without `result` the answer is
// dropped. A requester that has gone away is logged ("Failed to send dialog result").
base::awaitable<void> message_dialog_task(webview_shell::MessageDialog dialog,
                                          std::optional<base::mpsc::BoundedSender<webview_shell::MessageDialogResult>> result);

}  // namespace kiv_desktop::webview::menu
