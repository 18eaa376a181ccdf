/*
 * Creates GTK top-level windows, forwards their close, focus and theme signals as native events,
 * and wraps the GTK calls that change or query them. Window::create builds a heap-allocated
 * WindowImpl, hands its raw pointer to the signal handlers and to the list of live windows, then
 * moves ownership into the returned Window. Handlers push events tagged with the window's id and
 * leave the reaction to whoever reads them. Theme state is shared by the whole process through
 * GtkSettings, so one window's override affects how the others are drawn. Calls that need a
 * GdkWindow work once the window has been realized or shown.
 */
#include "webview_shell/window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>

#include "webview_shell/detail/gobject.hpp"
#include "webview_shell/detail/main_thread.hpp"
#include "webview_shell/detail/pixels.hpp"
#include "webview_shell/detail/window_impl.hpp"

namespace webview_shell {

namespace detail {
namespace {

// Ids start at 1 and count up, so an event still queued for a destroyed window cannot match a
// newer one.
std::atomic<uint64_t> g_next_window_id{1};

// Live windows, for theme-change reports (main thread only).
std::vector<WindowImpl*>& live_windows() {
  static std::vector<WindowImpl*> v;
  return v;
}

// The user's own dark preference from the GTK settings, read before any window overrides it.
bool initial_prefer_dark() {
  // Cached for the life of the process: apply_theme later overwrites this same setting, and a
  // fresh read would return a window's override instead of the user's choice.
  static const bool value = [] {
    gboolean dark = FALSE;
    if (GtkSettings* s = gtk_settings_get_default()) g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark == TRUE;
  }();
  return value;
}

// The setting belongs to the process, so the last window to apply a theme decides for all of them.
// Without an override it writes the system theme, which brings back the user's preference because
// system_theme uses the cached value.
void apply_theme(const WindowImpl& w) {
  Theme t = w.theme_override.value_or(system_theme());
  if (GtkSettings* s = gtk_settings_get_default()) {
    g_object_set(s, "gtk-application-prefer-dark-theme", t == Theme::Dark ? TRUE : FALSE, nullptr);
  }
}

void on_theme_name_changed(GObject*, GParamSpec*, gpointer) {
  Theme now = system_theme();
  for (WindowImpl* w : live_windows()) {
    // A change of theme name that keeps the brightness, say from one light theme to another,
    // pushes nothing. The system theme is reported even to a window that has an override.
    if (w->reported_theme != now) {
      w->reported_theme = now;
      push_native_event(NativeEvent{w->id, WindowEvent::theme_changed(now)});
    }
  }
}

// Must run before the first apply_theme, since it also takes the snapshot of the user's dark
// preference. The flag keeps a second window from connecting the handler again, which would run it
// twice per change.
void watch_theme_once() {
  static bool connected = false;
  if (connected) return;
  connected = true;
  (void)initial_prefer_dark();
  if (GtkSettings* s = gtk_settings_get_default()) {
    g_signal_connect(s, "notify::gtk-theme-name", G_CALLBACK(on_theme_name_changed), nullptr);
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  push_native_event(NativeEvent{w->id, WindowEvent::close_requested()});
  return TRUE;  // keep the window: what closing means is the application's decision
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  push_native_event(NativeEvent{static_cast<WindowImpl*>(data)->id, WindowEvent::focus(true)});
  // FALSE lets GTK's own focus handling go on after this handler.
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  push_native_event(NativeEvent{static_cast<WindowImpl*>(data)->id, WindowEvent::focus(false)});
  return FALSE;
}

// Clears a transparent window to fully transparent before its children draw.
gboolean on_draw_transparent(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  // SOURCE replaces the pixels. With the default OVER operator, painting with alpha 0 would leave
  // the old content in place.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  // FALSE lets the drawing continue to the children.
  return FALSE;
}

GRef<GdkPixbuf> pixbuf_from_icon(const Icon& icon) {
  // g_bytes_new copies the pixels and the pixbuf holds its own reference to the copy, so the icon
  // may go away and the local reference is dropped below. Rows are tightly packed, width * 4 bytes
  // each.
  GBytes* data = g_bytes_new(icon.rgba().data(), icon.rgba().size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width()),
                                            int(icon.height()), int(icon.width() * 4));
  g_bytes_unref(data);
  return GRef<GdkPixbuf>::adopt(pb);
}

}  // namespace

Theme system_theme() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return Theme::Light;
  gchar* name = nullptr;
  g_object_get(s, "gtk-theme-name", &name, nullptr);
  GOwned<gchar> owned(name);
  std::string n = name ? name : "";
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // The length check keeps size() - 5 from wrapping on short names. "Adwaita-dark" has 12
  // characters, so the comparison starts at 7 and matches "-dark".
  bool dark = n.size() >= 5 && n.compare(n.size() - 5, 5, "-dark") == 0;
  return (dark || initial_prefer_dark()) ? Theme::Dark : Theme::Light;
}

// Leaves the list first, so a theme change cannot reach a dying window through its raw pointer.
// The widget is destroyed while the members still exist, as its signal handlers may yet read the
// id.
WindowImpl::~WindowImpl() {
  auto& v = live_windows();
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  if (window) gtk_widget_destroy(window);
}

}  // namespace detail

std::expected<Icon, Error> Icon::from_rgba(std::vector<uint8_t> rgba, uint32_t width, uint32_t height) {
  // Widening to size_t before multiplying matters: 65536 x 65536 would wrap to 0 in 32 bits and
  // let an empty buffer pass. A 2 x 3 icon needs exactly 24 bytes.
  if (width == 0 || height == 0 || rgba.size() != size_t(width) * height * 4) {
    return std::unexpected(Error(Error::Kind::InvalidIcon));
  }
  Icon icon;
  icon.rgba_ = std::move(rgba);
  icon.width_ = width;
  icon.height_ = height;
  return icon;
}

Window::Window(std::unique_ptr<detail::WindowImpl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;
// Moving transfers the pointer but not the WindowImpl, so the addresses held by signal handlers
// and the live list stay valid. A moved-from Window has no impl and may only be assigned to or
// destroyed.
Window::Window(Window&&) noexcept = default;
Window& Window::operator=(Window&&) noexcept = default;

std::expected<Window, Error> Window::create(const EventLoopWindowTarget&, WindowAttributes a) {
  if (!is_main_thread()) return std::unexpected(Error(Error::Kind::NotMainThread));
  detail::watch_theme_once();
  auto impl = std::make_unique<detail::WindowImpl>();
  impl->id = NativeWindowId{detail::g_next_window_id.fetch_add(1)};
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!w) return std::unexpected(Error(Error::Kind::WindowCreation));
  impl->window = w;
  GtkWindow* gw = GTK_WINDOW(w);
  gtk_window_set_title(gw, a.title.c_str());
  if (a.inner_size) {
    gtk_window_set_default_size(gw, int(a.inner_size->width), int(a.inner_size->height));
  }
  gtk_window_set_resizable(gw, a.resizable);
  gtk_window_set_decorated(gw, a.decorations);
  gtk_window_set_keep_above(gw, a.always_on_top);
  impl->vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w), impl->vbox);
  if (a.transparent) {
    impl->transparent = true;
    // The visual has to be chosen before the window is realized. If the screen offers no RGBA
    // visual, the default one stays.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w))) gtk_widget_set_visual(w, visual);
    gtk_widget_set_app_paintable(w, TRUE);
    g_signal_connect(w, "draw", G_CALLBACK(detail::on_draw_transparent), nullptr);
  }
  g_signal_connect(w, "delete-event", G_CALLBACK(detail::on_delete), impl.get());
  g_signal_connect(w, "focus-in-event", G_CALLBACK(detail::on_focus_in), impl.get());
  g_signal_connect(w, "focus-out-event", G_CALLBACK(detail::on_focus_out), impl.get());
  impl->theme_override = a.theme;
  // The starting point for later comparisons, so that the first event reports a real change.
  impl->reported_theme = detail::system_theme();
  detail::live_windows().push_back(impl.get());
  Window window(std::move(impl));
  if (a.min_inner_size) window.set_min_inner_size(a.min_inner_size);
  if (a.icon) window.set_icon(*a.icon);
  // Without a theme of its own, a new window leaves the shared setting as an earlier window may
  // have set it.
  if (a.theme) detail::apply_theme(window.impl());
  // Set before showing, because it is consulted when the window is mapped.
  gtk_window_set_focus_on_map(gw, a.focused);
  gtk_widget_show(window.impl().vbox);
  if (a.visible) {
    gtk_widget_show_all(w);
    if (a.focused) gtk_window_present(gw);
  }
  return window;
}

NativeWindowId Window::id() const { return impl_->id; }

void Window::set_title(std::string_view title) { gtk_window_set_title(GTK_WINDOW(impl_->window), std::string(title).c_str()); }

void Window::set_icon(const Icon& icon) {
  auto pb = detail::pixbuf_from_icon(icon);
  gtk_window_set_icon(GTK_WINDOW(impl_->window), pb.get());
}

void Window::set_role(std::string_view role) { gtk_window_set_role(GTK_WINDOW(impl_->window), std::string(role).c_str()); }

void Window::set_type_hint(WindowTypeHint hint) {
  // A plain numeric cast: the values of WindowTypeHint must equal those of GdkWindowTypeHint.
  gtk_window_set_type_hint(GTK_WINDOW(impl_->window), static_cast<GdkWindowTypeHint>(hint));
}

void Window::set_accept_focus(bool accept) { gtk_window_set_accept_focus(GTK_WINDOW(impl_->window), accept); }
void Window::set_decorations(bool decorated) { gtk_window_set_decorated(GTK_WINDOW(impl_->window), decorated); }
void Window::set_resizable(bool resizable) { gtk_window_set_resizable(GTK_WINDOW(impl_->window), resizable); }

// Creates the GdkWindow without showing it, which set_override_redirect and start_drag require.
void Window::realize() { gtk_widget_realize(impl_->window); }

// Window managers look at this flag when the window is mapped, so call it after realize() and
// before showing.
std::expected<void, Error> Window::set_override_redirect(bool on) {
  GdkWindow* gdk = gtk_widget_get_window(impl_->window);
  if (!gdk) return std::unexpected(Error(Error::Kind::NotRealized));
  gdk_window_set_override_redirect(gdk, on);
  return {};
}

void Window::set_always_on_top(bool on) { gtk_window_set_keep_above(GTK_WINDOW(impl_->window), on); }

void Window::set_visible(bool visible) {
  if (visible) {
    gtk_widget_show_all(impl_->window);
  } else {
    gtk_widget_hide(impl_->window);
  }
}

bool Window::is_visible() const { return gtk_widget_get_visible(impl_->window); }

void Window::focus() {
  gtk_widget_show_all(impl_->window);
  gtk_window_present_with_time(GTK_WINDOW(impl_->window), GDK_CURRENT_TIME);
}

bool Window::is_focused() const { return gtk_window_has_toplevel_focus(GTK_WINDOW(impl_->window)); }

bool Window::is_fullscreen() const {
  GdkWindow* gdk = gtk_widget_get_window(impl_->window);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

void Window::set_theme(std::optional<Theme> theme) {
  impl_->theme_override = theme;
  detail::apply_theme(*impl_);
}

// The window's own choice, which can differ from what is drawn if another window applied its theme
// later.
Theme Window::theme() const { return impl_->theme_override.value_or(detail::system_theme()); }

int32_t Window::scale_factor() const { return gtk_widget_get_scale_factor(impl_->window); }

LogicalPosition Window::outer_position() const {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(impl_->window), &x, &y);
  return {double(x), double(y)};
}

LogicalSize Window::inner_size() const {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
  return {double(w), double(h)};
}

void Window::set_outer_position(LogicalPosition p) {
  gtk_window_move(GTK_WINDOW(impl_->window), detail::to_pixels(p.x), detail::to_pixels(p.y));
}

void Window::set_inner_size(LogicalSize s) {
  // GTK requires sizes above zero, so a width or height of 0 becomes 1.
  gtk_window_resize(GTK_WINDOW(impl_->window), std::max(1, detail::to_pixels(s.width)),
                    std::max(1, detail::to_pixels(s.height)));
}

void Window::set_min_inner_size(std::optional<LogicalSize> size) {
  GdkGeometry geom{};
  if (size) {
    geom.min_width = int(size->width);
    geom.min_height = int(size->height);
  }
  // With no size the hint mask is 0, so GTK ignores the geometry and an earlier minimum is lifted.
  // Fractions are cut off: 300.9 gives 300.
  gtk_window_set_geometry_hints(GTK_WINDOW(impl_->window), nullptr, &geom,
                                size ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
}

std::optional<Monitor> Window::current_monitor() const {
  GdkWindow* gdk = gtk_widget_get_window(impl_->window);
  GdkDisplay* display = gtk_widget_get_display(impl_->window);
  if (!gdk || !display) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk);
  if (!m) return std::nullopt;
  return detail::monitor_info(m);
}

std::expected<void, Error> Window::start_drag() {
  GdkDisplay* display = gtk_widget_get_display(impl_->window);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected(Error(Error::Kind::NoPointer));
  if (!gtk_widget_get_window(impl_->window)) return std::unexpected(Error(Error::Kind::NotRealized));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 is the primary button, and the position is in root window coordinates, as GTK expects
  // for a move.
  gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

std::optional<uint64_t> Window::x11_window_id() const {
  GdkWindow* gdk = gtk_widget_get_window(impl_->window);
  // On a backend other than X11, such as Wayland, there is no XID to give, and the cast below
  // would be invalid.
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  return uint64_t(gdk_x11_window_get_xid(gdk));
}

}  // namespace webview_shell
