#pragma once
// The tray icon, a StatusNotifier item through libayatana-appindicator3 (or libappindicator3),
// loaded at run time. Without the library, or without a StatusNotifier host on the session bus,
// the icon is simply not shown: creating it still succeeds and every call is harmless.
// Main thread only.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "webview_shell/error.hpp"
#include "webview_shell/menu.hpp"
#include "webview_shell/window.hpp"

namespace webview_shell {

struct TrayAttributes {
  // The StatusNotifier item id.
  std::string id = "tray";
  std::string title;
  std::optional<Icon> icon;
  Menu menu;
  bool visible = true;
  // The libraries tried, in order.
  std::vector<std::string> libraries = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
};

namespace detail {
struct TrayImpl;
}

class TrayIcon {
 public:
  static std::expected<TrayIcon, Error> create(TrayAttributes attributes);
  ~TrayIcon();
  TrayIcon(TrayIcon&&) noexcept;
  TrayIcon& operator=(TrayIcon&&) noexcept;

  // Whether a tray library was loaded (the icon may still have no host to show it).
  bool available() const;
  // Writes the image where the indicator can read it; an I/O error when that fails.
  std::expected<void, Error> set_icon(const Icon& icon);
  void set_menu(const Menu& menu);
  std::expected<void, Error> set_visible(bool visible);
  bool is_visible() const;

 private:
  explicit TrayIcon(std::unique_ptr<detail::TrayImpl> impl);
  std::unique_ptr<detail::TrayImpl> impl_;
};

}  // namespace webview_shell
