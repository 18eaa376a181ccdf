#pragma once
// JSON string escaping in both directions. Escaping writes the shortest escape for each byte
// that must be escaped (controls, double quote, backslash) and leaves everything else as it is,
// the solidus, DEL and non-ASCII text included. Both return the input unchanged, without
// allocating, when there is nothing to do.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "base/cow_str.hpp"
#include "base/debug.hpp"

namespace nxr_trelk_json::escape {

class EscapeError {
 public:
  struct ExpectedSurrogatePair {
    std::string got;  // the six bytes after the high surrogate's escape, lossily decoded
  };
  struct InvalidEscapeCharacter {
    char32_t c;
  };
  struct InvalidSurrogatePair {
    std::uint16_t high;
    std::uint16_t low;
  };
  struct InvalidUnicodeEscape {
    std::string escape;  // the four characters after "\u"
  };
  struct InvalidUtf8 {};
  struct UnexpectedEndOfString {};
  using Kind = std::variant<ExpectedSurrogatePair, InvalidEscapeCharacter, InvalidSurrogatePair, InvalidUnicodeEscape,
                            InvalidUtf8, UnexpectedEndOfString>;

  explicit EscapeError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  // EscapeError { kind: InvalidSurrogatePair(55357, 65) }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
};

base::CowStr escape_string(std::string_view text);
std::expected<base::CowStr, EscapeError> unescape_string(std::string_view text);

// Appends `text` escaped (without quotes).
void append_escaped(std::string& out, std::string_view text);

}  // namespace nxr_trelk_json::escape

BASE_FMT_DISPLAY(nxr_trelk_json::escape::EscapeError);
