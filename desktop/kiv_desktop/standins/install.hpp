#pragma once
// STAND-IN for install, update and the tray menu (subsystem 14), which are not built yet.
// - The update routine (kiv_install::update) never finds an update, so it never calls the
//   status callback and never ends the process; it succeeds at once. Its error is the real
//   kiv_install::Error.
// - The install tasks of every start install nothing and succeed.
// - `set_previous_version` stores the version text in the state key
//   "desktop.versionAtPreviousLaunch", as the real one does.
// - The tray icon shows the program's icon with a menu of two items: open the dashboard, and
//   quit (the event loop exits with code 0).
// The subsystem replaces this file; the names and signatures stay.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_install/lib.hpp"
#include "kiv_os_shim/context.hpp"
#include "webview_shell/menu.hpp"
#include "webview_shell/tray.hpp"
#include "webview_shell/window.hpp"

namespace kiv_install {

// A progress report of the work that applies an update.
struct UpdateStatus {
  struct Percent {
    float percent = 0;
  };
  struct Message {
    std::string text;
  };
  struct Error {
    std::string text;
  };
  struct Exit {};
  std::variant<Percent, Message, Error, Exit> value;
};

// Called once with the receiving end of the status channel when an update has been found and
// the work that applies it has started. Dropping the receiver only discards the reports.
using StatusCallback = std::function<void(base::mpsc::Receiver<UpdateStatus>)>;

// The four flags of an update run; the local command sets none of them.
struct UpdateOptions {
  bool ignore_rollout = false;
  bool interactive = false;
  bool relaunch_dashboard = false;
  bool is_auto_update = false;
};

// Runs one update to its end. When an update has been applied it ends the process with exit
// status 0 and does not return. Otherwise: whether an update was found (the local command
// ignores the value), or the error.
base::awaitable<std::expected<bool, Error>> update(kiv_os_shim::ContextArc ctx, std::optional<StatusCallback> on_status,
                                                   UpdateOptions options);

}  // namespace kiv_install

namespace kiv_desktop::install {

// The state key of the version that ran last.
inline constexpr std::string_view PREVIOUS_VERSION_KEY = "desktop.versionAtPreviousLaunch";

// Installs the command-line executables carried in the AppImage. Here: nothing.
base::awaitable<std::expected<void, base::Error>> install_appimage_binaries(kiv_os_shim::ContextArc ctx);
// Install the desktop entry and the autostart entry when their own conditions say so. Here:
// nothing.
base::awaitable<std::expected<void, base::Error>> install_desktop_entry(kiv_os_shim::ContextArc ctx);
base::awaitable<std::expected<void, base::Error>> install_autostart_entry(kiv_os_shim::ContextArc ctx);

// Stores the version's text in PREVIOUS_VERSION_KEY.
std::expected<void, base::Error> set_previous_version(std::string_view version);

}  // namespace kiv_desktop::install

namespace kiv_desktop::tray {

inline constexpr std::string_view OPEN_DASHBOARD_ID = "tray-open-dashboard";
inline constexpr std::string_view QUIT_ID = "tray-quit";

// The tray image; the log-in state does not change it.
webview_shell::Icon get_icon(bool is_logged_in);
// The tray's context menu for the log-in state.
webview_shell::Menu get_context_menu(bool is_logged_in);
// Builds the tray icon with that image and menu. Main thread.
std::expected<webview_shell::TrayIcon, webview_shell::Error> build_tray(bool is_logged_in);
// The action of a click on one of the tray's own items; other ids are ignored. Main thread.
void handle_event(const webview_shell::MenuEvent& menu_event, const event::Proxy& proxy);

}  // namespace kiv_desktop::tray
