#pragma once
// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): validation with the
// position of the first fault, lossy decoding and encoding of code points.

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

}  // namespace base::utf8
