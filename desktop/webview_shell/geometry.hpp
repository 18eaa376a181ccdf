#pragma once
// Positions, sizes and monitors. Logical values are GTK's device-independent pixels; physical
// values are device pixels (logical × scale factor).

#include <cstdint>
#include <optional>
#include <string>

#include "base/debug.hpp"

namespace webview_shell {

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("LogicalPosition").field("x", x).field("y", y).finish(); }
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("PhysicalPosition").field("x", x).field("y", y).finish(); }
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("LogicalSize").field("width", width).field("height", height).finish();
  }
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("PhysicalSize").field("width", width).field("height", height).finish();
  }
};

// One monitor of the display: its rectangle in the display's logical pixels and its whole
// scale factor.
struct Monitor {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t scale_factor = 1;
  std::string model;
  bool operator==(const Monitor&) const = default;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("Monitor")
        .field("x", x)
        .field("y", y)
        .field("width", width)
        .field("height", height)
        .field("scale_factor", scale_factor)
        .field("model", model)
        .finish();
  }
};

// 8-bit red, green, blue and alpha.
struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
  bool operator==(const Rgba&) const = default;
};

enum class Theme { Light, Dark };

inline void fmt_debug(base::DebugFormatter& f, Theme t) { f.write(t == Theme::Dark ? "Dark" : "Light"); }

}  // namespace webview_shell
