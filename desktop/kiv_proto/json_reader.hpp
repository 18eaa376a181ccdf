#pragma once
// The JSON token reader: RFC 8259 syntax, strings checked for UTF-8, numbers passed on as text,
// nesting limited to 128 levels, positions as line and column. Bytes after the first complete
// value are not examined.

#include <optional>
#include <string>
#include <vector>

#include "kiv_proto/value_reader.hpp"

namespace kiv_proto::reflect {

class JsonReader final : public ValueReader {
 public:
  static constexpr std::size_t MAX_DEPTH = 128;

  explicit JsonReader(std::string_view text) : text_(text) { stack_.reserve(INITIAL_DEPTH); }

  bool next(Token& token) override;
  KivMessageDecodeError error() const override;
  KivMessageDecodeError fail(std::string reason) const override;

  // Line and column of a byte offset: lines from 1, the column counts the bytes before the offset
  // on its line.
  JsonPosition position_of(std::size_t offset) const;

 private:
  enum class State { Start, AfterKey, AfterValue };
  struct Frame {
    bool object;
    State state;
  };

  bool syntax(std::string reason, std::size_t offset);
  void skip_whitespace();
  bool value(Token& token);
  bool string(Token& token);
  bool number(Token& token);
  bool literal(std::string_view word, Token& token, TokenKind kind, bool b);
  bool push(bool object);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  bool started_ = false;
  std::string scratch_;
  std::string reason_;
  std::size_t error_offset_ = 0;
};

}  // namespace kiv_proto::reflect
