#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string text;
    std::size_t valid;
  };
  const std::vector<Case> cases = {
      {"plain", 5},
      {"caf\xc3\xa9", 5},
      {"\xe2\x82\xac", 3},
      {"\xf0\x9f\x98\x80", 4},
      {"a\xff", 1},
      {"\xc0\xaf", 0},          // overlong '/'
      {"\xe0\x80\xaf", 0},      // overlong, three bytes
      {"\xed\xa0\x80", 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
      {"ab\xe2\x82", 2},        // truncated
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::valid_prefix(c.text), c.valid) << c.text;
    EXPECT_EQ(utf8::is_valid(c.text), c.valid == c.text.size());
  }
}

TEST(Utf8, AppendRoundTrips) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600'}) utf8::append(out, cp);
  EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_TRUE(utf8::is_valid(out));
}

}  // namespace
}  // namespace base
