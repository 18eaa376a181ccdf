#pragma once
// Base64 in the standard alphabet with padding (RFC 4648, section 4), the form the pages and
// their API layer speak.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base::base64 {

std::string encode(std::span<const std::uint8_t> data);
std::string encode(std::string_view data);

// The bytes of padded standard base64, or nothing for text that is not: a character outside the
// alphabet, a length that is not a multiple of four, misplaced padding, or non-zero bits in the
// last character's unused part.
std::optional<std::string> decode(std::string_view text);

}  // namespace base::base64
