#include "base/parse_int.hpp"

#include <limits>

namespace base {

namespace {
constexpr const char* kind_name(ParseIntError::Kind k) {
  switch (k) {
    case ParseIntError::Kind::Empty:
      return "Empty";
    case ParseIntError::Kind::InvalidDigit:
      return "InvalidDigit";
    case ParseIntError::Kind::PosOverflow:
      return "PosOverflow";
  }
  return "";
}
}  // namespace

std::string ParseIntError::message() const {
  switch (kind_) {
    case Kind::Empty:
      return "cannot parse integer from empty string";
    case Kind::InvalidDigit:
      return "invalid digit found in string";
    case Kind::PosOverflow:
      return "number too large to fit in target type";
  }
  return {};
}

void ParseIntError::fmt_debug(DebugFormatter& f) const {
  f.debug_struct("ParseIntError").field("kind", DebugRaw{kind_name(kind_)}).finish();
}

std::expected<std::uint32_t, ParseIntError> parse_u32(std::string_view text) {
  if (text.empty()) return std::unexpected(ParseIntError(ParseIntError::Kind::Empty));
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(ParseIntError(ParseIntError::Kind::InvalidDigit));
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(ParseIntError(ParseIntError::Kind::InvalidDigit));
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(ParseIntError(ParseIntError::Kind::PosOverflow));
    }
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace base
