/*
 * Merges a request's position, size and anchor into a window's remembered geometry, then turns the
 * result into a target position and two flags. Callers run resolve_geometry first and hand what it
 * returns to place, which chooses the calculation by the kind of position. Only the first step
 * writes state. For a caret, the first listed monitor that contains it sets the limits; without
 * one the popup is not clamped.
 */
#include "kiv_desktop/webview/window_geometry.hpp"

#include <algorithm>

#include "base/overload.hpp"

namespace kiv_desktop::webview::window {

using utils::LogicalPosition;

void WindowGeometryState::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("WindowGeometryState").field("position", position).field("size", size).field("anchor", anchor).finish();
}

void Placement::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Placement").field("target", target).field("result", result).finish();
}

WindowGeometryState resolve_geometry(WindowGeometryState& state, std::optional<WindowPosition> position,
                                     std::optional<LogicalSize> size, std::optional<LogicalSize> anchor,
                                     bool dry_run) {
  WindowGeometryState resolved = state;
  if (position) {
    // Copied before the move below, which may leave the argument's value unspecified.
    resolved.position = *position;
    if (!dry_run) state.position = std::move(*position);
  }
  if (size && !dry_run) resolved.size = state.size = *size;
  if (anchor && !dry_run) resolved.anchor = state.anchor = *anchor;
  return resolved;
}

namespace {

Placement centered(const WindowGeometryState& geometry, const PlacementEnvironment& env) {
  double sw = env.window_scale_factor();
  auto monitor = env.current_monitor();
  if (!monitor) return {};
  auto m = utils::monitor_logical_rect(*monitor, sw);
  return {LogicalPosition{m.x + m.width * 0.5 - geometry.size.width * 0.5,
                          m.y + m.height * 0.5 - geometry.size.height * 0.5},
          {}};
}

Placement relative_to_caret(const WindowPosition::RelativeToCaret& caret, const WindowGeometryState& geometry,
                            double max_height, const PlacementEnvironment& env) {
  const double width = geometry.size.width;
  const double height = geometry.size.height;

  std::optional<double> ps;
  std::optional<LogicalPosition> pp;
  std::optional<LogicalSize> pz;
  if (auto primary = env.primary_monitor()) {
    ps = primary->scale_factor;
    auto r = utils::monitor_physical_rect(*primary);
    pp = utils::to_logical(r.position, *ps);
    pz = utils::to_logical(r.size, *ps);
  }

  double cx = 0, cy = 0, ch = 0;
  std::optional<utils::LogicalRect> caret_monitor;
  bool fits_above = true;
  bool overflows_below = false;
  double scale = 1;
  for (const auto& monitor : env.monitors()) {
    double ms = monitor.scale_factor;
    // The primary's scale converts a physical caret for every monitor; a monitor's own scale
    // serves only when there is no primary.
    double s = ps.value_or(ms);
    auto p = utils::to_logical(caret.caret_position, s);
    cx = p.x;
    cy = p.y;
    ch = utils::to_logical(caret.caret_size, s).height;
    if (caret.origin == event::CaretOrigin::BottomLeft) {
      // Turns a distance from the primary's bottom into the caret's top edge: 0 + 1080 - 0 - 20 =
      // 1060 for a caret 20 high at y = 0.
      cy = (pp ? pp->y : 0) + (pz ? pz->height : 0) - cy - ch;
    }
    if (!utils::monitor_physical_rect(monitor).contains(LogicalPosition{cx, cy}, ms)) continue;
    auto m = utils::monitor_logical_rect(monitor, ms);
    caret_monitor = m;
    fits_above = cy - max_height > m.y;
    overflows_below = cy + ch + max_height > m.y + m.height;
    scale = ms;
    break;
  }
  if (!caret_monitor) {
    // Replaces what the loop left behind. fits_above is still true and overflows_below false, so
    // only the terminal window can send the popup above.
    auto p = utils::to_logical(caret.caret_position, 1);
    cx = p.x;
    cy = p.y;
    ch = utils::to_logical(caret.caret_size, 1).height;
  }

  auto active = env.active_window();
  bool overflows_window = active && max_height + cy + ch > active->bottom(scale);

  Placement out;
  out.result.is_above = fits_above && (overflows_below || overflows_window);
  double x = geometry.anchor.width + cx;
  // The side was chosen with max_height, but the offset uses the present height: 1000 - 100 - 5 =
  // 895 for a popup 100 high with anchor 5.
  double y = out.result.is_above ? cy - height - geometry.anchor.height : cy + ch + geometry.anchor.height;
  if (caret_monitor) {
    const auto& m = *caret_monitor;
    out.result.is_clipped = cx + width > m.x + m.width;
    // The lower bound is applied last, so a popup larger than the monitor keeps to its left and
    // top edges: for width 2500, min(100, 1920 - 2500) = -580, then max with 0 gives 0.
    x = std::max(std::min(x, m.x + m.width - width), m.x);
    y = std::max(std::min(y, m.y + m.height - height), m.y);
  }
  out.target = LogicalPosition{x, y};
  return out;
}

}  // namespace

Placement place(const WindowGeometryState& geometry, double max_height, const PlacementEnvironment& environment) {
  return std::visit(base::Overload{
                        [](const WindowPosition::Absolute& a) { return Placement{a.position, {}}; },
                        [&](const WindowPosition::Centered&) { return centered(geometry, environment); },
                        [&](const WindowPosition::RelativeToCaret& c) {
                          return relative_to_caret(c, geometry, max_height, environment);
                        },
                    },
                    geometry.position.value);
}

}  // namespace kiv_desktop::webview::window
