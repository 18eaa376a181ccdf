/*
 * Checks DirectiveFilter by what its callers see. A table runs level texts through `parse` and
 * compares `enabled`, for each target and level, with the most verbose level the row expects. A
 * second test covers `max_level` and the wording of rejections. Each `parse` call here falls back
 * to error level.
 */
#include "kiv_log/filter.hpp"

#include <gtest/gtest.h>

namespace {

using base::log::Level;
using kiv_log::DirectiveFilter;

constexpr Level kLevels[] = {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};

// "kiv_desktop_api" and "kiv_settings::sqlitex" only share leading characters with a directive's
// target, so they catch a prefix match that does not stop at "::". Row::max relies on this order.
const char* const kTargets[] = {
    "kiv_desktop",  "kiv_desktop::webview",       "kiv_desktop_api",        "kiv_settings",
    "kiv_settings::sqlite", "kiv_settings::sqlite::pool", "kiv_settings::sqlitex", "other",
};

// The most verbose level that passes for each target of kTargets, in that order; "off" for none.
struct Row {
  const char* text;
  // Needs one entry for each of kTargets: the loop indexes it by the position there.
  std::vector<const char*> max;
  size_t rejected;
};

// Dereferences the parse result unchecked, so a row may name only "off" or a level that
// parse_level accepts.
std::optional<Level> level_of(std::string_view name) {
  if (name == "off") return std::nullopt;
  return *base::log::parse_level(name);
}

TEST(DirectiveFilter, LevelTextMatrix) {
  const Row rows[] = {
      {"", {"error", "error", "error", "error", "error", "error", "error", "error"}, 0},
      {"debug", {"debug", "debug", "debug", "debug", "debug", "debug", "debug", "debug"}, 0},
      {"warn,kiv_desktop=trace", {"trace", "trace", "warn", "warn", "warn", "warn", "warn", "warn"}, 0},
      {"kiv_settings::sqlite=info", {"error", "error", "error", "error", "info", "info", "error", "error"}, 0},
      {"garbage", {"error", "error", "error", "error", "error", "error", "error", "error"}, 1},
      {"off", {"off", "off", "off", "off", "off", "off", "off", "off"}, 0},
      // The longest covering target decides.
      {"info,kiv_settings=off,kiv_settings::sqlite=trace",
       {"info", "info", "info", "off", "trace", "trace", "off", "info"}, 0},
      // Names in any case, blanks around directives and "=", empty directives.
      {" WARN , kiv_desktop = DEBUG ,,", {"debug", "debug", "warn", "warn", "warn", "warn", "warn", "warn"}, 0},
      // A later directive for the same target or for every target replaces an earlier one.
      {"trace,kiv_desktop=trace,kiv_desktop=warn,info",
       {"warn", "warn", "info", "info", "info", "info", "info", "info"}, 0},
      // Directives that do not parse are skipped; the others apply.
      {"debug,garbage,kiv_settings=nope,=info,a::=warn,kiv desktop=info",
       {"debug", "debug", "debug", "debug", "debug", "debug", "debug", "debug"}, 5},
  };
  for (const auto& row : rows) {
    std::vector<std::string> rejected;
    auto filter = DirectiveFilter::parse(row.text, Level::Error, &rejected);
    EXPECT_EQ(filter.source(), row.text);
    EXPECT_EQ(rejected.size(), row.rejected) << row.text;
    for (size_t t = 0; t < std::size(kTargets); ++t) {
      auto max = level_of(row.max[t]);
      for (Level level : kLevels) {
        // With "warn" as the expected maximum, error and warn must pass and info, debug and trace
        // must not; with "off", `max` is empty and every level must be refused.
        EXPECT_EQ(filter.enabled(kTargets[t], level), max && level <= *max)
            << "text \"" << row.text << "\" target " << kTargets[t] << " level " << base::log::level_name(level);
      }
    }
  }
}

TEST(DirectiveFilter, MaxLevelAndRejections) {
  EXPECT_EQ(DirectiveFilter::parse("kiv_settings::sqlite=info", Level::Error).max_level(), Level::Info);
  EXPECT_EQ(DirectiveFilter::parse("off", Level::Error).max_level(), std::nullopt);
  // One verbose target is enough to raise the maximum, even when the level for every other target
  // is off.
  EXPECT_EQ(DirectiveFilter::parse("off,mcp=trace", Level::Error).max_level(), Level::Trace);
  EXPECT_EQ(DirectiveFilter::of_level(Level::Warn).max_level(), Level::Warn);

  std::vector<std::string> rejected;
  // "kiv=loud" does contain a "=", so its reason quotes just the level part.
  DirectiveFilter::parse("verbose,kiv=loud", Level::Error, &rejected);
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_EQ(rejected[0], "ignoring log directive \"verbose\" is neither a level name nor target=level");
  EXPECT_EQ(rejected[1], "ignoring log directive \"loud\" is not a level name");
}

}  // namespace
