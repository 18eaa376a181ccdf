#pragma once
// STAND-IN for the services of the Linux platform layer that start-up and the local server call,
// which is not built yet: GTK's start, the platform state's dump, the IBus connection and the
// focused-window hook. GTK is started through the web-view shell on the calling thread.
// They do the least the server relies on: the dump has its four members (only the tracked
// active window filled in), IBus can never be reached, and the focused-window hook checks its
// source and marks that the window manager has reported focused-window data. The platform
// layer replaces this file; the names and signatures stay.

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_desktop/event.hpp"

namespace local {
class FocusedWindowDataHook;
}  // namespace local

namespace kiv_desktop::platform {
class PlatformState;
}  // namespace kiv_desktop::platform

namespace kiv_desktop::platform::linux {

// The platform state's serialised form: {"active_window_data": ..., "display_server_state":
// ..., "active_terminal": ..., "ibus_connected": ...}.
nlohmann::ordered_json platform_state_json(const PlatformState& state);

}  // namespace kiv_desktop::platform::linux

namespace kiv_desktop::platform::linux::ibus {

// Connects to the IBus bus and starts following the caret on a task of its own; returns once
// that is set up, or the error when no connection can be made.
base::awaitable<std::expected<void, base::Error>> launch_ibus_connection(event::Proxy proxy,
                                                                         std::shared_ptr<PlatformState> state);

}  // namespace kiv_desktop::platform::linux::ibus

namespace kiv_desktop::platform::linux::integrations {

// The focused-window report of the GNOME Shell extension (source "gse") or of the window-class
// hook (source "wm_class"); any other source is refused with "received invalid focus window
// data source".
std::expected<void, base::Error> from_hook(const ::local::FocusedWindowDataHook& hook,
                                           const std::shared_ptr<PlatformState>& state, const event::Proxy& proxy);

}  // namespace kiv_desktop::platform::linux::integrations

namespace kiv_desktop::platform::linux::gtk {

class Error {
 public:
  enum class Kind { InitFailed, MainContext };
  explicit Error(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "Failed to initialize GTK" / "Failed to acquire default main context".
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
};

// Initialises GTK on this thread; succeeds at once when this thread already did. From a second
// thread it ends the process ("Attempted to initialize GTK from two different threads.").
std::expected<void, Error> init();

}  // namespace kiv_desktop::platform::linux::gtk

BASE_FMT_DISPLAY(kiv_desktop::platform::linux::gtk::Error);
