/*
 * Shows a tray icon through an indicator library opened with dlopen, so the program also starts
 * where none is installed. Creation takes the first library that loads, makes a temporary
 * directory and the indicator, then applies title, icon, menu and status. Images reach the
 * indicator as PNG files in that directory, which is removed with the icon. Without a library
 * there is no indicator, and the setters check for that and return without error.
 */
#include "webview_shell/tray.hpp"

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "base/log.hpp"
#include "webview_shell/detail/gobject.hpp"
#include "webview_shell/detail/menu_gtk.hpp"

namespace webview_shell {

namespace {
constexpr std::string_view log_target = "webview_shell::tray";

// The few entry points of the indicator library that the icon uses.
struct IndicatorApi {
  void* handle = nullptr;
  GObject* (*new_indicator)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(GObject*, int status) = nullptr;
  void (*set_menu)(GObject*, GtkMenu*) = nullptr;
  void (*set_icon_full)(GObject*, const char* icon_name, const char* description) = nullptr;
  void (*set_title)(GObject*, const char* title) = nullptr;

  // Gives true with the handle and the four required functions set, or false with every field
  // null. set_title may be null even on success, so callers test it first.
  bool load(const std::string& library) {
    handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    new_indicator = reinterpret_cast<decltype(new_indicator)>(dlsym(handle, "app_indicator_new"));
    set_status = reinterpret_cast<decltype(set_status)>(dlsym(handle, "app_indicator_set_status"));
    set_menu = reinterpret_cast<decltype(set_menu)>(dlsym(handle, "app_indicator_set_menu"));
    set_icon_full = reinterpret_cast<decltype(set_icon_full)>(dlsym(handle, "app_indicator_set_icon_full"));
    set_title = reinterpret_cast<decltype(set_title)>(dlsym(handle, "app_indicator_set_title"));
    if (new_indicator && set_status && set_menu && set_icon_full) return true;
    // A library that lacks a required symbol is closed and the pointers into it are cleared, so
    // the next candidate starts afresh and a null handle still means that nothing loaded.
    dlclose(handle);
    *this = IndicatorApi{};
    return false;
  }
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusPassive = 0;
constexpr int kStatusActive = 1;

}  // namespace

namespace detail {

struct TrayImpl {
  IndicatorApi api;  // the library stays loaded for the life of the process
  GRef<GObject> indicator;
  GRef<GtkWidget> menu;
  std::filesystem::path icon_dir;
  std::filesystem::path icon_path;
  uint64_t icon_serial = 0;
  bool visible = false;

  // The indicator is hidden and released before its directory goes, since it refers to an image
  // file in there. The error_code overload keeps a failed removal from throwing out of the
  // destructor.
  ~TrayImpl() {
    if (indicator && api.set_status) api.set_status(indicator.get(), kStatusPassive);
    indicator.reset();
    if (!icon_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(icon_dir, ec);
    }
  }
};

}  // namespace detail

TrayIcon::TrayIcon(std::unique_ptr<detail::TrayImpl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;
TrayIcon::TrayIcon(TrayIcon&&) noexcept = default;
TrayIcon& TrayIcon::operator=(TrayIcon&&) noexcept = default;

std::expected<TrayIcon, Error> TrayIcon::create(TrayAttributes a) {
  if (!is_main_thread()) return std::unexpected(Error(Error::Kind::NotMainThread));
  auto impl = std::make_unique<detail::TrayImpl>();
  for (const auto& lib : a.libraries) {
    if (impl->api.load(lib)) break;
  }
  // From here the tray owns whatever is made, so an early error return also runs ~TrayImpl, which
  // removes the temporary directory.
  TrayIcon tray(std::move(impl));
  if (!tray.impl_->api.handle) {
    KIV_WARN("No tray icon library could be loaded; the tray icon is not shown");
    return tray;
  }
  detail::GErrorPtr err;
  gchar* dir = g_dir_make_tmp("tavi-tray-XXXXXX", err.out());
  if (!dir) return std::unexpected(Error(Error::Kind::Io, err.message()));
  tray.impl_->icon_dir = dir;
  g_free(dir);
  tray.impl_->indicator =
      detail::GRef<GObject>::adopt(tray.impl_->api.new_indicator(a.id.c_str(), "", kCategoryApplicationStatus));
  if (!tray.impl_->indicator) return std::unexpected(Error(Error::Kind::TrayUnavailable, "indicator not created"));
  if (tray.impl_->api.set_title && !a.title.empty()) tray.impl_->api.set_title(tray.impl_->indicator.get(), a.title.c_str());
  if (a.icon) {
    if (auto r = tray.set_icon(*a.icon); !r) return std::unexpected(r.error());
  }
  tray.set_menu(a.menu);
  // The status comes last, so the icon and menu are in place before the indicator turns active.
  if (auto r = tray.set_visible(a.visible); !r) return std::unexpected(r.error());
  return tray;
}

bool TrayIcon::available() const { return impl_->api.handle != nullptr; }

std::expected<void, Error> TrayIcon::set_icon(const Icon& icon) {
  if (!impl_->indicator) return {};
  // The pixbuf borrows the icon's pixels, which suffices because it is saved before this call
  // returns. Rows are packed RGBA: an icon 16 pixels wide has a stride of 64 bytes.
  auto pixbuf = detail::GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba().data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width()), int(icon.height()), int(icon.width() * 4),
      nullptr, nullptr));
  // A new file name for each image: indicator hosts cache images by name.
  auto path = impl_->icon_dir / ("icon-" + std::to_string(++impl_->icon_serial) + ".png");
  detail::GErrorPtr err;
  if (!gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", err.out(), nullptr)) {
    return std::unexpected(Error(Error::Kind::Io, err.message()));
  }
  impl_->api.set_icon_full(impl_->indicator.get(), path.c_str(), "icon");
  // The old file goes only once the indicator names the new one; a failed save has returned above,
  // leaving the earlier image in use.
  if (!impl_->icon_path.empty()) {
    std::error_code ec;
    std::filesystem::remove(impl_->icon_path, ec);
  }
  impl_->icon_path = path;
  return {};
}

void TrayIcon::set_menu(const Menu& menu) {
  if (!impl_->indicator) return;
  impl_->menu = detail::GRef<GtkWidget>::retain(detail::build_gtk_menu(menu));
  impl_->api.set_menu(impl_->indicator.get(), GTK_MENU(impl_->menu.get()));
}

std::expected<void, Error> TrayIcon::set_visible(bool visible) {
  // Recorded even without an indicator, so is_visible() tells what was last asked for, not what a
  // host shows.
  impl_->visible = visible;
  if (impl_->indicator) impl_->api.set_status(impl_->indicator.get(), visible ? kStatusActive : kStatusPassive);
  return {};
}

bool TrayIcon::is_visible() const { return impl_->visible; }

}  // namespace webview_shell
