#include "nxr_endpoint_lib/rules.hpp"

#include <gtest/gtest.h>

namespace nxr_endpoint_lib::rules {
namespace {

TEST(HostLabel, OnlyLettersDigitsAndInnerHyphens) {
  const std::string longest(63, 'a');
  for (std::string_view ok : {std::string_view("a"), std::string_view("na-east-1"), std::string_view("A-9"),
                              std::string_view("a-"), std::string_view("x--y"), std::string_view(longest)}) {
    EXPECT_TRUE(is_valid_host_label(ok)) << ok;
  }
  const std::string too_long(64, 'a');
  for (std::string_view bad : {std::string_view(""), std::string_view("-a"), std::string_view("x.evil/"), std::string_view("a@b"),
                               std::string_view("a:1"), std::string_view("a b"), std::string_view("a_b"),
                               std::string_view("\xc3\xa9"), std::string_view("a\0b", 3), std::string_view(too_long)}) {
    EXPECT_FALSE(is_valid_host_label(bad)) << bad;
  }
}

TEST(RedactUserinfo, OnlyTheAuthorityUserinfo) {
  struct Case {
    std::string_view url, expected;
  } cases[] = {
      {"https://u:p@h.test/x", "https://** redacted **@h.test/x"},
      {"https://u@h.test", "https://** redacted **@h.test"},
      {"https://a@b@h.test:1?q", "https://** redacted **@h.test:1?q"},
      {"https://h.test/p@q", "https://h.test/p@q"},
      {"https://h.test?x=@", "https://h.test?x=@"},
      {"https://h.test#@", "https://h.test#@"},
      {"no scheme u@h", "no scheme u@h"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_userinfo(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace nxr_endpoint_lib::rules
