#pragma once
// A top-level GTK window with a vertical box for its content. Main thread only.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview_shell/error.hpp"
#include "webview_shell/event_loop.hpp"
#include "webview_shell/geometry.hpp"

namespace webview_shell {

// An RGBA image, 8 bits a channel, row by row without padding.
class Icon {
 public:
  static std::expected<Icon, Error> from_rgba(std::vector<uint8_t> rgba, uint32_t width, uint32_t height);
  const std::vector<uint8_t>& rgba() const { return rgba_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  Icon() = default;
  std::vector<uint8_t> rgba_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// The window manager's hint of what kind of window this is (GdkWindowTypeHint, same values).
enum class WindowTypeHint {
  Normal = 0,
  Dialog = 1,
  Menu = 2,
  Toolbar = 3,
  Splashscreen = 4,
  Utility = 5,
  Dock = 6,
  Desktop = 7,
  DropdownMenu = 8,
  PopupMenu = 9,
  Tooltip = 10,
  Notification = 11,
  Combo = 12,
  Dnd = 13,
};

struct WindowAttributes {
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool decorations = true;
  // An RGBA visual and a transparent background, so that what the content leaves clear shows
  // the desktop behind.
  bool transparent = false;
  bool always_on_top = false;
  bool visible = true;
  bool focused = true;
  std::optional<Icon> icon;
  // The preferred theme; none follows the desktop's theme.
  std::optional<Theme> theme;
};

namespace detail {
struct WindowImpl;
}

class Window {
 public:
  static std::expected<Window, Error> create(const EventLoopWindowTarget& target, WindowAttributes attributes);
  ~Window();
  Window(Window&&) noexcept;
  Window& operator=(Window&&) noexcept;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  NativeWindowId id() const;

  void set_title(std::string_view title);
  void set_icon(const Icon& icon);
  // The X11 WM_WINDOW_ROLE.
  void set_role(std::string_view role);
  void set_type_hint(WindowTypeHint hint);
  // Off: the window never takes the keyboard focus.
  void set_accept_focus(bool accept);
  void set_decorations(bool decorated);
  void set_resizable(bool resizable);
  // Creates the GDK (X11) window without showing it, so that attributes of the GDK window can be
  // set before the window is first mapped.
  void realize();
  // Sets override-redirect on the GDK window; NotRealized when it has none yet. Set it before the
  // window is first shown: on a window already mapped (or being mapped) the window manager may
  // drop its map request.
  std::expected<void, Error> set_override_redirect(bool on);
  // Kept above other windows.
  void set_always_on_top(bool on);

  void set_visible(bool visible);
  bool is_visible() const;
  // Raises the window and gives it the input focus.
  void focus();
  bool is_focused() const;
  bool is_fullscreen() const;

  // The theme override (none: follow the desktop) and the theme in effect.
  void set_theme(std::optional<Theme> theme);
  Theme theme() const;

  int32_t scale_factor() const;
  LogicalPosition outer_position() const;
  LogicalSize inner_size() const;
  void set_outer_position(LogicalPosition position);
  void set_inner_size(LogicalSize size);
  void set_min_inner_size(std::optional<LogicalSize> size);
  // The monitor the window is on, if the display knows it.
  std::optional<Monitor> current_monitor() const;

  // Starts an interactive move with the pointer (button 1, where the pointer is now).
  std::expected<void, Error> start_drag();

  // The X11 window id, when the window is realized on an X11 display.
  std::optional<uint64_t> x11_window_id() const;

  // The GtkWindow, for code of this shell that knows GTK.
  detail::WindowImpl& impl() const { return *impl_; }

 private:
  explicit Window(std::unique_ptr<detail::WindowImpl> impl);
  std::unique_ptr<detail::WindowImpl> impl_;
};

}  // namespace webview_shell
