#pragma once
// A pull reader of one JSON or MessagePack value as a stream of tokens, for the reflective
// decoder. Containers arrive as Begin ... End with object keys as tokens of their own in key
// position; the reader enforces its nesting limit and the syntax of its format.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kiv_proto/kiv_message.hpp"

namespace kiv_proto::reflect {

enum class TokenKind {
  Null,
  Bool,
  Int,         // MessagePack signed integer: `i`
  UInt,        // MessagePack unsigned integer: `u`
  Float,       // MessagePack float: `f`
  Number,      // JSON number, as its text in `text`
  String,      // text (valid UTF-8)
  Binary,      // MessagePack bin: raw bytes in `text`
  ObjectBegin,
  ObjectEnd,
  ArrayBegin,
  ArrayEnd,
};

struct Token {
  Token() = default;
  explicit Token(TokenKind k) : kind(k) {}

  TokenKind kind = TokenKind::Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  // Valid until the next call of next().
  std::string_view text;
};

// The nesting the readers make room for up front; deeper values grow their stacks.
inline constexpr std::size_t INITIAL_DEPTH = 16;

class ValueReader {
 public:
  virtual ~ValueReader() = default;
  // The next token; false when the reader failed (its error is then in error()).
  virtual bool next(Token& token) = 0;
  // The reader's own failure, set when next() returned false.
  virtual KivMessageDecodeError error() const = 0;
  // A failure of the mapping, at the reader's current position.
  virtual KivMessageDecodeError fail(std::string reason) const = 0;
};

}  // namespace kiv_proto::reflect
