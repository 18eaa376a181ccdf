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

}  // namespace
}  // namespace base
