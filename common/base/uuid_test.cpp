/*
 * Checks UUIDs in both directions: generated ids are formatted and parsed back, and fixed texts
 * are parsed and compared with their lower-case form. The strict and the lenient parser get
 * separate lists of bad input, since the second must also return the exact error text.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace base {
namespace {

TEST(Uuid, RandomVersion4Text) {
  std::set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    Uuid u = Uuid::new_v4();
    EXPECT_EQ(u.version(), 4);
    EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
    std::string text = u.to_string();
    ASSERT_EQ(text.size(), 36u);
    // Offset 14 is the first digit of the third group, the high half of byte 6, where the version
    // is stored.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
    EXPECT_EQ(Uuid::parse(text), u);
    seen.insert(u);
  }
  // With 122 random bits in each id, a repeat among 1000 points to a broken generator rather than
  // chance.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ParseAndFormat) {
  auto u = Uuid::parse("67E55044-10b1-426f-9247-bb680e5fe0c8");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(fmt::format("{}", *u), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(debug_string(*u), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid().is_nil());
  // The second text, 32 digits without dashes, is refused here although parse_str accepts it. The
  // others are empty, one digit short, or have a wrong digit or separator.
  for (std::string_view bad : {"", "67e5504410b1426f9247bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c",
                               "67e55044-10b1-426f-9247-bb680e5fe0cg", "67e55044+10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
  }
}

TEST(Uuid, ParseStrTakesEveryStandardFormAndSaysWhatIsWrong) {
  const std::string want = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (std::string_view good : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
                                "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                                "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto u = Uuid::parse_str(good);
    ASSERT_TRUE(u) << good << ": " << u.error();
    EXPECT_EQ(u->to_string(), want);
  }
  // Length is checked first, then the wrapping, then the characters from left to right, so each
  // text yields the first fault met. Leaving out one dash gives 35 characters and is reported as a
  // length error, not as a bad separator.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"", "invalid length: expected 32, 36, 38 or 45 characters, found 0"},
      {"word", "invalid length: expected 32, 36, 38 or 45 characters, found 4"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: expected a hexadecimal digit, found `g` at 36"},
      {"67e55044+10b1-426f-9247-bb680e5fe0c8", "invalid group separator: expected `-`, found `+` at 9"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c\xff}",
       "invalid character: expected a hexadecimal digit, found byte 0xff at 37"},
      {"(67e55044-10b1-426f-9247-bb680e5fe0c8)", "invalid format: expected `{` and `}` around 36 characters"},
      {"urn:uuie:67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid format: expected the prefix `urn:uuid:` before 36 characters"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid length: expected 32, 36, 38 or 45 characters, found 35"},
      {"67e55044-10b1426f9247bb680e5fe0c8", "invalid length: expected 32, 36, 38 or 45 characters, found 33"},
  };
  for (const auto& [text, error] : bad) {
    auto u = Uuid::parse_str(text);
    ASSERT_FALSE(u) << text;
    EXPECT_EQ(u.error(), error);
  }
}

}  // namespace
}  // namespace base
