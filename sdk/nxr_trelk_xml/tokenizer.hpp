#pragma once
// The XML pull tokenizer under the XML reader: XML 1.0 text split into declarations,
// processing instructions, comments, document-type parts, element starts, attributes, element
// ends, text and CDATA. It checks the shape of each piece, not that end tags match (the reader
// does that); it resolves nothing (no entity, no DTD is ever expanded or loaded). After an error
// it yields only the end.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace nxr_trelk_xml::tokenizer {

class SyntaxError {
 public:
  SyntaxError(std::string what, std::size_t position) : what_(std::move(what)), position_(position) {}
  std::size_t position() const { return position_; }
  // "unexpected end of input at byte 12"
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("SyntaxError").field("what", what_).field("position", position_).finish();
  }

 private:
  std::string what_;
  std::size_t position_;
};

struct Token {
  enum class Kind : std::uint8_t {
    Declaration,
    ProcessingInstruction,
    Comment,
    DtdStart,
    EmptyDtd,
    EntityDeclaration,
    DtdEnd,
    ElementStart,
    Attribute,
    ElementEndOpen,   // the ">" of a start tag
    ElementEndClose,  // an end tag
    ElementEndEmpty,  // "/>"
    Text,
    Cdata,
  };
  Kind kind;
  std::string_view prefix;  // ElementStart, Attribute, ElementEndClose
  std::string_view local;   // the same; the name of a DtdStart, EmptyDtd, EntityDeclaration; a PI's target
  std::string_view value;   // Attribute (raw), Text (raw), Cdata, Comment, an entity's value, a PI's content
  std::size_t position;     // the token's first byte

  // ElementStart { prefix: "", local: "a" }
  void fmt_debug(base::DebugFormatter& f) const;
};

class Tokenizer {
 public:
  // A leading UTF-8 byte-order mark is skipped.
  explicit Tokenizer(std::string_view text);

  // The next token, an error (then only the end), or nothing at the end.
  std::optional<std::expected<Token, SyntaxError>> next();
  std::size_t input_length() const { return text_.size(); }

 private:
  enum class Where : std::uint8_t { Prolog, InsideTag, Content, InsideDtd, Done };

  std::optional<std::expected<Token, SyntaxError>> fail(std::string what, std::size_t at);
  std::optional<std::expected<Token, SyntaxError>> markup();
  std::optional<std::expected<Token, SyntaxError>> in_tag();
  std::optional<std::expected<Token, SyntaxError>> in_dtd();
  std::optional<std::string_view> name();
  bool starts_with(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
  void skip_space();
  // Moves to the next byte of `stops` outside quoted text; false at the end of the input.
  bool skip_to_any(std::string_view stops);

  std::string_view text_;
  std::size_t pos_ = 0;
  Where where_ = Where::Prolog;
  bool seen_root_ = false;
};

// Splits "p:local" at the first ':' ("" and the whole name when there is none).
std::pair<std::string_view, std::string_view> split_name(std::string_view name);

}  // namespace nxr_trelk_xml::tokenizer

BASE_FMT_DISPLAY(nxr_trelk_xml::tokenizer::SyntaxError);
