#pragma once
// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): validation with the
// position of the first fault, lossy decoding and encoding of code points, Unicode white space,
// character boundaries and UTF-16 lengths.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace base::utf8 {

// Where a byte string stops being valid UTF-8.
struct Utf8Error {
  // Length of the valid prefix.
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence at `valid_up_to`; absent when the input ends inside a
  // sequence that could still be completed.
  std::optional<std::uint8_t> error_len;

  // "invalid utf-8 sequence of 1 bytes from index 3" / "incomplete utf-8 byte sequence from index 3"
  std::string message() const;
  std::string to_string() const { return message(); }
  bool operator==(const Utf8Error&) const = default;
};

std::expected<void, Utf8Error> validate(std::string_view text);

// The length of the longest valid prefix; equal to text.size() when all of it is valid.
std::size_t valid_prefix(std::string_view text);

inline bool is_valid(std::string_view text) { return valid_prefix(text) == text.size(); }

// Decodes `text`, writing U+FFFD for each maximal invalid sequence.
std::string lossy(std::string_view text);

// Appends the UTF-8 form of a code point (which must be a scalar value).
void append(std::string& out, char32_t cp);

// The code points with the Unicode White_Space property (tabs, line breaks, spaces, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t cp);

// `text` without leading and trailing Unicode white space. Invalid bytes count as text.
std::string_view trim_white_space(std::string_view text);
// `text` without leading Unicode white space.
std::string_view trim_start_white_space(std::string_view text);

// True when byte offset `n` starts a character or is the end of the text: n == 0, n ==
// text.size(), or n < text.size() and the byte at n is not a continuation byte.
bool is_char_boundary(std::string_view text, std::size_t n);

// The number of UTF-16 code units of `text`: 2 for each character at or above U+10000, 1 for
// every other character (and for every byte of an invalid sequence).
std::size_t utf16_length(std::string_view text);

}  // namespace base::utf8
