#include "base/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(PercentEncoding, Table) {
  struct Case {
    std::string_view in, out, alphanumeric;
  };
  const Case cases[] = {
      {"", "", ""},
      {"AZaz09-._~", "AZaz09-._~", "AZaz09%2D%2E%5F%7E"},
      {"a b", "a%20b", "a%20b"},
      {"/+=&?#%", "%2F%2B%3D%26%3F%23%25", "%2F%2B%3D%26%3F%23%25"},
      {"\xc3\xa9", "%C3%A9", "%C3%A9"},
      {std::string_view("\0\x7f\xff", 3), "%00%7F%FF", "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::percent_encode(c.in), c.out) << c.in;
    EXPECT_EQ(base::needs_percent_encoding(c.in), c.in != c.out) << c.in;
    EXPECT_EQ(base::percent_encode_alphanumeric(c.in), c.alphanumeric) << c.in;
    std::string appended = "k=";
    base::append_percent_encoded_alphanumeric(appended, c.in);
    EXPECT_EQ(appended, "k=" + std::string(c.alphanumeric)) << c.in;
  }
}

TEST(PercentEncoding, AppendsToExistingText) {
  std::string out = "k=";
  base::append_percent_encoded(out, "v w");
  EXPECT_EQ(out, "k=v%20w");
}

// Every byte round-trips through a plain decoder; the output holds only unreserved bytes and escapes.
TEST(PercentEncoding, RandomBytesDecodeBack) {
  std::mt19937 rng(46);
  for (int n = 0; n < 2000; ++n) {
    std::string s(rng() % 24, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    std::string enc = base::percent_encode(s);
    std::string dec;
    for (std::size_t i = 0; i < enc.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(enc[i]);
      if (c == '%') {
        ASSERT_LT(i + 2, enc.size());
        std::string hex = enc.substr(i + 1, 2);
        ASSERT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
        dec += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 2;
      } else {
        ASSERT_TRUE(base::is_unreserved(c));
        dec += enc[i];
      }
    }
    ASSERT_EQ(dec, s);
  }
}

}  // namespace
