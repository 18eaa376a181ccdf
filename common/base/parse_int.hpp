#pragma once
// Strict decimal parsing of unsigned integers: an optional single "+", then one or more ASCII
// digits, nothing else (no white space, no "-", no second sign).
//
//   auto v = base::parse_u32("+45");          // 45
//   auto bad = base::parse_u32("4294967296");  // ParseIntError { kind: PosOverflow }

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace base {

class ParseIntError {
 public:
  enum class Kind { Empty, InvalidDigit, PosOverflow };

  explicit ParseIntError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "cannot parse integer from empty string", "invalid digit found in string",
  // "number too large to fit in target type".
  std::string message() const;
  std::string to_string() const { return message(); }
  // ParseIntError { kind: InvalidDigit }
  void fmt_debug(DebugFormatter& f) const;
  bool operator==(const ParseIntError&) const = default;

 private:
  Kind kind_;
};

std::expected<std::uint32_t, ParseIntError> parse_u32(std::string_view text);

}  // namespace base

BASE_FMT_DISPLAY(base::ParseIntError);
