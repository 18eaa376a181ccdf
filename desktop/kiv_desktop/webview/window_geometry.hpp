#pragma once
// Where a window goes: the geometry a window remembers, and the placement of the popup next to
// the text cursor, computed from what the display, the window and the platform report.
//
//   auto resolved = resolve_geometry(state, position, size, anchor, dry_run);
//   Placement p = place(resolved, max_height, environment);
//   if (p.target) move_to(*p.target);            // p.result: is_above, is_clipped
//
// Everything is in logical pixels unless a value says it is physical. Nothing here touches a
// window: `PlacementEnvironment` is all placement reads.

#include <optional>
#include <vector>

#include "base/debug.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/utils/rect.hpp"
#include "webview_shell/geometry.hpp"

namespace kiv_desktop::webview::window {

using event::WindowGeometryResult;
using event::WindowPosition;
using webview_shell::LogicalSize;
using webview_shell::Monitor;

// A window's last position, size and anchor. The anchor's width and height are an x and y
// offset from the caret.
struct WindowGeometryState {
  WindowPosition position;
  LogicalSize size;
  LogicalSize anchor;
  bool operator==(const WindowGeometryState&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// The inputs of one placement, given ones taken over stored ones. A position is taken and kept
// in a dry run too; a size or anchor given in a dry run is ignored. The state changes only
// outside dry runs.
WindowGeometryState resolve_geometry(WindowGeometryState& state, std::optional<WindowPosition> position,
                                     std::optional<LogicalSize> size, std::optional<LogicalSize> anchor,
                                     bool dry_run);

// What placement reads of the display, the window and the platform. Each call may be a GTK
// query or take the platform state's lock; placement asks only for what the position needs.
class PlacementEnvironment {
 public:
  virtual ~PlacementEnvironment() = default;
  // Every monitor of the window's display, in the display's order.
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  // The monitor the window is on.
  virtual std::optional<Monitor> current_monitor() const = 0;
  // The window's scale factor.
  virtual double window_scale_factor() const = 0;
  // The active terminal window, from the platform state.
  virtual std::optional<utils::Rect> active_window() const = 0;
};

struct Placement {
  // Where to put the window; none when nothing is to be moved or resized (centred on no
  // monitor).
  std::optional<utils::Position> target;
  WindowGeometryResult result;
  bool operator==(const Placement&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// The target position and the flags for the resolved geometry. `max_height` is the popup's
// greatest height ("autocomplete.height").
Placement place(const WindowGeometryState& geometry, double max_height, const PlacementEnvironment& environment);

}  // namespace kiv_desktop::webview::window
