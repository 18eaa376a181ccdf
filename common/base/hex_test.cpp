#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <array>

namespace base {
namespace {

TEST(Hex, LowerCaseTwoDigitsPerByteAppended) {
  const std::array<std::uint8_t, 5> bytes{0x00, 0x0f, 0xa0, 0x7e, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa07eff");
  EXPECT_EQ(hex_lower({}), "");
  std::string out = "x=";
  append_hex_lower(out, std::span(bytes).first(2));
  EXPECT_EQ(out, "x=000f");
}

// Decoding takes either case back to the bytes, and refuses an odd length or a non-digit.
TEST(Hex, DecodesEitherCaseAndRefusesWhatIsNoHex) {
  EXPECT_EQ(hex_decode("000fA07eFF"), std::string("\x00\x0f\xa0\x7e\xff", 5));
  EXPECT_EQ(hex_decode(""), "");
  for (const char* bad : {"0", "abc", "0g", "-1", " 0"}) EXPECT_EQ(hex_decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace base
