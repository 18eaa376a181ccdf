/*
 * Renders a DeserializeError as display text and as debug text, and finds its underlying cause.
 * Both renderings dispatch on the variant in kind_ and treat the optional offset apart from it, so
 * a kind's own text never carries the position. The cause comes only from the two kinds that hold
 * a shared error object.
 */
#include "nxr_trelk_json/deserialize/error.hpp"

#include "base/overload.hpp"
#include "base/utf8.hpp"

namespace nxr_trelk_json::deserialize::error {

namespace {
// Encodes the code point as UTF-8, so one outside ASCII becomes several bytes of the message.
std::string char_text(char32_t c) {
  std::string s;
  base::utf8::append(s, c);
  return s;
}
std::string char_debug(char32_t c) {
  std::string s = "'";
  base::append_escaped_debug(s, char_text(c), '\'');
  s += '\'';
  return s;
}
}  // namespace

std::string DeserializeError::message() const {
  std::string out;
  // Tests presence, not value: an error at offset 0 still gets the prefix.
  if (offset_) out = fmt::format("Error at offset {}: ", *offset_);
  // There is no catch-all handler, so a kind added to the variant fails to compile until it is
  // handled here and in fmt_debug. Every handler must return std::string, hence the explicit
  // conversions.
  out += std::visit(
      base::Overload{
          [](const Custom& k) { return "failed to parse JSON: " + k.message; },
          [](const ExpectedLiteral& k) { return "expected literal: " + k.literal; },
          [](const InvalidEscape& k) { return "invalid JSON escape: \\" + char_text(k.c); },
          [](const InvalidNumber&) { return std::string("invalid number"); },
          [](const InvalidUtf8&) { return std::string("invalid UTF-8 codepoint in JSON stream"); },
          [](const UnescapeFailed&) { return std::string("failed to unescape JSON string"); },
          [](const UnexpectedControlCharacter& k) {
            // Hex without padding: byte 10 gives 0xA, byte 31 gives 0x1F.
            return fmt::format("encountered unescaped control character in string: 0x{:X}", k.byte);
          },
          [](const UnexpectedEos&) { return std::string("unexpected end of stream"); },
          [](const UnexpectedToken& k) {
            return "unexpected token '" + char_text(k.c) + "'. Expected one of " + std::string(k.expected);
          },
      },
      kind_);
  return out;
}

// The returned pointer is borrowed from the shared error object, so it must not outlive the last
// DeserializeError copy holding that object.
const base::DynError* DeserializeError::source() const {
  if (const auto* c = std::get_if<Custom>(&kind_)) return c->source ? c->source->get() : nullptr;
  // Relies on a non-null pointer, which unescape_failed always supplies.
  if (const auto* u = std::get_if<UnescapeFailed>(&kind_)) return &u->error->as_dyn();
  return nullptr;
}

void DeserializeError::fmt_debug(base::DebugFormatter& f) const {
  std::string kind;
  // The kind is rendered into its own string first, with the caller's alternate flag passed on so
  // that nested parts follow the same layout.
  base::DebugFormatter kf(kind, f.alternate());
  std::visit(base::Overload{
                 [&](const Custom& k) {
                   auto s = kf.debug_struct("Custom");
                   s.field("message", k.message);
                   if (k.source) {
                     // The first dereference leaves the shared pointer, the second the box.
                     s.field_raw("source", "Some(" + base::debug_string(**k.source) + ")");
                   } else {
                     s.field("source", std::nullopt);
                   }
                   s.finish();
                 },
                 [&](const ExpectedLiteral& k) { kf.debug_tuple("ExpectedLiteral").field(k.literal).finish(); },
                 [&](const InvalidEscape& k) { kf.debug_tuple("InvalidEscape").field_raw(char_debug(k.c)).finish(); },
                 [&](const InvalidNumber&) { kf.write("InvalidNumber"); },
                 [&](const InvalidUtf8&) { kf.write("InvalidUtf8"); },
                 [&](const UnescapeFailed& k) { kf.debug_tuple("UnescapeFailed").field(**k.error).finish(); },
                 [&](const UnexpectedControlCharacter& k) {
                   kf.debug_tuple("UnexpectedControlCharacter").field(k.byte).finish();
                 },
                 [&](const UnexpectedEos&) { kf.write("UnexpectedEos"); },
                 [&](const UnexpectedToken& k) {
                   kf.debug_tuple("UnexpectedToken").field_raw(char_debug(k.c)).field(k.expected).finish();
                 },
             },
             kind_);
  auto s = f.debug_struct("DeserializeError");
  s.field_raw("kind", kind);
  if (offset_) {
    // offset_ is a plain number; wrapping it prints Some(Offset(3)) rather than Some(3).
    s.field("offset", std::optional<Offset>(Offset{*offset_}));
  } else {
    s.field("offset", std::nullopt);
  }
  s.finish();
}

}  // namespace nxr_trelk_json::deserialize::error
