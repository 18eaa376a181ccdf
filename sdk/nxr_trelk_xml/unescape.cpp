/*
 * Replaces the references in a piece of XML text with the characters they stand for, in one pass
 * from left to right. Text without "&" comes back as a borrowed view, so the caller's buffer must
 * outlive the result; otherwise a new string is built and owned by the result. The first bad
 * reference ends the work with an error and the partial output is dropped.
 */
#include "nxr_trelk_xml/unescape.hpp"

#include <charconv>

#include "base/utf8.hpp"

namespace nxr_trelk_xml::unescape {

using decode::XmlDecodeError;

namespace {

// The digits of a character reference: an optional "+", then digits of `base`, no overflow.
std::optional<std::uint32_t> parse_number(std::string_view digits, int base) {
  std::string_view d = digits;
  // from_chars takes no leading "+", so one is removed here; a second one still fails, as does a
  // "-", because the target is unsigned.
  if (!d.empty() && d[0] == '+') d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v, base);
  // Stopping before the end means a stray character, as in "12x", and is refused like an overflow.
  if (ec != std::errc() || p != d.data() + d.size()) return std::nullopt;
  return v;
}

}  // namespace

std::expected<base::CowStr, XmlDecodeError> unescape(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return base::CowStr::borrowed(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, amp));
  std::string_view rest = text.substr(amp + 1);
  for (;;) {
    // The search for ";" ends at the next "&", so "&lt &gt;" is reported as unterminated instead
    // of yielding an entity named "lt &gt".
    std::size_t next_amp = rest.find('&');
    std::string_view section = rest.substr(0, next_amp);
    std::size_t semi = section.find(';');
    if (semi == std::string_view::npos) return std::unexpected(XmlDecodeError::invalid_escape("unterminated pattern"));
    std::string_view entity = section.substr(0, semi);
    if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "amp") {
      out += '&';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity.starts_with('#')) {
      // Just a lowercase "x" selects base 16; "&#X41;" is read as decimal and fails on the "X".
      bool hex = entity.size() > 1 && entity[1] == 'x';
      std::string_view digits = entity.substr(hex ? 2 : 1);
      int base = hex ? 16 : 10;
      auto v = parse_number(digits, base);
      if (!v) {
        return std::unexpected(
            XmlDecodeError::invalid_escape(fmt::format("expected numeric escape in base {}; got: {}", base, digits)));
      }
      // Surrogates and values above 0x10FFFF are not Unicode scalar values and have no valid UTF-8
      // form.
      if (*v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) {
        return std::unexpected(XmlDecodeError::invalid_escape(fmt::format("invalid char code: {}", *v)));
      }
      base::utf8::append(out, static_cast<char32_t>(*v));
    } else {
      return std::unexpected(XmlDecodeError::invalid_escape(std::string(entity)));
    }
    // Output is not scanned again: "&amp;lt;" gives "&lt;", not "<".
    out.append(section.substr(semi + 1));
    // Must come before the substr below: npos + 1 wraps to 0, and the same section would be
    // processed forever.
    if (next_amp == std::string_view::npos) break;
    rest = rest.substr(next_amp + 1);
  }
  return base::CowStr::owned(std::move(out));
}

}  // namespace nxr_trelk_xml::unescape
