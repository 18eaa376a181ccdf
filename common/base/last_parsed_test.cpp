#include "base/last_parsed.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace {

// The same text is answered from what was kept; another text, or one that failed, is parsed.
TEST(LastParsed, KeepsTheLastSuccessOnly) {
  base::LastParsed<std::string> last;
  int parses = 0;
  auto parse = [&](std::string_view t) -> std::expected<std::string, int> {
    ++parses;
    if (t.empty()) return std::unexpected(1);
    return std::string(t) + "!";
  };
  EXPECT_EQ(last.get("a", parse), "a!");
  EXPECT_EQ(last.get("a", parse), "a!");
  EXPECT_EQ(parses, 1);
  EXPECT_EQ(last.get("b", parse), "b!");
  EXPECT_EQ(last.get("", parse).error(), 1);
  EXPECT_EQ(last.get("b", parse), "b!");
  EXPECT_EQ(parses, 3);
  EXPECT_EQ(last.get("a", parse), "a!");
  EXPECT_EQ(parses, 4);
}

}  // namespace
