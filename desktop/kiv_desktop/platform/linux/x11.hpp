#pragma once
// The X11 active-window tracker: follows the window manager's `_NET_ACTIVE_WINDOW` on the root
// window, records the focused window's id and frame and the kind of terminal it belongs to, and
// hides the popup when the focus moves somewhere it does not belong.
//
//   auto state = std::make_shared<x11::X11State>();
//   base::spawn(x11::handle_x11(proxy, state, platform), "x11");   // runs until the X connection ends
//
// The X calls block, so the tracker runs them on the blocking pool, never on a runtime worker.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/utils/rect.hpp"

struct xcb_connection_t;

namespace kiv_desktop::platform::linux {
class PlatformStateImpl;
}

namespace kiv_desktop::platform::linux::x11 {

// The last focused window, after focus proxies are resolved.
struct X11WindowData {
  std::uint32_t id = 0;
  // The frame of the window manager (the root's child) in physical pixels; none when it could
  // not be read.
  std::optional<utils::Rect> window_geometry;

  bool operator==(const X11WindowData&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};
// {"id": ..., "window_geometry": ... or null}
nlohmann::ordered_json to_json(const X11WindowData& d);

// What the X11 tracker shares with the platform state.
class X11State {
 public:
  X11State() = default;
  X11State(const X11State&) = delete;
  X11State& operator=(const X11State&) = delete;

  // Atom id to name and back, asking the server on a cache miss (interning a missing name).
  std::expected<std::string, base::Error> atom_a2b(xcb_connection_t* conn, std::uint32_t atom);
  std::expected<std::uint32_t, base::Error> atom_b2a(xcb_connection_t* conn, const std::string& name);

  std::optional<X11WindowData> active_window() const;
  // Replaces the active window; returns the previous one.
  std::optional<X11WindowData> replace_active_window(X11WindowData data);

  // {"active_window": ... or null}
  nlohmann::ordered_json to_json() const;

  base::ShardedMap<std::uint32_t, std::string> atom_names;
  base::ShardedMap<std::string, std::uint32_t> atom_ids;

 private:
  mutable std::mutex active_window_mutex_;
  std::optional<X11WindowData> active_window_;
};

// The tracker: connects to the display of "DISPLAY", selects property changes on the root
// window and handles each until the connection fails. A failed connection or a refused event
// mask ends it with an error log.
base::awaitable<void> handle_x11(event::Proxy proxy, std::shared_ptr<X11State> state,
                                 std::shared_ptr<PlatformStateImpl> platform);

}  // namespace kiv_desktop::platform::linux::x11
