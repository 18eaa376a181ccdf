#pragma once
// The XML reader: a document in memory walked element by element, with a depth count, scoped
// readers that stop at their element's end tag and skip what is left unread, and entity
// unescaping. Nothing but the five predefined entities and character references is ever
// expanded; document types are read over, never interpreted.
//
//   auto doc = Document::try_from(body);
//   auto root = KIV_TRY(doc->root_element());
//   while (auto child = root.next_tag()) {
//     if (child->start_el().matches("Code")) code = KIV_TRY(try_data(*child)).into_string();
//   }

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/cow_str.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_xml/tokenizer.hpp"

namespace nxr_trelk_xml::decode {

class XmlDecodeError {
 public:
  struct InvalidXml {
    tokenizer::SyntaxError error;
  };
  struct InvalidEscape {
    std::string esc;
  };
  struct Custom {
    std::string text;
  };
  struct Unhandled {
    std::shared_ptr<const base::BoxError> error;
  };
  using Kind = std::variant<InvalidXml, InvalidEscape, Custom, Unhandled>;

  static XmlDecodeError invalid_xml(tokenizer::SyntaxError e) { return XmlDecodeError(InvalidXml{std::move(e)}); }
  static XmlDecodeError invalid_escape(std::string esc) { return XmlDecodeError(InvalidEscape{std::move(esc)}); }
  static XmlDecodeError custom(std::string text) { return XmlDecodeError(Custom{std::move(text)}); }
  static XmlDecodeError unhandled(base::BoxError e) {
    return XmlDecodeError(Unhandled{std::make_shared<const base::BoxError>(std::move(e))});
  }

  const Kind& kind() const { return kind_; }
  // "XML parse error", "invalid XML escape: <esc>", "error parsing XML: <text>", "error parsing XML"
  std::string message() const;
  std::string to_string() const { return message(); }
  const base::DynError* source() const;
  // XmlDecodeError { kind: Custom("...") }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit XmlDecodeError(Kind kind);
  Kind kind_;
  std::shared_ptr<const base::BoxError> syntax_;  // the InvalidXml error as a link of a chain
};

struct Name {
  std::string_view prefix;  // empty when the name has none
  std::string_view local;

  // "p:l" compares both parts; "l" only the local part.
  bool matches(std::string_view text) const;
  bool operator==(const Name&) const = default;
  // Name { prefix: "", local: "a" }
  void fmt_debug(base::DebugFormatter& f) const;
};

struct Attr {
  Name name;
  base::CowStr value;  // unescaped
  void fmt_debug(base::DebugFormatter& f) const;
};

using Depth = std::size_t;

struct XmlToken {
  tokenizer::Token token;
  // XmlToken(ElementStart { prefix: "", local: "a" })
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("XmlToken").field(token).finish(); }
};

using TokenAndDepth = std::pair<XmlToken, Depth>;
using NextToken = std::optional<std::expected<TokenAndDepth, XmlDecodeError>>;

struct StartElReader;

class StartEl {
 public:
  StartEl() = default;
  StartEl(std::string_view local, std::string_view prefix, Depth depth) : name_{prefix, local}, depth_(depth) {}

  const Name& name() const { return name_; }
  std::string_view local() const { return name_.local; }
  std::string_view prefix() const { return name_.prefix; }
  const std::vector<Attr>& attributes() const { return attributes_; }
  // The unescaped value of the first attribute matching `name`.
  std::optional<std::string_view> attr(std::string_view name) const;
  bool closed() const { return closed_; }
  Depth depth() const { return depth_; }
  bool matches(std::string_view text) const { return name_.matches(text); }
  // True for this element's own end tag at its own depth.
  bool end_el(const tokenizer::Token& token, Depth depth) const;

  // StartEl { name: ..., attributes: [...], closed: false, depth: 0 }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  friend struct StartElReader;
  Name name_;
  std::vector<Attr> attributes_;
  bool closed_ = false;
  Depth depth_ = 0;
};

class ScopedDecoder;

class Document {
 public:
  explicit Document(std::string_view text) : tokenizer_(text) {}
  // The bytes must be UTF-8 (else Unhandled with the UTF-8 error).
  static std::expected<Document, XmlDecodeError> try_from(std::string_view bytes);

  // The next token with its depth, InvalidXml (after which only the end comes), or the end.
  // An end tag that closes nothing open, or another element than the innermost, is invalid XML.
  NextToken next();
  // The next element start below the current position, or none.
  std::optional<StartEl> next_start_element();
  // The first element as a scoped reader; "no root element" when there is none.
  std::expected<ScopedDecoder, XmlDecodeError> root_element();

 private:
  NextToken fail(XmlDecodeError e);
  tokenizer::Tokenizer tokenizer_;
  Depth depth_ = 0;
  std::vector<std::pair<std::string_view, std::string_view>> open_;  // (prefix, local) of open elements
  bool closing_self_ = false;  // the current start tag ended in "/>"
  bool done_ = false;
};

// A reader limited to one element. Destroying it reads and drops whatever of its element is
// left, so the parent's next_tag continues after the element. Move-only; only the innermost
// scope may read at any time.
class ScopedDecoder {
 public:
  ScopedDecoder(Document& doc, StartEl start_el) : doc_(&doc), start_el_(std::move(start_el)) {}
  ScopedDecoder(ScopedDecoder&& o) noexcept
      : doc_(std::exchange(o.doc_, nullptr)), start_el_(std::move(o.start_el_)), finished_(o.finished_) {}
  ScopedDecoder& operator=(ScopedDecoder&&) = delete;
  ScopedDecoder(const ScopedDecoder&) = delete;
  ~ScopedDecoder();

  const StartEl& start_el() const { return start_el_; }
  // The next token inside the element, or the end of the element.
  NextToken next();
  // The next child (or deeper) element start inside the element, as its own scope.
  std::optional<ScopedDecoder> next_tag();

 private:
  Document* doc_;
  StartEl start_el_;
  bool finished_ = false;
};

// The text content of the element: the first text token unescaped, "" when there is none.
std::expected<base::CowStr, XmlDecodeError> try_data(ScopedDecoder& decoder);

}  // namespace nxr_trelk_xml::decode

BASE_FMT_DISPLAY(nxr_trelk_xml::decode::XmlDecodeError);
