#pragma once
// Positions, sizes and rectangles in logical or physical pixels, and the conversions between
// them.
//
//   Rect r{PhysicalPosition{0, 0}, PhysicalSize{3840, 2160}};
//   r.contains(LogicalPosition{1920, 1080}, 2);   // true: edges are inclusive
//
// To logical with a scale factor s: physical values are divided by s, logical ones are taken
// unchanged. To physical with s: logical values are multiplied by s and rounded to the nearest
// whole number, halves away from zero, then clamped to the signed (positions) or unsigned
// (sizes) 32-bit range; NaN becomes 0.

#include <cstdint>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/debug.hpp"
#include "webview_shell/geometry.hpp"

namespace kiv_desktop::utils {

using webview_shell::LogicalPosition;
using webview_shell::LogicalSize;
using webview_shell::PhysicalPosition;
using webview_shell::PhysicalSize;

using Position = std::variant<LogicalPosition, PhysicalPosition>;
using Size = std::variant<LogicalSize, PhysicalSize>;

// One coordinate rounded (halves away from zero) and clamped; NaN gives 0.
std::int32_t round_position_value(double v);
std::uint32_t round_size_value(double v);

LogicalPosition to_logical(const Position& p, double scale);
LogicalSize to_logical(const Size& s, double scale);
PhysicalPosition to_physical(const Position& p, double scale);
PhysicalSize to_physical(const Size& s, double scale);

// A rectangle: a position and a size, each physical or logical.
struct Rect {
  Position position;
  Size size;

  // Whether the point lies in the rectangle, all four edges included, everything converted to
  // logical with `scale`.
  bool contains(const Position& point, double scale) const;
  // The logical y of the bottom edge.
  double bottom(double scale) const;

  bool operator==(const Rect&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// A monitor's rectangle in physical pixels: its logical rectangle times its scale factor.
Rect monitor_physical_rect(const webview_shell::Monitor& monitor);

// A logical rectangle as plain numbers.
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const LogicalRect&) const = default;
};
// The monitor's physical rectangle converted to logical with `scale`.
LogicalRect monitor_logical_rect(const webview_shell::Monitor& monitor, double scale);

// {"position": {"Physical": {"x": 1, "y": 2}}, "size": {"Logical": {"width": 3.5, "height": 4}}}
nlohmann::ordered_json to_json(const Rect& rect);

}  // namespace kiv_desktop::utils
