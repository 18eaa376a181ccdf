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

TEST(Utf8, ValidationReportsPositionAndLength) {
  struct Case {
    std::string_view bytes;
    bool ok;
    std::size_t valid_up_to;
    std::optional<std::uint8_t> len;
  } cases[] = {
      {"", true, 0, {}},
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, 0, {}},
      {"ab\xFF", false, 2, 1},
      {"a\xC3", false, 1, {}},            // truncated at the end
      {"a\xE2\x82", false, 1, {}},        // truncated at the end
      {"a\xE2\x28\xA1", false, 1, 1},     // bad continuation
      {"\xED\xA0\x80", false, 0, 1},      // surrogate
      {"\xC0\x80", false, 0, 1},          // overlong
      {"\xF4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
      {"\xF0\x9F\x98x", false, 0, 3},
  };
  for (const auto& c : cases) {
    auto r = utf8::validate(c.bytes);
    EXPECT_EQ(r.has_value(), c.ok) << c.bytes;
    if (!r) {
      EXPECT_EQ(r.error().valid_up_to, c.valid_up_to) << c.bytes;
      EXPECT_EQ(r.error().error_len, c.len) << c.bytes;
    }
  }
  EXPECT_EQ(utf8::validate("ab\xFF").error().message(), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(utf8::validate("a\xC3").error().message(), "incomplete utf-8 byte sequence from index 1");
}

TEST(Utf8, LossyReplacesEachInvalidSequence) {
  EXPECT_EQ(utf8::lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(utf8::lossy("a\xFF\xFE" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8::lossy("x\xF0\x9F\x98"), "x\xEF\xBF\xBD");
  EXPECT_EQ(utf8::lossy("\xE2\x28\xA1"), "\xEF\xBF\xBD(\xEF\xBF\xBD");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\xE3\x80\x80", ""},                     // U+3000 alone
      {"\xC2\xA0", ""},                          // U+00A0 alone
      {"\xC2\x85\xE2\x80\xA8\xE2\x80\xAF", ""},  // U+0085, U+2028, U+202F
      {"  ls -l\n", "ls -l"},
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},
      {"a b", "a b"},
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},          // U+200B is not white space
      {" \xFF ", "\xFF"},                        // an invalid byte is text
      {"x \xE3\x80", "x \xE3\x80"},                // a cut-off sequence is text
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(Utf8, BoundariesAndUtf16Lengths) {
  const std::string_view text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, é, U+1F600
  EXPECT_TRUE(utf8::is_char_boundary(text, 0));
  EXPECT_TRUE(utf8::is_char_boundary(text, 1));
  EXPECT_FALSE(utf8::is_char_boundary(text, 2));
  EXPECT_TRUE(utf8::is_char_boundary(text, 3));
  EXPECT_FALSE(utf8::is_char_boundary(text, 5));
  EXPECT_TRUE(utf8::is_char_boundary(text, 7));
  EXPECT_FALSE(utf8::is_char_boundary(text, 8));
  EXPECT_EQ(utf8::utf16_length(""), 0u);
  EXPECT_EQ(utf8::utf16_length(text), 4u);
  EXPECT_EQ(utf8::utf16_length(text.substr(0, 3)), 2u);
  EXPECT_EQ(utf8::utf16_length("\xE2\x82\xAC"), 1u);
  // Runs of ASCII counted a word at a time, with what is not ASCII before, inside and after
  // them: characters of two units, a stray continuation byte and a truncated sequence (a unit
  // for each of their bytes).
  const std::string run = "git commit -m ";
  EXPECT_EQ(utf8::utf16_length(run), run.size());
  EXPECT_EQ(utf8::utf16_length(run + std::string(text) + run), 2 * run.size() + 4);
  EXPECT_EQ(utf8::utf16_length(std::string(text) + run + "\x80" + run + "\xF0\x9F"), 4 + 2 * run.size() + 1 + 2);
  EXPECT_EQ(utf8::utf16_length("abcdefg\xC3\xA9"), 8u);
}

}  // namespace
}  // namespace base
