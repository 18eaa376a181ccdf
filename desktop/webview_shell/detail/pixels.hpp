#pragma once
// Logical coordinates and sizes as the whole pixels GTK takes: rounded half away from zero,
// clamped to the range of int, NaN as 0 (a plain cast of an out-of-range double is undefined).

#include <climits>
#include <cmath>

namespace webview_shell::detail {

inline int to_pixels(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(INT_MAX)) return INT_MAX;
  if (v <= double(INT_MIN)) return INT_MIN;
  return int(std::lround(v));
}

}  // namespace webview_shell::detail
