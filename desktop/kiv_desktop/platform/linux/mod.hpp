#pragma once
// The Linux platform state: what the desktop around the program is doing. Which display server
// and compositor were found, which terminal window has the focus and where its frame lies, which
// kind of terminal it is, and whether the IBus link is up. The trackers started by `Initialize`
// fill it in (the X11 and Sway trackers, the focused-window hook, the IBus caret monitor); the
// popup placement reads it on the main thread.
//
//   auto state = std::make_shared<PlatformStateImpl>(proxy);
//   state->handle(platform_bound_event::Initialize{});      // spawns the platform task
//   auto frame = state->get_active_window();                 // the terminal's outer frame
//
// Locks: each of the three mutexes is held for one read or one replacement. The only nesting is
// the display-server lock first, then the lock of the active window's record.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/platform/platform_state.hpp"
#include "kiv_desktop/utils/rect.hpp"
#include "kiv_util/terminal.hpp"

namespace webview_shell {
class Window;
}

namespace kiv_desktop::platform::linux {

namespace x11 {
class X11State;
}
namespace sway {
class SwayState;
}

// Set once, never cleared, when the X11 tracker handles a root property event or the
// focused-window hook receives a report: the window manager has reported focused-window data.
inline std::atomic<bool> WM_REVICED_DATA{false};

// Whether the popup may be shown: the window manager has reported focused-window data.
inline bool autocomplete_active() { return WM_REVICED_DATA.load(); }

// The focused terminal window's geometry as the focused-window hook reports it.
struct ActiveWindowData {
  std::int32_t inner_x = 0;
  std::int32_t inner_y = 0;
  std::int32_t inner_width = 0;
  std::int32_t inner_height = 0;
  std::int32_t outer_x = 0;
  std::int32_t outer_y = 0;
  std::int32_t outer_width = 0;
  std::int32_t outer_height = 0;
  float scale = 0;

  bool operator==(const ActiveWindowData&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};
nlohmann::ordered_json to_json(const ActiveWindowData& d);

// What display-server detection found.
struct DisplayServerState {
  struct X11 {
    std::shared_ptr<x11::X11State> state;
  };
  struct Mutter {};
  struct Sway {
    std::shared_ptr<sway::SwayState> state;
  };
  std::variant<X11, Mutter, Sway> value;

  void fmt_debug(base::DebugFormatter& f) const;
};

class PlatformStateImpl : public std::enable_shared_from_this<PlatformStateImpl> {
 public:
  explicit PlatformStateImpl(event::Proxy proxy) : proxy_(std::move(proxy)) {}
  PlatformStateImpl(const PlatformStateImpl&) = delete;
  PlatformStateImpl& operator=(const PlatformStateImpl&) = delete;

  const event::Proxy& proxy() const { return proxy_; }

  // `Initialize` spawns the platform task (detached); every other event is logged at trace
  // level and dropped.
  void handle(const PlatformBoundEvent& event);

  // Places the window's top-left corner there. Under Sway the position is queued for the Sway
  // tracker (whole pixels, no scale applied); otherwise the window is moved directly. Main
  // thread only.
  void position_window(webview_shell::Window& window, const utils::Position& position) const;

  // The outer rectangle of the active terminal window in physical pixels: the X11 tracker's
  // last focused window, or under GNOME on Wayland the hook's frame; none under Sway and before
  // detection.
  std::optional<utils::Rect> get_active_window() const;

  // {"active_window_data", "display_server_state", "active_terminal", "ibus_connected"}.
  nlohmann::ordered_json to_json() const;

  std::optional<ActiveWindowData> active_window_data() const;
  void set_active_window_data(ActiveWindowData data);
  std::optional<DisplayServerState> display_server_state() const;
  void set_display_server_state(DisplayServerState state);
  std::optional<kiv_util::terminal::Terminal> active_terminal() const;
  void set_active_terminal(std::optional<kiv_util::terminal::Terminal> terminal);

  // True while the IBus link is believed to be running.
  std::atomic<bool> ibus_connected{false};

  void fmt_debug(base::DebugFormatter& f) const;

 private:
  event::Proxy proxy_;
  mutable std::mutex active_window_data_mutex_;
  std::optional<ActiveWindowData> active_window_data_;
  mutable std::mutex display_server_state_mutex_;
  std::optional<DisplayServerState> display_server_state_;
  mutable std::mutex active_terminal_mutex_;
  std::optional<kiv_util::terminal::Terminal> active_terminal_;
};

// Sends the popup `Hide`; fails with the event loop's error once it has ended.
std::expected<void, base::Error> hide_autocomplete(const event::Proxy& proxy);

// The platform task: detects the display server and the desktop, records it and starts the X11
// or the Sway tracker, then opens the IBus link. Every failure is logged and the next step runs.
base::awaitable<void> platform_task(std::shared_ptr<PlatformStateImpl> state);

// A logical coordinate as a whole number for the Sway command queue: truncated toward zero and
// saturated to the signed 32-bit range, NaN as 0.
std::int32_t sway_coordinate(double v);

}  // namespace kiv_desktop::platform::linux

namespace kiv_desktop::platform::linux::gtk {

class Error {
 public:
  enum class Kind { InitFailed, MainContext };
  explicit Error(Kind kind, std::source_location location = std::source_location::current())
      : kind_(kind), location_(location) {}
  Kind kind() const { return kind_; }
  const std::source_location& location() const { return location_; }
  // "Failed to initialize GTK" / "Failed to acquire default main context".
  std::string message() const;
  std::string to_string() const { return message(); }
  // Names the routine and where the error was raised: `gtk::init` at file:line.
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::source_location location_;
};

// The program name GTK is started with: the X11 WM class of the program's windows.
inline constexpr std::string_view PROGRAM_NAME = "Orvane-tavi";

// Initialises GTK on this thread with the program name "Orvane-tavi" and acquires the default
// main context; succeeds at once when this thread already did. From a second thread it ends the
// process ("Attempted to initialize GTK from two different threads.").
std::expected<void, Error> init();

}  // namespace kiv_desktop::platform::linux::gtk

BASE_FMT_DISPLAY(kiv_desktop::platform::linux::gtk::Error);
