#pragma once
// STAND-IN for the rest of the start-up install tasks (copying the AppImage's executables) and
// the tray menu (kiv_desktop's install and tray), which are not built yet; the update run itself
// is kiv_install's.
// - The AppImage's command-line executables are not copied (the task succeeds at once).
// - `set_previous_version` stores the version text in the state key
//   "desktop.versionAtPreviousLaunch", as the real one does.
// - The tray icon shows the program's icon with a menu of two items: open the dashboard, and
//   quit (the event loop exits with code 0).
// Their issues replace this file; the names and signatures stay.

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

namespace kiv_desktop::install {

// The state key of the version that ran last.
inline constexpr std::string_view PREVIOUS_VERSION_KEY = "desktop.versionAtPreviousLaunch";

// Installs the command-line executables carried in the AppImage. Here: nothing.
base::awaitable<std::expected<void, base::Error>> install_appimage_binaries(kiv_os_shim::ContextArc ctx);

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
