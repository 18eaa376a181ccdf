#pragma once
// Base64 in the standard alphabet with padding (RFC 4648, section 4), the form the pages and
// their API layer speak; and the URL-safe alphabet without padding (section 5), the form of
// PKCE values.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace base::base64 {

std::string encode(std::span<const std::uint8_t> data);
std::string encode(std::string_view data);
// "-" and "_" in place of "+" and "/", and no "=".
std::string encode_url_no_pad(std::span<const std::uint8_t> data);

// The bytes of padded standard base64, or nothing for text that is not: a character outside the
// alphabet, a length that is not a multiple of four, misplaced padding, or non-zero bits in the
// last character's unused part.
std::optional<std::string> decode(std::string_view text);

// Why a text is not padded standard base64.
struct DecodeError {
  enum class Kind { InvalidLength, InvalidByte, InvalidPadding, NonZeroTrailingBits };
  Kind kind;
  std::size_t offset = 0;  // of the offending character (the text's length for InvalidLength)
  unsigned char byte = 0;  // that character

  // "invalid byte 0x40 at offset 0", "invalid length 2", "invalid padding at offset 2",
  // "non-zero unused bits in the last symbol at offset 1"
  std::string message() const;
  std::string to_string() const { return message(); }
  // InvalidByte(2, 45), InvalidLength(3)
  void fmt_debug(DebugFormatter& f) const;
};

// decode(), with the reason of a refusal.
std::expected<std::string, DecodeError> decode_checked(std::string_view text);

}  // namespace base::base64
