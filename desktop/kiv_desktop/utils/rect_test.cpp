#include "kiv_desktop/utils/rect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/debug.hpp"

namespace kiv_desktop::utils {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr auto I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr auto I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr auto U32_MAX = std::numeric_limits<std::uint32_t>::max();

TEST(Rect, ToPhysicalRoundsHalvesAwayFromZeroClampsAndZeroesNaN) {
  struct Case {
    double x, y, scale;
    PhysicalPosition want;
  };
  const Case cases[] = {
      {0.5, -0.5, 1, {1, -1}},
      {2.5, -2.5, 1, {3, -3}},
      {2.49, -2.49, 1, {2, -2}},
      {1.25, -1.25, 2, {3, -3}},  // 2.5 after scaling
      {-0.4, 0.4, 1, {0, 0}},
      {NaN, 7, 1, {0, 7}},
      {1e12, -1e12, 1, {I32_MAX, I32_MIN}},
      {Inf, -Inf, 1, {I32_MAX, I32_MIN}},
      {2147483647.4, -2147483648.4, 1, {I32_MAX, I32_MIN}},
      {1073741824, 0, 2, {I32_MAX, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_physical(LogicalPosition{c.x, c.y}, c.scale), c.want) << c.x << ", " << c.y << " ×" << c.scale;
  }
  // A physical value is taken unchanged.
  EXPECT_EQ(to_physical(PhysicalPosition{-5, 9}, 3), (PhysicalPosition{-5, 9}));

  struct SizeCase {
    double w, h;
    PhysicalSize want;
  };
  const SizeCase sizes[] = {
      {0.5, 1.5, {1, 2}}, {-3, -0.5, {0, 0}}, {NaN, 4.5, {0, 5}}, {1e12, Inf, {U32_MAX, U32_MAX}},
  };
  for (const auto& c : sizes) EXPECT_EQ(to_physical(LogicalSize{c.w, c.h}, 1), c.want) << c.w << " x " << c.h;
}

TEST(Rect, ToLogicalDividesPhysicalOnly) {
  EXPECT_EQ(to_logical(PhysicalPosition{3, -5}, 2), (LogicalPosition{1.5, -2.5}));
  EXPECT_EQ(to_logical(LogicalPosition{3, -5}, 2), (LogicalPosition{3, -5}));
  EXPECT_EQ(to_logical(PhysicalSize{3, 5}, 2), (LogicalSize{1.5, 2.5}));
  EXPECT_EQ(to_logical(LogicalSize{3, 5}, 2), (LogicalSize{3, 5}));
}

TEST(Rect, ContainsIncludesAllFourEdges) {
  const Rect r{PhysicalPosition{100, 200}, PhysicalSize{40, 20}};
  struct Case {
    Position p;
    double scale;
    bool want;
  };
  const Case cases[] = {
      {LogicalPosition{100, 200}, 1, true},  {LogicalPosition{140, 220}, 1, true},
      {LogicalPosition{140, 200}, 1, true},  {LogicalPosition{100, 220}, 1, true},
      {LogicalPosition{99.9, 210}, 1, false}, {LogicalPosition{120, 220.1}, 1, false},
      {LogicalPosition{NaN, 210}, 1, false},
      // Everything in logical with the scale: the rectangle is (50, 100) 20 x 10 at scale 2.
      {LogicalPosition{70, 110}, 2, true},   {LogicalPosition{71, 110}, 2, false},
      {PhysicalPosition{140, 220}, 2, true}, {PhysicalPosition{141, 220}, 2, false},
  };
  for (const auto& c : cases) EXPECT_EQ(r.contains(c.p, c.scale), c.want) << base::debug_string(c.p) << " ×" << c.scale;
  EXPECT_EQ(r.bottom(1), 220);
  EXPECT_EQ(r.bottom(2), 110);
  EXPECT_EQ((Rect{LogicalPosition{0, 10.5}, PhysicalSize{0, 10}}.bottom(2)), 15.5);
}

TEST(Rect, MonitorRectanglesGoThroughPhysicalPixels) {
  const webview_shell::Monitor m{1920, -100, 1280, 720, 2, "m"};
  EXPECT_EQ(monitor_physical_rect(m), (Rect{PhysicalPosition{3840, -200}, PhysicalSize{2560, 1440}}));
  EXPECT_EQ(monitor_logical_rect(m, 2), (LogicalRect{1920, -100, 1280, 720}));
  EXPECT_EQ(monitor_logical_rect(m, 1), (LogicalRect{3840, -200, 2560, 1440}));
}

TEST(Rect, JsonForm) {
  EXPECT_EQ(to_json(Rect{PhysicalPosition{1, -2}, LogicalSize{3.5, 4}}).dump(),
            R"({"position":{"Physical":{"x":1,"y":-2}},"size":{"Logical":{"width":3.5,"height":4.0}}})");
  EXPECT_EQ(to_json(Rect{LogicalPosition{0.25, 0}, PhysicalSize{7, 8}}).dump(),
            R"({"position":{"Logical":{"x":0.25,"y":0.0}},"size":{"Physical":{"width":7,"height":8}}})");
}

}  // namespace
}  // namespace kiv_desktop::utils
