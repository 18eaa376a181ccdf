#pragma once
// Lower-case hexadecimal text of bytes: two digits "0123456789abcdef" per byte.
//
//   base::hex_lower(digest)   // "e3b0c442..."

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

inline void append_hex_lower(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  char* p = out.data() + at;
  for (const std::uint8_t b : bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 0xF];
  }
}

inline std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex_lower(out, bytes);
  return out;
}

}  // namespace base
