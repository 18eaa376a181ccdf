#pragma once
// The tray icon and its menu: the image, the menu for the log-in and onboarding state, and what
// a chosen item does (open a dashboard page, check for and run an update, open the user guide,
// quit).
//
//   auto tray = kiv_desktop::tray::build_tray(logged_in);              // main thread
//   kiv_desktop::tray::handle_event(menu_event, proxy);                 // per menu click
//
// The menu is built on the main thread; the update flow, the user guide and the telemetry
// report run as tasks on the runtime.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/awaitable.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_os_shim/context.hpp"
#include "webview_shell/menu.hpp"
#include "webview_shell/tray.hpp"
#include "webview_shell/window.hpp"

namespace kiv_desktop::tray {

inline constexpr std::string_view log_target = "kiv_desktop::tray";

// The ids of the menu's items.
inline constexpr std::string_view SETTINGS_ID = "settings";
inline constexpr std::string_view ONBOARDING_ID = "onboarding";
inline constexpr std::string_view USER_MANUAL_ID = "user-manual";
inline constexpr std::string_view NOT_WORKING_ID = "not-working";
inline constexpr std::string_view UPDATE_ID = "update";
inline constexpr std::string_view QUIT_ID = "quit";

// The online user guide.
std::string_view user_guide_url();

// One element of the menu, before it becomes native items.
struct MenuElement {
  // A disabled item showing the text (and the icon).
  struct Info {
    std::optional<webview_shell::Icon> icon;
    std::string text;
  };
  // An enabled item with an id; its label is the text, or the prefix, a blank and the text.
  struct Entry {
    std::optional<webview_shell::Icon> icon;
    std::string text;
    std::string id;
    std::optional<std::string> prefix;
  };
  struct Separator {};
  struct SubMenu {
    std::string title;
    std::vector<MenuElement> elements;
  };
  std::variant<Info, Entry, Separator, SubMenu> value;

  // Appends the element as native items to the menu, or to a submenu (which is a menu too here).
  void add_to_menu(webview_shell::Menu& menu) const;
  void add_to_submenu(webview_shell::Menu& submenu) const { add_to_menu(submenu); }
};

// The tray's image: a white glyph, 36 x 36 RGBA.
webview_shell::Icon get_icon();
// The amber dot shown before the menu's warnings.
webview_shell::Icon warning_icon();

// The menu's elements: for a logged-in user "Settings"; otherwise a warning and "Log back in"
// (onboarding completed) or "Get Started"; then the user guide, the help page, the version, the
// update check and quit.
std::vector<MenuElement> menu_elements(bool is_logged_in, bool completed_onboarding);
// The same with "desktop.completedOnboarding" read from the state table (false when it cannot
// be read), as a menu. Main thread.
webview_shell::Menu get_context_menu(bool is_logged_in);

// The tray icon with that image and menu. Main thread.
std::expected<webview_shell::TrayIcon, webview_shell::Error> build_tray(bool is_logged_in);
// What ReloadTray does: a new image and a new menu. Main thread.
void reload_tray(webview_shell::TrayIcon& tray, bool is_logged_in);

// The action of a chosen item, then its telemetry report; unknown ids are only logged. Main
// thread; never waits.
void handle_event(const webview_shell::MenuEvent& menu_event, const event::Proxy& proxy);

// Starts the interactive update flow as a task and returns.
void tray_update(const event::Proxy& proxy);
// The flow itself: the question of should_continue_with_update, then the update run with its
// "updating in the background" message, and a message for "already up to date" or the error.
base::awaitable<void> update_flow(kiv_os_shim::ContextArc ctx, event::Proxy proxy);
// Checks for an update and tells the user: true only when one is offered, the build is an
// AppImage (or disk image) and the user answered Yes.
base::awaitable<bool> should_continue_with_update(kiv_os_shim::ContextArc ctx, event::Proxy proxy);

}  // namespace kiv_desktop::tray
