#include "kiv_desktop/standins/install.hpp"

#include "base/log.hpp"
#include "kiv_desktop/utils/icon.hpp"
#include "kiv_settings/state.hpp"

namespace kiv_desktop::install {

base::awaitable<std::expected<void, base::Error>> install_appimage_binaries(kiv_os_shim::ContextArc) {
  co_return std::expected<void, base::Error>{};
}

std::expected<void, base::Error> set_previous_version(std::string_view version) {
  auto stored = kiv_settings::state::set_value(PREVIOUS_VERSION_KEY, std::string(version));
  if (!stored) return std::unexpected(base::Error::from(stored.error()));
  return {};
}

}  // namespace kiv_desktop::install

namespace kiv_desktop::tray {

namespace {
constexpr std::string_view log_target = "kiv_desktop::tray";
}  // namespace

webview_shell::Icon get_icon(bool) { return utils::icon(); }

webview_shell::Menu get_context_menu(bool) {
  webview_shell::Menu menu;
  menu.item(std::string(OPEN_DASHBOARD_ID), "Open Orvane Tavi").separator().item(std::string(QUIT_ID), "Quit");
  return menu;
}

std::expected<webview_shell::TrayIcon, webview_shell::Error> build_tray(bool is_logged_in) {
  webview_shell::TrayAttributes attributes;
  attributes.id = "orvane-tavi";
  attributes.title = "Orvane Tavi";
  attributes.icon = get_icon(is_logged_in);
  attributes.menu = get_context_menu(is_logged_in);
  return webview_shell::TrayIcon::create(std::move(attributes));
}

void handle_event(const webview_shell::MenuEvent& menu_event, const event::Proxy& proxy) {
  if (menu_event.id == OPEN_DASHBOARD_ID) {
    if (auto sent = proxy.send(event::Event::window(webview::window_id::DASHBOARD_ID, event::WindowEvent::Show{})); !sent) {
      KIV_WARN({{"err", sent.error()}}, "Error sending event");
    }
  } else if (menu_event.id == QUIT_ID) {
    if (auto sent = proxy.send(event::Event(event::Event::ControlFlow{webview_shell::ControlFlow::exit(0)})); !sent) {
      KIV_WARN({{"err", sent.error()}}, "Error sending event");
    }
  }
}

}  // namespace kiv_desktop::tray
