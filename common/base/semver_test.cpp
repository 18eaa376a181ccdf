/*
 * Checks strict version parsing, exact display and the total order, then pins several SipHash-1-3
 * results. The parsing tests compare whole error messages, so rewording one in the parser fails
 * here too. The order test relies on its list being written in ascending order. The hash test
 * involves no Version and uses the default keys.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/siphash.hpp"

namespace base::semver {
namespace {

TEST(Semver, ParsesAndDisplays) {
  // Texts at the edge of what is accepted: "05" keeps its leading zero because it is build
  // metadata, "0a" because it is not numeric, and 18446744073709551615 is the largest value a
  // 64-bit field holds.
  for (std::string_view text : {"0.0.0", "1.19.7", "1.20.0-beta.1", "1.2.3-rc.1+build.05", "1.2.3+b", "18446744073709551615.0.1",
                                "1.0.0-alpha-x.0a"}) {
    auto v = Version::parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error().message();
    EXPECT_EQ(v->to_string(), text);
  }
  auto v = Version::parse("1.2.3-rc.1+b");
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "b");
}

TEST(Semver, RejectsWhatIsNotAVersion) {
  // Messages are compared in full, so each case also pins which part is blamed. The last number is
  // one above the 64-bit maximum and must be refused, not wrapped to 0.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "empty string, expected a semver version"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
  };
  for (const auto& [text, message] : cases) {
    auto v = Version::parse(text);
    // Must stop the test here, because error() may only be called on a result that holds no
    // version.
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().message(), message) << text;
  }
}

TEST(Semver, TotalOrder) {
  // Ascending.
  const char* ordered[] = {"1.0.0-1",      "1.0.0-2",      "1.0.0-10",     "1.0.0-alpha", "1.0.0-alpha.1",
                           "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0",        "1.0.0+1",     "1.0.0+01",
                           "1.0.0+2",      "1.0.0+a",      "1.0.0+a.1",    "1.0.1",       "1.10.0",
                           "2.0.0"};
  std::vector<Version> versions;
  for (const char* t : ordered) versions.push_back(*Version::parse(t));
  for (std::size_t i = 0; i + 1 < versions.size(); ++i) {
    EXPECT_LT(versions[i], versions[i + 1]) << ordered[i] << " < " << ordered[i + 1];
    // The mirrored comparison catches an order that answers "less" both ways round.
    EXPECT_GT(versions[i + 1], versions[i]);
  }
  EXPECT_EQ(*Version::parse("1.0.0+b"), *Version::parse("1.0.0+b"));
  // Equal in precedence only: operator<=> still puts "1.0.0" below "1.0.0+b".
  EXPECT_TRUE(Version::parse("1.0.0+b")->cmp_precedence(*Version::parse("1.0.0")) == 0);
}

TEST(SipHash13, KnownValues) {
  // The literal is split after \xff because a hex escape would take the following "1" as another
  // digit. The length is 3 + 1 + 6 + 1 = 11 bytes.
  EXPECT_EQ(siphash13(std::string("abc\xff" "1.19.7\xff", 11)), 0x9b9c0e71234f15b7ULL);
  // As 256 leaves remainder 1 modulo 255, the bytes of the hash can be summed: they give 756, and
  // 756 - 510 = 246.
  EXPECT_EQ(siphash13(std::string("abc\xff" "1.19.7\xff", 11)) % 255, 246u);
  // 64 + 1 + 6 + 1 = 72 bytes, exactly nine blocks, so this covers a final block with no leftover
  // bytes.
  EXPECT_EQ(siphash13(std::string(64, '0') + "\xff" "1.19.7\xff") % 255, 31u);
  EXPECT_EQ(siphash13(std::string("abc\xff" "1.0.0\xff", 10)) % 255, 60u);
}

}  // namespace
}  // namespace base::semver
