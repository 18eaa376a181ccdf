/*
 * Converts positions, sizes and rectangles between logical and physical pixels, where physical =
 * logical * scale. Values already in the wanted unit pass through unchanged; going to physical
 * rounds to integers, going to logical keeps fractions. The rectangle tests and monitor helpers
 * build on these conversions, so mixed units can be combined once a scale is given.
 */
#include "kiv_desktop/utils/rect.hpp"

#include <cmath>
#include <limits>

#include "base/overload.hpp"

namespace kiv_desktop::utils {

namespace {

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3, and maps NaN to 0.
template <class Int>
Int round_clamped(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  constexpr double lo = double(std::numeric_limits<Int>::min());
  constexpr double hi = double(std::numeric_limits<Int>::max());
  // The limits are handled before the cast, since converting an out-of-range double to an integer
  // is undefined. For an unsigned type the lower limit is 0, so -3.2 becomes 0.
  if (r <= lo) return std::numeric_limits<Int>::min();
  if (r >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(r);
}

}  // namespace

std::int32_t round_position_value(double v) { return round_clamped<std::int32_t>(v); }
std::uint32_t round_size_value(double v) { return round_clamped<std::uint32_t>(v); }

// The scale matters only for a physical position: x = 300 at scale 1.5 gives 200.
LogicalPosition to_logical(const Position& p, double scale) {
  return std::visit(base::Overload{
                        [](const LogicalPosition& l) { return l; },
                        [&](const PhysicalPosition& ph) { return LogicalPosition{ph.x / scale, ph.y / scale}; },
                    },
                    p);
}

LogicalSize to_logical(const Size& s, double scale) {
  return std::visit(base::Overload{
                        [](const LogicalSize& l) { return l; },
                        [&](const PhysicalSize& ph) { return LogicalSize{ph.width / scale, ph.height / scale}; },
                    },
                    s);
}

// Rounding can lose a fraction: a logical x of 101 at scale 1.25 is 126.25 and becomes 126, which
// converts back to 100.8.
PhysicalPosition to_physical(const Position& p, double scale) {
  return std::visit(base::Overload{
                        [&](const LogicalPosition& l) {
                          return PhysicalPosition{round_position_value(l.x * scale), round_position_value(l.y * scale)};
                        },
                        [](const PhysicalPosition& ph) { return ph; },
                    },
                    p);
}

PhysicalSize to_physical(const Size& s, double scale) {
  return std::visit(base::Overload{
                        [&](const LogicalSize& l) {
                          return PhysicalSize{round_size_value(l.width * scale), round_size_value(l.height * scale)};
                        },
                        [](const PhysicalSize& ph) { return ph; },
                    },
                    s);
}

// Point, position and size are each brought to logical units first, so they may be given in
// different ones. All four edges count as inside: a physical width of 200 from x = 0 at scale 2
// reaches logical 100, which is contained, while 100.5 is not.
bool Rect::contains(const Position& point, double scale) const {
  auto p = to_logical(point, scale);
  auto rp = to_logical(position, scale);
  auto rs = to_logical(size, scale);
  return rp.x <= p.x && p.x <= rp.x + rs.width && rp.y <= p.y && p.y <= rp.y + rs.height;
}

// The result is in logical units. A physical y of 100 and a logical height of 50 at scale 2 give
// 50 + 50 = 100.
double Rect::bottom(double scale) const { return to_logical(position, scale).y + to_logical(size, scale).height; }

void Rect::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Rect").field("position", position).field("size", size).finish();
}

// Treats the monitor's position and size as logical and multiplies them by its own scale factor:
// 1280 x 720 at 1.5 becomes 1920 x 1080.
Rect monitor_physical_rect(const webview_shell::Monitor& monitor) {
  double s = monitor.scale_factor;
  return Rect{to_physical(LogicalPosition{double(monitor.x), double(monitor.y)}, s),
              to_physical(LogicalSize{double(monitor.width), double(monitor.height)}, s)};
}

// Two scales are involved: the monitor's own leads to physical pixels, the argument leads back. A
// width of 1280 on a monitor at 1.5 is 1920 physical, and 960 when seen at scale 2.
LogicalRect monitor_logical_rect(const webview_shell::Monitor& monitor, double scale) {
  auto r = monitor_physical_rect(monitor);
  auto p = to_logical(r.position, scale);
  auto s = to_logical(r.size, scale);
  return {p.x, p.y, s.width, s.height};
}

// Each value is wrapped in an object whose key names its unit, as in {"Physical":{"x":1,"y":2}}.
// The ordered type keeps keys as inserted, so "position" comes before "size".
nlohmann::ordered_json to_json(const Rect& rect) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["position"] = std::visit(
      base::Overload{
          [](const LogicalPosition& p) { return nlohmann::ordered_json{{"Logical", {{"x", p.x}, {"y", p.y}}}}; },
          [](const PhysicalPosition& p) { return nlohmann::ordered_json{{"Physical", {{"x", p.x}, {"y", p.y}}}}; },
      },
      rect.position);
  out["size"] = std::visit(base::Overload{
                               [](const LogicalSize& s) {
                                 return nlohmann::ordered_json{{"Logical", {{"width", s.width}, {"height", s.height}}}};
                               },
                               [](const PhysicalSize& s) {
                                 return nlohmann::ordered_json{{"Physical", {{"width", s.width}, {"height", s.height}}}};
                               },
                           },
                           rect.size);
  return out;
}

}  // namespace kiv_desktop::utils
