/*
 * Checks the encoders against fixed pairs of bytes and text, the decoder on the same standard
 * pairs, and its refusals, both as an empty result and as the exact message with its offset.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Base64, Rfc4648Vectors) {
  // The lengths cover every remainder modulo three. The bytes fb ff split into 62, 63 and 60,
  // reaching the two symbols in which the alphabets differ.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(base64::encode(raw), text);
    EXPECT_EQ(base64::decode(text), std::string(raw));
  }
}

// RFC 4648 section 5: "-" and "_" for "+" and "/", and no padding.
TEST(Base64, UrlSafeWithoutPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"fooba", "Zm9vYmE"}, {"\xfb\xff", "-_8"}, {"\xfb\xef\xbe", "----"},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(base64::encode_url_no_pad(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())), text);
  }
}

TEST(Base64, RefusesWhatIsNotPaddedStandardBase64) {
  // The newline case already fails on its length of 5; "Zm-v" and "Zm_v" show that the URL-safe
  // symbols are not accepted.
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9=", "Zm-v", "Zm_v", "Zg==Zg==", "Zm9v\n"}) {
    EXPECT_EQ(base64::decode(bad), std::nullopt) << bad;
  }
}

TEST(Base64, RefusalsSayWhy) {
  // These pin the order of the checks too: "@@@" is refused for its length before its characters
  // are looked at.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"@@@", "invalid length 3"},
      {"QQ", "invalid length 2"},
      {"QR==", "non-zero unused bits in the last symbol at offset 1"},
      {"Zm9=", "non-zero unused bits in the last symbol at offset 2"},
      {"Zm-v", "invalid byte 0x2d at offset 2"},
      {"Zg==Zg==", "invalid padding at offset 2"},
      {"Z===", "invalid padding at offset 1"},
  };
  for (const auto& [text, reason] : cases) {
    auto r = base64::decode_checked(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), reason) << text;
  }
  EXPECT_EQ(base64::decode_checked("Zm9v"), std::string("foo"));
}

}  // namespace
}  // namespace base
