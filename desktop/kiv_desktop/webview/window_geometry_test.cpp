/*
 * Checks placement and geometry merging on plain values, with no real window or display. A fake
 * environment answers from a Display struct, and small builders supply a two-monitor layout, a
 * caret and a popup, so that each case spells out just what differs. One table runs through the
 * position kinds and their boundaries; the tests after it vary the maximum height, follow one
 * stored state through successive requests, and join both steps to compare a dry run with a real
 * one.
 */
#include "kiv_desktop/webview/window_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/debug.hpp"

namespace kiv_desktop::webview::window {
namespace {

using event::CaretOrigin;
using utils::LogicalPosition;
using utils::PhysicalPosition;
using utils::PhysicalSize;
using utils::Rect;

// A NaN coordinate fails the ordered comparisons of a containment check, so such a caret belongs
// to no monitor and the NaN reaches the target.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Two monitors side by side, sharing the edge x = 1920.
const Monitor A{0, 0, 1920, 1080, 1, "A"};
const Monitor B{1920, 0, 1920, 1080, 1, "B"};
// A short monitor for the fits-above boundary.
const Monitor SHORT{0, 0, 1920, 300, 1, "short"};
// A primary monitor at scale 2 with a second one at scale 1.
const Monitor HIDPI{0, 0, 1920, 1080, 2, "hidpi"};

// What the display, the window and the platform report.
struct Display {
  // The order matters: a caret on an edge shared by two monitors goes to the one listed first.
  std::vector<Monitor> all;
  // Its scale converts physical carets, and its bottom edge is the base for bottom-left origins.
  // It need not be one of the monitors in the list.
  std::optional<Monitor> primary;
  // Read for centred positions only; the caret path searches the list instead.
  std::optional<Monitor> current;
  // The window's own scale, which may differ from that of the monitor it is on.
  double scale = 1;
  // The terminal window. When set, its bottom edge can push the popup above the caret even though
  // the monitor has room below.
  std::optional<Rect> active;
};

// Holds its own copy of the values and returns copies of them, so one instance can serve several
// placements with the same answers.
class FakeEnvironment final : public PlacementEnvironment {
 public:
  FakeEnvironment(Display d) : d_(std::move(d)) {}  // NOLINT: implicit from the values
  std::vector<Monitor> monitors() const override { return d_.all; }
  std::optional<Monitor> primary_monitor() const override { return d_.primary; }
  std::optional<Monitor> current_monitor() const override { return d_.current; }
  double window_scale_factor() const override { return d_.scale; }
  std::optional<Rect> active_window() const override { return d_.active; }

 private:
  Display d_;
};

// The base layout: monitor A is both primary and current, the window has scale 1, and no terminal
// window limits the popup.
Display side_by_side() { return Display{{A, B}, A, A, 1, std::nullopt}; }

// The default caret is 20 high, so a popup below it starts at the caret's y + 20 when the anchor
// is zero.
WindowPosition caret(utils::Position p, utils::Size s = LogicalSize{2, 20}, CaretOrigin o = CaretOrigin::TopLeft) {
  return WindowPosition::RelativeToCaret{p, s, o};
}

// The default height of 140 equals the maximum height the case table passes, so those rows decide
// the side and offset the popup by the same number.
WindowGeometryState popup(WindowPosition p, LogicalSize size = {300, 140}, LogicalSize anchor = {0, 0}) {
  return {std::move(p), size, anchor};
}

// One row of the table: the reported display, the resolved geometry and the expected placement.
struct Case {
  std::string name;
  Display env;
  WindowGeometryState geometry;
  // The target position, none when nothing moves.
  std::optional<utils::Position> target;
  // Both flags default to false, so a row that leaves them out still asserts that the popup is
  // below and not clipped.
  bool is_above = false;
  bool is_clipped = false;
};

TEST(Placement, CaseTable) {
  // Takes the display by value and returns the changed copy, which lets a row adjust the base
  // layout within its initializer.
  auto with = [](Display env, auto&& change) {
    change(env);
    return env;
  };
  const Case cases[] = {
      {"caret on the left edge belongs to the monitor, room below", side_by_side(),
       popup(caret(LogicalPosition{0, 500})), LogicalPosition{0, 520}},
      {"caret on the shared edge: the first monitor in order wins and clips", side_by_side(),
       popup(caret(LogicalPosition{1920, 500})), LogicalPosition{1620, 520}, false, true},
      {"the same caret with the monitors listed the other way round", with(side_by_side(), [](auto& e) { e.all = {B, A}; }),
       popup(caret(LogicalPosition{1920, 500})), LogicalPosition{1920, 520}},
      {"bottom-right corner is inside: above and clipped", side_by_side(),
       popup(caret(LogicalPosition{3840, 1080}, LogicalSize{2, 0})), LogicalPosition{3540, 940}, true, true},
      {"cy = my + max_height does not fit above, even without room below",
       Display{{SHORT}, SHORT, SHORT, 1, std::nullopt},
       popup(caret(LogicalPosition{10, 140}, LogicalSize{2, 21})), LogicalPosition{10, 160}},
      {"cy = my + max_height + 1 fits above", Display{{SHORT}, SHORT, SHORT, 1, std::nullopt},
       popup(caret(LogicalPosition{10, 141}, LogicalSize{2, 21})), LogicalPosition{10, 1}, true},
      {"near the bottom with room above: above, y = cy - height - anchor.y", side_by_side(),
       popup(caret(LogicalPosition{100, 1000}), {300, 100}, {0, 5}), LogicalPosition{100, 895}, true},
      {"near the top, no room above: below", side_by_side(), popup(caret(LogicalPosition{100, 100})),
       LogicalPosition{100, 120}},
      {"no room below inside the terminal window: above",
       with(side_by_side(), [](auto& e) { e.active = Rect{LogicalPosition{0, 0}, LogicalSize{800, 600}}; }),
       popup(caret(LogicalPosition{100, 500})), LogicalPosition{100, 360}, true},
      {"room below inside the terminal window: below",
       with(side_by_side(), [](auto& e) { e.active = Rect{PhysicalPosition{0, 0}, PhysicalSize{800, 700}}; }),
       popup(caret(LogicalPosition{100, 500})), LogicalPosition{100, 520}},
      {"wider than the room right of the caret: clipped, moved left", side_by_side(),
       popup(caret(LogicalPosition{1800, 500})), LogicalPosition{1620, 520}, false, true},
      {"the anchor's x moves the popup but does not count for clipping", side_by_side(),
       popup(caret(LogicalPosition{1600, 500}), {300, 140}, {50, 7}), LogicalPosition{1620, 527}},
      {"wider and taller than the monitor: aligned to its left and top edges", side_by_side(),
       popup(caret(LogicalPosition{100, 500}), {2500, 2000}), LogicalPosition{0, 0}, false, true},
      {"caret outside every monitor: physical units taken as logical, not clamped",
       with(side_by_side(), [](auto& e) { e.primary = HIDPI; }),
       popup(caret(PhysicalPosition{5000, 3000}, PhysicalSize{2, 20}), {300, 140}, {4, 6}),
       LogicalPosition{5004, 3026}},
      {"caret outside every monitor goes above only for the terminal window",
       with(side_by_side(), [](auto& e) { e.active = Rect{LogicalPosition{0, 0}, LogicalSize{800, 600}}; }),
       popup(caret(LogicalPosition{-500, 900})), LogicalPosition{-500, 760}, true},
      {"NaN caret: outside every monitor", side_by_side(), popup(caret(LogicalPosition{NaN, 500})),
       LogicalPosition{NaN, 520}},
      {"primary at scale 2: a physical caret is scaled by 2 and lands on the scale-1 monitor",
       Display{{HIDPI, B}, HIDPI, B, 1, std::nullopt},
       popup(caret(PhysicalPosition{5000, 1000}, PhysicalSize{2, 40})), LogicalPosition{2500, 520}},
      {"no primary: each monitor's own scale converts the caret",
       Display{{HIDPI}, std::nullopt, HIDPI, 1, std::nullopt},
       popup(caret(PhysicalPosition{400, 300}, PhysicalSize{2, 40})), LogicalPosition{200, 170}},
      {"bottom-left origin measures from the primary's bottom", side_by_side(),
       popup(caret(LogicalPosition{100, 0}, LogicalSize{2, 20}, CaretOrigin::BottomLeft)),
       LogicalPosition{100, 920}, true},
      {"centred on the window's monitor", with(side_by_side(), [](auto& e) { e.current = B; }),
       popup(WindowPosition::Centered{}), LogicalPosition{2730, 470}},
      {"centred with the window at scale 2 on a scale-1 monitor",
       with(side_by_side(), [](auto& e) {
         e.current = B;
         // Monitor B measured at scale 2 is 960x540 at x = 960, so the target is 960 + 480 - 150 =
         // 1290 and 270 - 70 = 200.
         e.scale = 2;
       }),
       popup(WindowPosition::Centered{}), LogicalPosition{1290, 200}},
      {"centred without a monitor moves nothing", with(side_by_side(), [](auto& e) { e.current.reset(); }),
       popup(WindowPosition::Centered{}), std::nullopt},
      {"absolute positions are used unchanged", side_by_side(),
       popup(WindowPosition::Absolute{PhysicalPosition{-10, 20}}), PhysicalPosition{-10, 20}},
  };
  for (const auto& c : cases) {
    // Adds the row's name to each failure inside the loop body, since the assertions are shared by
    // all rows.
    SCOPED_TRACE(c.name);
    auto got = place(c.geometry, 140, FakeEnvironment(c.env));
    EXPECT_EQ(got.result.is_above, c.is_above);
    EXPECT_EQ(got.result.is_clipped, c.is_clipped);
    // Fatal, because the lines below dereference the target when the row expects one.
    ASSERT_EQ(got.target.has_value(), c.target.has_value());
    if (!c.target) continue;
    // NaN never compares equal: compare what the window would be moved to.
    EXPECT_EQ(utils::to_physical(*got.target, 1), utils::to_physical(*c.target, 1)) << base::debug_string(got.target);
    // Converting both sides at scale 1 hides whether a position was logical or physical, so the
    // kind is compared separately. An absolute physical position has to come back physical.
    EXPECT_EQ(got.target->index(), c.target->index());
  }
}

TEST(Placement, MaxHeightDecidesAboveAndBelow) {
  FakeEnvironment env(side_by_side());
  // The popup itself is only 100 high and would fit below, since 950 + 20 + 100 = 1070. The
  // changes of side therefore come from the maximum height alone.
  auto g = popup(caret(LogicalPosition{100, 950}), {300, 100});
  // 950 + 20 + 140 > 1080: no room below, room above.
  EXPECT_TRUE(place(g, 140, env).result.is_above);
  // 950 + 20 + 110 = 1080: room below.
  EXPECT_FALSE(place(g, 110, env).result.is_above);
  // 950 - 950 > 0 fails: no room above.
  EXPECT_FALSE(place(g, 950, env).result.is_above);
}

TEST(Placement, ResolveTakesGivenValuesAndKeepsThemOutsideDryRuns) {
  const WindowGeometryState initial{WindowPosition::Absolute{LogicalPosition{5, 6}}, {300, 140}, {0, 0}};
  const WindowPosition at_caret = caret(LogicalPosition{100, 100});

  // The same state runs through all four requests, so each step builds on what the one before it
  // stored.
  auto state = initial;
  auto r = resolve_geometry(state, std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(r, initial) << "nothing given: everything stored";
  EXPECT_EQ(state, initial);

  // All three values are given, yet only the position may appear in the result. Comparing the
  // state afterwards shows that even the position was not stored.
  r = resolve_geometry(state, at_caret, LogicalSize{500, 500}, LogicalSize{1, 2}, /*dry_run=*/true);
  EXPECT_EQ(r, (WindowGeometryState{at_caret, {300, 140}, {0, 0}})) << "dry run: position used, size and anchor not";
  EXPECT_EQ(state, initial) << "a dry run stores nothing";

  // The result carries the initial position, which also confirms that the caret from the dry run
  // did not leak into the state.
  r = resolve_geometry(state, std::nullopt, LogicalSize{500, 400}, LogicalSize{1, 2}, false);
  EXPECT_EQ(r, (WindowGeometryState{initial.position, {500, 400}, {1, 2}}));
  EXPECT_EQ(state, r);

  // Only the position is given, so the size and anchor stored by the previous request must come
  // back.
  r = resolve_geometry(state, at_caret, std::nullopt, std::nullopt, false);
  EXPECT_EQ(r, (WindowGeometryState{at_caret, {500, 400}, {1, 2}}));
  EXPECT_EQ(state, r) << "the caret position stays for later requests";
}

TEST(Placement, DryRunReportsFlagsForTheStoredSize) {
  FakeEnvironment env(side_by_side());
  WindowGeometryState state{caret(LogicalPosition{1700, 500}), {100, 140}, {0, 0}};
  // A copy from before the dry run, to compare with the state afterwards.
  auto stored = state;
  // 1700 + 100 fits; a 400-wide popup would be clipped, but the dry run ignores the size.
  auto r = resolve_geometry(state, std::nullopt, LogicalSize{400, 140}, std::nullopt, true);
  auto p = place(r, 140, env);
  EXPECT_FALSE(p.result.is_clipped);
  EXPECT_EQ(state, stored);
  // The same request outside a dry run: the width of 400 now counts, and 1700 + 400 = 2100 passes
  // the right edge at 1920, so the popup is clipped.
  r = resolve_geometry(state, std::nullopt, LogicalSize{400, 140}, std::nullopt, false);
  EXPECT_TRUE(place(r, 140, env).result.is_clipped);
}

}  // namespace
}  // namespace kiv_desktop::webview::window
