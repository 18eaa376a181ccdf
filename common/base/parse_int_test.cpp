#include "base/parse_int.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ParseU32, Table) {
  using K = base::ParseIntError::Kind;
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
    K kind = K::Empty;
  } cases[] = {
      {"0", 0},           {"7", 7},           {"+45", 45},          {"0045", 45},
      {"4294967295", 4294967295u},           {"4294967296", std::nullopt, K::PosOverflow},
      {"99999999999999999999", std::nullopt, K::PosOverflow},   {"", std::nullopt, K::Empty},
      {"+", std::nullopt, K::InvalidDigit},  {"-", std::nullopt, K::InvalidDigit},
      {"-1", std::nullopt, K::InvalidDigit}, {"++1", std::nullopt, K::InvalidDigit},
      {"7\n", std::nullopt, K::InvalidDigit}, {" 7", std::nullopt, K::InvalidDigit},
      {"1.0", std::nullopt, K::InvalidDigit}, {"٣", std::nullopt, K::InvalidDigit},
  };
  for (const auto& c : cases) {
    auto got = base::parse_u32(c.text);
    if (c.value) {
      EXPECT_EQ(got, *c.value) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().kind(), c.kind) << c.text;
    }
  }
  EXPECT_EQ(base::parse_u32("x").error().message(), "invalid digit found in string");
  EXPECT_EQ(base::parse_u32("").error().message(), "cannot parse integer from empty string");
  EXPECT_EQ(base::parse_u32("5000000000").error().message(), "number too large to fit in target type");
  EXPECT_EQ(base::debug_string(base::parse_u32("x").error()), "ParseIntError { kind: InvalidDigit }");
}

}  // namespace
