/*
 * Turns the tokenizer's flat stream into a tree walk over one text in memory. Document::next draws
 * a token, attaches a depth and checks each end tag against the starts kept in open_; after an
 * error it gives nothing but the end. StartElReader gathers a start tag with its attributes from a
 * Document or a ScopedDecoder, and next_tag wraps the result in a nested scope. The scopes share
 * one Document and its position, so a child has to be destroyed before its parent reads on.
 */
#include "nxr_trelk_xml/decode.hpp"

#include "base/overload.hpp"
#include "base/utf8.hpp"
#include "nxr_trelk_xml/unescape.hpp"

namespace nxr_trelk_xml::decode {

using tokenizer::Token;

// Reads an element start from a document or a scope: its name and depth, its attributes
// (unescaped; a bad escape gives no element at all), up to the ">" or "/>" that ends it.
struct StartElReader {
  template <class Source>
  static std::optional<StartEl> read(Source& source) {
    StartEl el;
    for (;;) {
      NextToken t = source.next();
      if (!t) return std::nullopt;
      if (!*t) continue;  // errors are passed over; the source then ends
      const Token& token = (*t)->first.token;
      switch (token.kind) {
        case Token::Kind::ElementStart:
          el.name_ = Name{token.prefix, token.local};
          // Taken from the start token because end_el later compares it with the depth of the end
          // tag; an attribute of the same element already reports one more.
          el.depth_ = (*t)->second;
          break;
        case Token::Kind::Attribute: {
          auto value = unescape::unescape(token.value);
          if (!value) return std::nullopt;
          el.attributes_.push_back(Attr{Name{token.prefix, token.local}, std::move(*value)});
          break;
        }
        case Token::Kind::ElementEndOpen: return el;
        case Token::Kind::ElementEndEmpty:
          el.closed_ = true;
          return el;
        default: break;
      }
    }
  }
};

XmlDecodeError::XmlDecodeError(Kind kind) : kind_(std::move(kind)) {
  // A second, boxed copy of the syntax error, so that source() can hand out a pointer that stays
  // valid as long as this error or a copy of it lives.
  if (const auto* x = std::get_if<InvalidXml>(&kind_)) syntax_ = std::make_shared<const base::BoxError>(x->error);
}

std::string XmlDecodeError::message() const {
  return std::visit(base::Overload{
                        [](const InvalidXml&) { return std::string("XML parse error"); },
                        [](const InvalidEscape& k) { return "invalid XML escape: " + k.esc; },
                        [](const Custom& k) { return "error parsing XML: " + k.text; },
                        [](const Unhandled&) { return std::string("error parsing XML"); },
                    },
                    kind_);
}

const base::DynError* XmlDecodeError::source() const {
  if (syntax_) return syntax_->get();
  if (const auto* u = std::get_if<Unhandled>(&kind_)) return u->error->get();
  return nullptr;
}

void XmlDecodeError::fmt_debug(base::DebugFormatter& f) const {
  // The kind is rendered into its own string first, in the same plain or alternate style, and then
  // inserted raw; an ordinary string field would come out quoted.
  std::string kind;
  base::DebugFormatter kf(kind, f.alternate());
  std::visit(base::Overload{
                 [&](const InvalidXml& k) { kf.debug_tuple("InvalidXml").field(k.error).finish(); },
                 [&](const InvalidEscape& k) { kf.debug_struct("InvalidEscape").field("esc", k.esc).finish(); },
                 [&](const Custom& k) { kf.debug_tuple("Custom").field(k.text).finish(); },
                 [&](const Unhandled& k) { kf.debug_tuple("Unhandled").field(**k.error).finish(); },
             },
             kind_);
  f.debug_struct("XmlDecodeError").field_raw("kind", kind).finish();
}

bool Name::matches(std::string_view text) const {
  auto colon = text.find(':');
  // Without a colon the prefix is ignored: "Code" matches both <Code> and <ns:Code>, while
  // "ns:Code" does not match a plain <Code>.
  if (colon == std::string_view::npos) return text == local;
  return text.substr(0, colon) == prefix && text.substr(colon + 1) == local;
}

void Name::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Name").field("prefix", prefix).field("local", local).finish();
}

void Attr::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Attr").field("name", name).field("value", value).finish();
}

std::optional<std::string_view> StartEl::attr(std::string_view name) const {
  for (const auto& a : attributes_) {
    // With a repeated attribute the first in document order wins. The view may point into this
    // StartEl, so it must not outlive it.
    if (a.name.matches(name)) return a.value.view();
  }
  return std::nullopt;
}

bool StartEl::end_el(const Token& token, Depth depth) const {
  // The depth tells nested elements of one name apart: in <a><a></a></a> the inner end tag carries
  // 1 and the outer 0, so the outer scope does not stop at the inner tag.
  return token.kind == Token::Kind::ElementEndClose && depth == depth_ && token.prefix == name_.prefix &&
         token.local == name_.local;
}

void StartEl::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("StartEl")
      .field("name", name_)
      .field("attributes", attributes_)
      .field("closed", closed_)
      .field("depth", depth_)
      .finish();
}

std::expected<Document, XmlDecodeError> Document::try_from(std::string_view bytes) {
  // The whole input is checked before a token is read. The Document keeps views into the bytes, so
  // the caller must keep them alive and unchanged while the Document, or a name taken from it, is
  // in use.
  if (auto valid = base::utf8::validate(bytes); !valid) {
    return std::unexpected(XmlDecodeError::unhandled(base::BoxError(valid.error())));
  }
  return Document(bytes);
}

NextToken Document::fail(XmlDecodeError e) {
  done_ = true;
  return NextToken(std::unexpected(std::move(e)));
}

NextToken Document::next() {
  if (done_) return std::nullopt;
  auto t = tokenizer_.next();
  if (!t) {
    // A body cut off inside an element is not a complete document.
    if (!open_.empty()) {
      return fail(XmlDecodeError::invalid_xml(tokenizer::SyntaxError(
          fmt::format("unexpected end of input inside element `{}`", open_.back().second), tokenizer_.input_length())));
    }
    done_ = true;
    return std::nullopt;
  }
  if (!*t) return fail(XmlDecodeError::invalid_xml(std::move(t->error())));
  Token token = **t;
  // A start tag reports the depth before it is entered, and both kinds of end report the depth
  // after leaving, so the two agree. Tokens in between report one more. For <a x="1"></a> that
  // gives start 0, attribute 1, ">" 1, end tag 0.
  Depth depth = depth_;
  switch (token.kind) {
    case Token::Kind::ElementStart:
      open_.emplace_back(token.prefix, token.local);
      ++depth_;
      break;
    case Token::Kind::ElementEndEmpty:
      // No check for an empty stack is needed: the tokenizer gives "/>" only inside a start tag,
      // whose name was pushed just before. open_.size() and depth_ stay equal throughout.
      open_.pop_back();
      depth = --depth_;
      break;
    case Token::Kind::ElementEndClose:
      // Never below zero: a stray or mismatched end tag is invalid XML.
      if (open_.empty()) {
        return fail(XmlDecodeError::invalid_xml(tokenizer::SyntaxError("end tag without a start tag", token.position)));
      }
      if (open_.back() != std::pair(token.prefix, token.local)) {
        return fail(XmlDecodeError::invalid_xml(tokenizer::SyntaxError("mismatched end tag", token.position)));
      }
      open_.pop_back();
      depth = --depth_;
      break;
    default: break;
  }
  return NextToken(TokenAndDepth{XmlToken{token}, depth});
}

std::optional<StartEl> Document::next_start_element() { return StartElReader::read(*this); }

std::expected<ScopedDecoder, XmlDecodeError> Document::root_element() {
  // The reader passes over errors, so a document that breaks before its first start tag is
  // complete also ends up as "no root element".
  auto el = next_start_element();
  if (!el) return std::unexpected(XmlDecodeError::custom("no root element"));
  // The scope keeps a pointer to this Document, which therefore must neither move nor be destroyed
  // while the scope exists.
  return ScopedDecoder(*this, std::move(*el));
}

ScopedDecoder::~ScopedDecoder() {
  // A null doc_ marks a moved-from scope, whose duty to read on went to the new one. A self-closed
  // element has nothing left to read.
  if (doc_ == nullptr || start_el_.closed()) return;
  while (!finished_) {
    NextToken t = next();
    if (!t || !*t) finished_ = true;  // the end, or an error (dropped; the document then ends)
  }
}

NextToken ScopedDecoder::next() {
  // The "/>" was already consumed with the start tag, so the next token in the document belongs to
  // the parent and must not be taken here.
  if (start_el_.closed()) finished_ = true;
  if (finished_) return std::nullopt;
  NextToken t = doc_->next();
  if (!t || !*t) return t;
  if (start_el_.end_el((*t)->first.token, (*t)->second)) {
    finished_ = true;
    return std::nullopt;
  }
  return t;
}

std::optional<ScopedDecoder> ScopedDecoder::next_tag() {
  auto el = StartElReader::read(*this);
  if (!el) return std::nullopt;
  return ScopedDecoder(*doc_, std::move(*el));
}

std::expected<base::CowStr, XmlDecodeError> try_data(ScopedDecoder& decoder) {
  for (;;) {
    NextToken t = decoder.next();
    if (!t) return base::CowStr();
    if (!*t) return std::unexpected(std::move(t->error()));
    const Token& token = (*t)->first.token;
    switch (token.kind) {
      case Token::Kind::ElementStart:
        return std::unexpected(
            XmlDecodeError::custom("looking for a data element, found: " + base::debug_string((*t)->first)));
      // Returns at once, so what follows the text is not examined: <a>x</b> gives "x", and the
      // mismatched tag shows up only when reading continues.
      case Token::Kind::Text: return unescape::unescape(token.value);
      default: break;
    }
  }
}

}  // namespace nxr_trelk_xml::decode
