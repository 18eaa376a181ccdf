#include "base/debug.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Point {
  int x;
  std::string label;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Point").field("x", x).field("label", label).finish(); }
};

struct Wrapper {
  std::optional<Point> inner;
  std::vector<int> items;
};
void fmt_debug(base::DebugFormatter& f, const Wrapper& w) {
  f.debug_struct("Wrapper").field("inner", w.inner).field("items", w.items).finish();
}

struct Unit {
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Unit").finish(); }
};

struct Id {
  int v;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Id").field(v).finish(); }
};

struct Partial {
  int a;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Partial").field("a", a).finish_non_exhaustive(); }
};

TEST(Debug, CompactForms) {
  using namespace std::chrono_literals;
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {base::debug_string(Point{1, "x"}), R"(Point { x: 1, label: "x" })"},
      {base::debug_string(Id{7}), "Id(7)"},
      {base::debug_string(Unit{}), "Unit"},
      {base::debug_string(Partial{1}), "Partial { a: 1, .. }"},
      {base::debug_string(std::vector<int>{}), "[]"},
      {base::debug_string(std::vector<int>{1, 2}), "[1, 2]"},
      {base::debug_string(std::map<std::string, int>{{"a", 1}, {"b", 2}}), R"({"a": 1, "b": 2})"},
      {base::debug_string(std::optional<int>{}), "None"},
      {base::debug_string(std::optional<int>{3}), "Some(3)"},
      {base::debug_string(std::make_pair(1, std::string("a"))), R"((1, "a"))"},
      {base::debug_string(std::make_tuple(1)), "(1,)"},
      {base::debug_string(std::monostate{}), "()"},
      {base::debug_string(true), "true"},
      {base::debug_string('a'), "'a'"},
      {base::debug_string('\''), R"('\'')"},
      {base::debug_string(static_cast<uint8_t>(200)), "200"},
      {base::debug_string(std::vector<uint8_t>{1, 2}), "[1, 2]"},
      {base::debug_string(std::string("a\"b\\c\n\t\r")), R"("a\"b\\c\n\t\r")"},
      {base::debug_string(std::string("it's")), R"("it's")"},
      {base::debug_string(std::string("\x01\x7f")), R"("\u{1}\u{7f}")"},
      {base::debug_string(std::string(1, '\0')), R"("\0")"},
      {base::debug_string(std::string("caf\xc3\xa9 \xe2\x80\xa8")), "\"caf\xc3\xa9 \\u{2028}\""},
      {base::debug_string(std::string("\xff" "a")), R"("\x{ff}a")"},
      {base::debug_string(std::expected<int, std::string>(1)), "Ok(1)"},
      {base::debug_string(std::expected<int, std::string>(std::unexpect, "e")), R"(Err("e"))"},
      {base::debug_string(1.0), "1.0"},
      {base::debug_string(1.5), "1.5"},
      {base::debug_string(-0.0), "-0.0"},
      {base::debug_string(0.1 + 0.2), "0.30000000000000004"},
      {base::debug_string(1e16), "1e16"},
      {base::debug_string(1e15), "1000000000000000.0"},
      {base::debug_string(0.0001), "0.0001"},
      {base::debug_string(0.000015), "1.5e-5"},
      {base::debug_string(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {base::debug_string(-std::numeric_limits<double>::infinity()), "-inf"},
      {base::debug_string(1.5f), "1.5"},
      {base::display_float(1.0), "1"},
      {base::display_float(1e16), "10000000000000000"},
      {base::display_float(1e300), "1" + std::string(300, '0')},
      {base::display_float(-3.5e38), "-35" + std::string(37, '0')},
      {base::display_float(5e-324).substr(0, 4) + std::to_string(base::display_float(5e-324).size()), "0.00326"},
      {base::debug_string(1500ms), "1.5s"},
      {base::debug_string(500ms), "500ms"},
      {base::debug_string(1500ns), "1.5\u00b5s"},
      {base::debug_string(7ns), "7ns"},
      {base::debug_string(0ns), "0ns"},
      {base::debug_string(std::chrono::nanoseconds(1'000'000'001)), "1.000000001s"},
      {base::debug_string(std::chrono::nanoseconds(1'999'999'999)), "1.999999999s"},
      {base::debug_string(std::chrono::microseconds(1050)), "1.05ms"},
      {base::debug_string(std::chrono::seconds(60)), "60s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Debug, AlternateForms) {
  EXPECT_EQ(base::debug_string_pretty(Point{1, "x"}), "Point {\n    x: 1,\n    label: \"x\",\n}");
  EXPECT_EQ(base::debug_string_pretty(Wrapper{Point{2, "y"}, {1, 2}}),
            "Wrapper {\n"
            "    inner: Some(\n"
            "        Point {\n"
            "            x: 2,\n"
            "            label: \"y\",\n"
            "        },\n"
            "    ),\n"
            "    items: [\n"
            "        1,\n"
            "        2,\n"
            "    ],\n"
            "}");
  EXPECT_EQ(base::debug_string_pretty(std::vector<int>{}), "[]");
  EXPECT_EQ(base::debug_string_pretty(Unit{}), "Unit");
  EXPECT_EQ(base::debug_string_pretty(Partial{1}), "Partial {\n    a: 1,\n    ..\n}");
  EXPECT_EQ(base::debug_string_pretty(std::make_tuple(1)), "(\n    1,\n)");
  EXPECT_EQ(base::debug_string_pretty(std::map<int, int>{{1, 2}}), "{\n    1: 2,\n}");
}

TEST(Debug, FmtIntegration) {
  EXPECT_EQ(fmt::format("{}", base::dbg(Id{3})), "Id(3)");
  EXPECT_EQ(fmt::format("{:#}", base::dbg(Id{3})), "Id(\n    3,\n)");
}

}  // namespace
