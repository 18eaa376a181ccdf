#pragma once
// DeserializeError: the error of the JSON token reader and of the token functions.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_json/escape.hpp"

namespace nxr_trelk_json::deserialize::error {

// A byte position in the input.
struct Offset {
  std::size_t value;
  bool operator==(const Offset&) const = default;
  // Offset(7)
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Offset").field(value).finish(); }
};

class DeserializeError {
 public:
  struct Custom {
    std::string message;
    std::shared_ptr<const base::BoxError> source;
  };
  struct ExpectedLiteral {
    std::string literal;
  };
  struct InvalidEscape {
    char32_t c;
  };
  struct InvalidNumber {};
  struct InvalidUtf8 {};
  struct UnescapeFailed {
    std::shared_ptr<const base::TypedBoxError<escape::EscapeError>> error;
  };
  struct UnexpectedControlCharacter {
    std::uint8_t byte;
  };
  struct UnexpectedEos {};
  struct UnexpectedToken {
    char32_t c;
    std::string_view expected;  // one of the fixed texts
  };
  using Kind = std::variant<Custom, ExpectedLiteral, InvalidEscape, InvalidNumber, InvalidUtf8, UnescapeFailed,
                            UnexpectedControlCharacter, UnexpectedEos, UnexpectedToken>;

  DeserializeError(Kind kind, std::optional<std::size_t> offset) : kind_(std::move(kind)), offset_(offset) {}
  // Kind Custom, no source, no offset.
  static DeserializeError custom(std::string message) { return DeserializeError(Custom{std::move(message), nullptr}, std::nullopt); }
  static DeserializeError custom_source(std::string message, base::BoxError source) {
    return DeserializeError(Custom{std::move(message), std::make_shared<const base::BoxError>(std::move(source))},
                            std::nullopt);
  }
  static DeserializeError unescape_failed(escape::EscapeError error) {
    return DeserializeError(
        UnescapeFailed{std::make_shared<const base::TypedBoxError<escape::EscapeError>>(std::move(error))}, std::nullopt);
  }
  DeserializeError with_offset(std::size_t offset) && {
    offset_ = offset;
    return std::move(*this);
  }

  const Kind& kind() const { return kind_; }
  std::optional<std::size_t> offset() const { return offset_; }

  // "Error at offset 7: unexpected token 'x'. Expected one of <whitespace>, '}', ']', ','"
  std::string message() const;
  std::string to_string() const { return message(); }
  // The Custom source or the EscapeError, else null.
  const base::DynError* source() const;
  // DeserializeError { kind: UnexpectedEos, offset: Some(Offset(3)) }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::optional<std::size_t> offset_;
};

}  // namespace nxr_trelk_json::deserialize::error

BASE_FMT_DISPLAY(nxr_trelk_json::deserialize::error::DeserializeError);
