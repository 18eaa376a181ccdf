#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(base64::encode(raw), text);
    EXPECT_EQ(base64::decode(text), std::string(raw));
  }
}

TEST(Base64, RefusesWhatIsNotPaddedStandardBase64) {
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9=", "Zm-v", "Zm_v", "Zg==Zg==", "Zm9v\n"}) {
    EXPECT_EQ(base64::decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace base
