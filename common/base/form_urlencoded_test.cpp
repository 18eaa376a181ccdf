/*
 * Checks that form-urlencoded text parses into pairs in input order, that the last of several
 * equal keys wins in the map, and that serialized text parses back to the same bytes.
 */
#include "base/form_urlencoded.hpp"

#include <gtest/gtest.h>

namespace base::form_urlencoded {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, Parse) {
  // Empty segments vanish, while an empty key or value stays. The first = splits the pair, and a
  // malformed escape is kept literally.
  const std::pair<std::string_view, Pairs> cases[] = {
      {"", {}},
      {"a=1&b=x+y&a=%2B", {{"a", "1"}, {"b", "x y"}, {"a", "+"}}},
      {"&&k&=v&e=", {{"k", ""}, {"", "v"}, {"e", ""}}},
      {"x=a=b&p=%zz%4", {{"x", "a=b"}, {"p", "%zz%4"}}},
      {"raw=%FF", {{"raw", "\xff"}}},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(parse(input), want) << input;
}

TEST(FormUrlencoded, LastValueWinsAndSerializeRoundTrips) {
  auto map = last_values("asset=x&type=t&asset=gear");
  EXPECT_EQ(map.at("asset"), "gear");
  EXPECT_EQ(map.at("type"), "t");
  EXPECT_EQ(serialize("https://a.test/x?y=1 2+*~"), "https%3A%2F%2Fa.test%2Fx%3Fy%3D1+2%2B*%7E");
  const std::string odd = "a b&c=d+\xff/~";
  EXPECT_EQ(parse("k=" + serialize(odd)), (Pairs{{"k", odd}}));
}

}  // namespace
}  // namespace base::form_urlencoded
