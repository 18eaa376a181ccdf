#pragma once
// UUIDs: random version-4 ids and their hyphenated lower-case text of 36 characters.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace base {

class Uuid {
 public:
  // The nil UUID (all zero).
  constexpr Uuid() = default;
  constexpr explicit Uuid(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}

  // A random version-4 UUID (RFC 9562): 122 random bits from the kernel's generator.
  static Uuid new_v4();
  // The hyphenated form in either case ("67e55044-10b1-426f-9247-bb680e5fe0c8"), or nothing.
  static std::optional<Uuid> parse(std::string_view text);
  // Any of the standard text forms, hex digits in either case: hyphenated (36 characters),
  // simple (32 hex digits), braced ("{...}" around the hyphenated form) and URN ("urn:uuid:"
  // before it). A failure says what is wrong and where (positions count from 1):
  // "invalid length: expected 32, 36, 38 or 45 characters, found 4".
  static std::expected<Uuid, std::string> parse_str(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  // The version number (4 for new_v4).
  int version() const { return bytes_[6] >> 4; }
  bool is_nil() const { return *this == Uuid(); }

  // "67e55044-10b1-426f-9247-bb680e5fe0c8"
  std::string to_string() const;
  // The debug form is the text too.
  void fmt_debug(DebugFormatter& f) const { f.write(to_string()); }

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace base

template <>
struct std::hash<base::Uuid> {
  std::size_t operator()(const base::Uuid& u) const noexcept {
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < 8; ++i) h = (h << 8) | u.bytes()[i];
    std::uint64_t l = 0;
    for (std::size_t i = 8; i < 16; ++i) l = (l << 8) | u.bytes()[i];
    return static_cast<std::size_t>(h ^ (l * 0x9E3779B97F4A7C15ULL));
  }
};

BASE_FMT_DISPLAY(base::Uuid);
