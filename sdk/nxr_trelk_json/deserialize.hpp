#pragma once
// The JSON token reader: a document in memory as a flat stream of tokens, without a tree and
// without copying. Strings and keys are handed out still escaped (validated as UTF-8 only);
// EscapedStr::to_unescaped resolves them on demand.
//
//   auto tokens = PeekableTokens(json_token_iter(body));
//   expect_start_object(tokens.next());
//   while (auto t = tokens.next()) { ... }
//
// RFC 8259 with these deviations: numbers are scanned loosely and classified afterwards;
// several top-level values follow one another; input that ends inside an open container ends
// the stream without an error (consumers fail on the missing tokens). Nesting is limited to 512
// levels.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "base/cow_str.hpp"
#include "base/debug.hpp"
#include "nxr_trelk_json/deserialize/error.hpp"
#include "nxr_trelk_json/escape.hpp"
#include "nxr_trelk_types/primitive.hpp"

namespace nxr_trelk_json::deserialize {

using error::DeserializeError;
using error::Offset;

// The raw text between the quotes of a string or key: valid UTF-8, escapes unresolved.
class EscapedStr {
 public:
  constexpr EscapedStr() = default;
  constexpr explicit EscapedStr(std::string_view text) : text_(text) {}
  std::string_view as_escaped_str() const { return text_; }
  // The text with its escapes resolved; the same text when it has none.
  std::expected<base::CowStr, escape::EscapeError> to_unescaped() const { return escape::unescape_string(text_); }
  bool operator==(const EscapedStr&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("EscapedStr").field(text_).finish(); }

 private:
  std::string_view text_;
};

class Token {
 public:
  enum class Kind : std::uint8_t {
    StartArray,
    EndArray,
    ObjectKey,
    StartObject,
    EndObject,
    ValueBool,
    ValueNull,
    ValueNumber,
    ValueString,
  };

  static Token start_array(std::size_t at) { return Token(Kind::StartArray, at); }
  static Token end_array(std::size_t at) { return Token(Kind::EndArray, at); }
  static Token object_key(std::size_t at, EscapedStr key) { return Token(Kind::ObjectKey, at, key); }
  static Token start_object(std::size_t at) { return Token(Kind::StartObject, at); }
  static Token end_object(std::size_t at) { return Token(Kind::EndObject, at); }
  static Token value_bool(std::size_t at, bool v) {
    Token t(Kind::ValueBool, at);
    t.bool_ = v;
    return t;
  }
  static Token value_null(std::size_t at) { return Token(Kind::ValueNull, at); }
  static Token value_number(std::size_t at, nxr_trelk_types::Number n) {
    Token t(Kind::ValueNumber, at);
    t.number_ = n;
    return t;
  }
  static Token value_string(std::size_t at, EscapedStr s) { return Token(Kind::ValueString, at, s); }

  Kind kind() const { return kind_; }
  Offset offset() const { return Offset{offset_}; }
  // The key of ObjectKey, the value of ValueString.
  EscapedStr text() const { return text_; }
  bool bool_value() const { return bool_; }
  const nxr_trelk_types::Number& number() const { return number_; }

  // A custom error at this token's offset.
  DeserializeError error(std::string message) const {
    return DeserializeError::custom(std::move(message)).with_offset(offset_);
  }

  bool operator==(const Token& o) const;
  // ValueNumber { offset: Offset(1), value: PosInt(1) }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Token(Kind k, std::size_t at, EscapedStr text = {}) : kind_(k), offset_(at), text_(text) {}
  Kind kind_;
  bool bool_ = false;
  std::size_t offset_;
  EscapedStr text_;
  nxr_trelk_types::Number number_ = nxr_trelk_types::Number::pos_int(0);
};

using TokenResult = std::optional<std::expected<Token, DeserializeError>>;

class JsonTokenIterator {
 public:
  static constexpr std::size_t kMaxDepth = 512;

  explicit JsonTokenIterator(std::string_view input) : input_(input) {}

  // The next token, an error (after which the stream is over) or nothing at the end.
  TokenResult next();

 private:
  enum class State : std::uint8_t {
    TopLevel,
    ArrayFirstValueOrEnd,
    ArrayNextValueOrEnd,
    ObjectFirstKeyOrEnd,
    ObjectNextKeyOrEnd,
    ObjectFieldValue,
  };

  TokenResult step();
  TokenResult fail(DeserializeError e);
  [[gnu::cold, gnu::noinline]] TokenResult fail_eos(std::size_t at);
  [[gnu::cold, gnu::noinline]] TokenResult fail_token(char c, std::string_view expected, std::size_t at);
  [[gnu::cold, gnu::noinline]] TokenResult fail_literal(std::string_view literal, std::size_t at);
  [[gnu::cold, gnu::noinline]] TokenResult fail_number(std::size_t at);
  [[gnu::cold, gnu::noinline]] TokenResult fail_depth(std::size_t at);
  TokenResult read_value();
  // Reads the string at index_ into `out`; false with the error in pending_.
  bool read_string(EscapedStr& out);
  [[gnu::cold, gnu::noinline]] bool pend(DeserializeError::Kind kind, std::size_t at);
  TokenResult read_literal(std::string_view literal, std::size_t start);
  TokenResult read_number();
  TokenResult object_key();
  // After a literal or a number: the end, white space, ',', '}' or ']' follows.
  bool scalar_ends_well() const;
  // Opens a container; false when it would pass the nesting limit.
  bool push(State s);
  void skip_whitespace() {
    while (index_ < input_.size()) {
      char c = input_[index_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++index_;
    }
  }
  State top() const { return top_; }
  void replace_state(State s) { top_ = s; }
  void pop() {
    --depth_;
    top_ = stack_at(depth_);
  }
  State& stack_at(std::size_t i) { return i < kInline ? inline_[i] : overflow_[i - kInline]; }
  State stack_at(std::size_t i) const { return i < kInline ? inline_[i] : overflow_[i - kInline]; }

  static constexpr std::size_t kInline = 32;
  std::string_view input_;
  std::size_t index_ = 0;
  std::size_t depth_ = 0;  // containers open above the top level
  State top_ = State::TopLevel;  // the innermost state; the stack holds the ones around it
  State inline_[kInline];
  std::vector<State> overflow_;
  std::optional<DeserializeError> pending_;  // the error of a failed read_string
};

inline JsonTokenIterator json_token_iter(std::string_view input) { return JsonTokenIterator(input); }

// A token stream with one token of look-ahead, as the generated clients read it.
class PeekableTokens {
 public:
  explicit PeekableTokens(JsonTokenIterator it) : it_(std::move(it)) {}
  const TokenResult& peek() {
    if (!peeked_) peeked_.emplace(it_.next());
    return *peeked_;
  }
  TokenResult next() {
    if (peeked_) {
      TokenResult r = std::move(*peeked_);
      peeked_.reset();
      return r;
    }
    return it_.next();
  }

 private:
  JsonTokenIterator it_;
  std::optional<TokenResult> peeked_;
};

}  // namespace nxr_trelk_json::deserialize
