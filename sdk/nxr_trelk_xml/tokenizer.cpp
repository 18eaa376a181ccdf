/*
 * Splits XML text into tokens, one for each call of next(), without building a tree or expanding
 * anything. The state in where_ picks the routine: in_tag between an element's name and its
 * closing ">" or "/>", in_dtd inside a bracketed document type, otherwise text or markup(). The
 * routines move pos_ past what they return, and names and values are views into the input, still
 * escaped. An error goes through fail(), which ends the stream. Whether end tags match their start
 * tags is left to the caller.
 */
#include "nxr_trelk_xml/tokenizer.hpp"

#include <fmt/format.h>

namespace nxr_trelk_xml::tokenizer {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_start(char c) {
  auto u = static_cast<unsigned char>(c);
  // Every byte from 0x80 up is accepted, so a multi-byte UTF-8 character passes as part of a name
  // without being decoded. The colon is included as well, so "ns:a" is read as one name and split
  // afterwards.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || u >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

using Result = std::optional<std::expected<Token, SyntaxError>>;

Result token(Token::Kind k, std::size_t at, std::string_view prefix = {}, std::string_view local = {},
             std::string_view value = {}) {
  return Result(Token{k, prefix, local, value, at});
}

}  // namespace

std::string SyntaxError::message() const { return fmt::format("{} at byte {}", what_, position_); }

void Token::fmt_debug(base::DebugFormatter& f) const {
  // Indexed by the numeric value of kind, so the order must follow the declaration of Token::Kind.
  // The three kinds of element end share one name and differ in the "end" field.
  static constexpr std::string_view kNames[] = {
      "Declaration",      "ProcessingInstruction", "Comment",        "DtdStart",        "EmptyDtd",
      "EntityDeclaration", "DtdEnd",               "ElementStart",   "Attribute",       "ElementEnd",
      "ElementEnd",       "ElementEnd",            "Text",           "Cdata"};
  auto s = f.debug_struct(kNames[static_cast<int>(kind)]);
  switch (kind) {
    case Kind::ElementStart: s.field("prefix", prefix).field("local", local); break;
    case Kind::Attribute: s.field("prefix", prefix).field("local", local).field("value", value); break;
    case Kind::ElementEndOpen: s.field_raw("end", "Open"); break;
    case Kind::ElementEndEmpty: s.field_raw("end", "Empty"); break;
    case Kind::ElementEndClose:
      s.field_raw("end", fmt::format("Close({}, {})", base::debug_string(prefix), base::debug_string(local)));
      break;
    case Kind::Text: case Kind::Cdata: case Kind::Comment: s.field("text", value); break;
    case Kind::DtdStart: case Kind::EmptyDtd: s.field("name", local); break;
    case Kind::EntityDeclaration: s.field("name", local).field("definition", value); break;
    case Kind::ProcessingInstruction: s.field("target", local).field("content", value); break;
    default: break;
  }
  s.finish();
}

std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
  // Splits at the first colon: "a:b:c" gives prefix "a" and local "b:c".
  auto colon = name.find(':');
  if (colon == std::string_view::npos) return {std::string_view(), name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

Tokenizer::Tokenizer(std::string_view text) : text_(text) {
  // The three bytes of a UTF-8 byte order mark are stepped over but not cut off, so reported
  // positions still count from the start of the input.
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

Result Tokenizer::fail(std::string what, std::size_t at) {
  // With this state the next call gives the end, so an error is reported once and nothing is read
  // after it.
  where_ = Where::Done;
  return Result(std::unexpected(SyntaxError(std::move(what), at)));
}

bool Tokenizer::skip_to_any(std::string_view stops) {
  // On success pos_ rests on the stop character, which the caller still has to consume. Quoted
  // stretches are jumped over whole: in "a>b"> the search for ">" stops at the last character. An
  // unclosed quote counts as the end of input.
  while (pos_ < text_.size() && stops.find(text_[pos_]) == std::string_view::npos) {
    char q = text_[pos_];
    if (q == '"' || q == '\'') {
      std::size_t close = text_.find(q, pos_ + 1);
      if (close == std::string_view::npos) return false;
      pos_ = close;
    }
    ++pos_;
  }
  return pos_ < text_.size();
}

void Tokenizer::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

std::optional<std::string_view> Tokenizer::name() {
  std::size_t start = pos_;
  // On failure pos_ has not moved, so callers can use it as the position of the error.
  if (pos_ >= text_.size() || !is_name_start(text_[pos_])) return std::nullopt;
  while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
  return text_.substr(start, pos_ - start);
}

Result Tokenizer::next() {
  switch (where_) {
    case Where::Done: return std::nullopt;
    case Where::InsideTag: return in_tag();
    case Where::InsideDtd: return in_dtd();
    case Where::Prolog:
    case Where::Content: break;
  }
  // A normal end as far as this class can tell; elements still open at this point are noticed by
  // Document.
  if (pos_ >= text_.size()) {
    where_ = Where::Done;
    return std::nullopt;
  }
  if (text_[pos_] == '<') return markup();
  std::size_t start = pos_;
  std::size_t end = text_.find('<', pos_);
  if (end == std::string_view::npos) end = text_.size();
  pos_ = end;
  std::string_view text = text_.substr(start, end - start);
  // Before the root only white space may stand between markup, and it yields no token.
  if (where_ == Where::Prolog || !seen_root_) {
    for (char c : text) {
      if (!is_space(c)) return fail("text outside the root element", start);
    }
    // Goes one level deep at most, because pos_ is now at a "<" or at the end of the input.
    return next();
  }
  return token(Token::Kind::Text, start, {}, {}, text);
}

Result Tokenizer::markup() {
  const std::size_t start = pos_;
  if (starts_with("<?")) {
    pos_ += 2;
    auto target = name();
    if (!target) return fail("invalid processing instruction", start);
    std::size_t end = text_.find("?>", pos_);
    if (end == std::string_view::npos) return fail("unexpected end of input", text_.size());
    std::string_view content = text_.substr(pos_, end - pos_);
    pos_ = end + 2;
    if (*target == "xml") {
      // The declaration must be the very first thing: at byte 3 after a byte order mark, otherwise
      // at byte 0. Even a space in front makes it misplaced.
      if (start != (text_.starts_with("\xEF\xBB\xBF") ? 3u : 0u)) return fail("misplaced XML declaration", start);
      return token(Token::Kind::Declaration, start, {}, {}, content);
    }
    return token(Token::Kind::ProcessingInstruction, start, {}, *target, content);
  }
  if (starts_with("<!--")) {
    // The search starts after the opening four bytes, so the dashes of "<!-->" cannot serve as its
    // end too. For "<!-- c -->" at 0 the end is found at 7, and the body is the 3 bytes from 4.
    std::size_t end = text_.find("-->", pos_ + 4);
    if (end == std::string_view::npos) return fail("unexpected end of input", text_.size());
    std::string_view body = text_.substr(pos_ + 4, end - pos_ - 4);
    pos_ = end + 3;
    return token(Token::Kind::Comment, start, {}, {}, body);
  }
  if (starts_with("<![CDATA[")) {
    if (!seen_root_ || where_ != Where::Content) return fail("CDATA outside an element", start);
    std::size_t end = text_.find("]]>", pos_ + 9);
    if (end == std::string_view::npos) return fail("unexpected end of input", text_.size());
    std::string_view body = text_.substr(pos_ + 9, end - pos_ - 9);
    pos_ = end + 3;
    return token(Token::Kind::Cdata, start, {}, {}, body);
  }
  if (starts_with("<!DOCTYPE")) {
    if (seen_root_) return fail("misplaced document type", start);
    pos_ += 9;
    skip_space();
    auto n = name();
    if (!n) return fail("invalid document type name", pos_);
    // An external identifier is kept as text and never loaded.
    if (!skip_to_any("[>")) return fail("unexpected end of input", text_.size());
    if (text_[pos_] == '>') {
      ++pos_;
      return token(Token::Kind::EmptyDtd, start, {}, *n);
    }
    ++pos_;  // '['
    // From here next() goes to in_dtd until the closing "]>" has been read.
    where_ = Where::InsideDtd;
    return token(Token::Kind::DtdStart, start, {}, *n);
  }
  if (starts_with("</")) {
    pos_ += 2;
    auto n = name();
    if (!n) return fail("invalid end tag", start);
    skip_space();
    if (pos_ >= text_.size()) return fail("unexpected end of input", text_.size());
    if (text_[pos_] != '>') return fail("invalid end tag", pos_);
    ++pos_;
    auto [prefix, local] = split_name(*n);
    return token(Token::Kind::ElementEndClose, start, prefix, local);
  }
  // Unknown "<!" forms also arrive here and fail as an invalid element name, because "!" cannot
  // start one. The checks above must therefore come first.
  ++pos_;  // '<'
  auto n = name();
  if (!n) return fail("invalid element name", start + 1);
  seen_root_ = true;
  // The attributes are not read yet; each further call gives one of them, until ">" or "/>" ends
  // the tag.
  where_ = Where::InsideTag;
  auto [prefix, local] = split_name(*n);
  return token(Token::Kind::ElementStart, start, prefix, local);
}

Result Tokenizer::in_tag() {
  std::size_t before = pos_;
  skip_space();
  if (pos_ >= text_.size()) return fail("unexpected end of input", text_.size());
  std::size_t start = pos_;
  // Both tag ends are tested before the white space rule, since they may follow a name or a value
  // directly.
  if (text_[pos_] == '>') {
    ++pos_;
    where_ = Where::Content;
    return token(Token::Kind::ElementEndOpen, start);
  }
  if (starts_with("/>")) {
    pos_ += 2;
    where_ = Where::Content;
    return token(Token::Kind::ElementEndEmpty, start);
  }
  // Nothing was skipped, so two items touch: in <a x="1"y="2"/> the error is placed at the y.
  if (pos_ == before) return fail("expected white space before an attribute", pos_);
  auto n = name();
  if (!n) return fail("invalid attribute name", start);
  skip_space();
  if (pos_ >= text_.size() || text_[pos_] != '=') return fail("expected '=' after an attribute name", pos_);
  ++pos_;
  skip_space();
  if (pos_ >= text_.size()) return fail("unexpected end of input", text_.size());
  char q = text_[pos_];
  if (q != '"' && q != '\'') return fail("expected a quoted attribute value", pos_);
  // Only the same quote character closes the value, so the other kind may stand inside it.
  std::size_t close = text_.find(q, pos_ + 1);
  if (close == std::string_view::npos) return fail("unexpected end of input", text_.size());
  std::string_view value = text_.substr(pos_ + 1, close - pos_ - 1);
  // A raw "<" is refused here; written as &lt; it passes, as escapes are not resolved at this
  // level.
  if (value.find('<') != std::string_view::npos) return fail("'<' in an attribute value", pos_ + 1 + value.find('<'));
  pos_ = close + 1;
  auto [prefix, local] = split_name(*n);
  return token(Token::Kind::Attribute, start, prefix, local, value);
}

Result Tokenizer::in_dtd() {
  skip_space();
  if (pos_ >= text_.size()) return fail("unexpected end of input", text_.size());
  std::size_t start = pos_;
  if (text_[pos_] == ']') {
    ++pos_;
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '>') return fail("invalid end of the document type", pos_);
    ++pos_;
    // Back to the state before the root, where white space is dropped and other text is an error.
    where_ = Where::Prolog;
    return token(Token::Kind::DtdEnd, start);
  }
  // Has to come before the general "<!" case, whose skipping would take an apostrophe in a comment
  // for an opening quote and stop at the first ">".
  if (starts_with("<!--")) {
    std::size_t end = text_.find("-->", pos_ + 4);
    if (end == std::string_view::npos) return fail("unexpected end of input", text_.size());
    pos_ = end + 3;
    return in_dtd();
  }
  if (starts_with("<!ENTITY")) {
    pos_ += 8;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '%') {  // a parameter entity: skipped like any declaration
      ++pos_;
      skip_space();
    }
    auto n = name();
    if (!n) return fail("invalid entity name", pos_);
    skip_space();
    std::size_t def_start = pos_;
    if (!skip_to_any(">")) return fail("unexpected end of input", text_.size());
    // The raw text up to ">", quotes included: <!ENTITY boom "BOOM"> gives the name boom and the
    // definition "BOOM" with its quotes. It is reported but not used to replace references.
    std::string_view definition = text_.substr(def_start, pos_ - def_start);
    ++pos_;
    return token(Token::Kind::EntityDeclaration, start, {}, *n, definition);
  }
  if (starts_with("<!") || starts_with("<?")) {
    // Other markup declarations and processing instructions: passed over, never interpreted.
    if (!skip_to_any(">")) return fail("unexpected end of input", text_.size());
    ++pos_;
    return in_dtd();
  }
  return fail("invalid markup in the document type", start);
}

}  // namespace nxr_trelk_xml::tokenizer
