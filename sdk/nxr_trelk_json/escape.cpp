#include "nxr_trelk_json/escape.hpp"

#include <cstring>

#include "base/overload.hpp"
#include "base/utf8.hpp"

namespace nxr_trelk_json::escape {

namespace {

// The parameter is unsigned because a signed char would make UTF-8 bytes from 0x80 up negative,
// and they would pass as controls below 0x20.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The first byte that must be escaped, or text.size().
std::size_t first_to_escape(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::size_t i = 0;
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    // memcpy reads the word at any alignment; a pointer cast would not be valid here.
    std::memcpy(&v, p + i, 8);
    // XOR turns each byte equal to the quote into zero, so the search for a character becomes a
    // search for a zero byte.
    std::uint64_t quote = v ^ (kOnes * '"');
    std::uint64_t slash = v ^ (kOnes * '\\');
    // Subtracting 1 from a zero byte sets its high bit, and the mask with the complement drops
    // bytes whose high bit was already set. The last term does the same for values below 0x20:
    // 0x1F - 0x20 gives 0xFF, while 0x20 gives 0. A borrow can mark a neighbouring byte wrongly,
    // but only in a word that also has a real hit.
    std::uint64_t hit = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((v - kOnes * 0x20) & ~v);
    if (hit & kHigh) break;
  }
  // Finds the exact byte inside the word that stopped the loop above, whatever the byte order, and
  // also covers a tail shorter than eight bytes.
  for (; i < n; ++i) {
    if (needs_escape(static_cast<unsigned char>(p[i]))) return i;
  }
  return n;
}

constexpr bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that passed is_hex. Setting bit 0x20 folds upper case to lower, so 'E'
// and 'e' both give 14.
constexpr unsigned hex_value(char c) {
  return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// One \uXXXX unit from `rest`, which starts at a backslash.
std::expected<std::uint16_t, EscapeError> read_codepoint(std::string_view rest) {
  if (rest.size() < 6) return std::unexpected(EscapeError(EscapeError::UnexpectedEndOfString{}));
  if (rest[0] != '\\' || rest[1] != 'u') {
    return std::unexpected(EscapeError(EscapeError::ExpectedSurrogatePair{base::utf8::lossy(rest.substr(0, 6))}));
  }
  std::string_view digits = rest.substr(2, 4);
  // Four bytes may cut a multi-byte character in two; the check keeps such pieces out of the error
  // text below.
  if (!base::utf8::is_valid(digits)) return std::unexpected(EscapeError(EscapeError::InvalidUtf8{}));
  unsigned v = 0;
  for (char c : digits) {
    if (!is_hex(c)) return std::unexpected(EscapeError(EscapeError::InvalidUnicodeEscape{std::string(digits)}));
    v = v * 16 + hex_value(c);
  }
  return static_cast<std::uint16_t>(v);
}

// The top six bits identify the half: 0xD800 to 0xDBFF is high, 0xDC00 to 0xDFFF is low.
bool is_utf16_high_surrogate(std::uint16_t u) { return (u & 0xFC00) == 0xD800; }
bool is_utf16_low_surrogate(std::uint16_t u) { return (u & 0xFC00) == 0xDC00; }

// Reads the escape at the start of `rest` (a backslash and "u"), appends the character and
// returns the number of bytes it took.
std::expected<std::size_t, EscapeError> read_unicode_escapes(std::string_view rest, std::string& out) {
  auto high = read_codepoint(rest);
  if (!high) return std::unexpected(std::move(high).error());
  if (is_utf16_high_surrogate(*high)) {
    // The first read proved that six bytes exist, so this substr cannot be out of range; it may be
    // empty, which reports the end of the string.
    auto low = read_codepoint(rest.substr(6));
    if (!low) return std::unexpected(std::move(low).error());
    if (!is_utf16_low_surrogate(*low)) return std::unexpected(EscapeError(EscapeError::InvalidSurrogatePair{*high, *low}));
    // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 is 0xF600, plus
    // 0x10000 is U+1F600.
    char32_t cp = 0x10000 + (static_cast<char32_t>(*high - 0xD800) << 10) + (*low - 0xDC00);
    base::utf8::append(out, cp);
    return 12;
  }
  // A low half with no high half before it is not a character and has no valid UTF-8 form.
  if (is_utf16_low_surrogate(*high)) {
    return std::unexpected(EscapeError(EscapeError::InvalidUnicodeEscape{std::string(rest.substr(2, 4))}));
  }
  base::utf8::append(out, *high);
  return 6;
}

std::string char_text(char32_t c) {
  std::string s;
  base::utf8::append(s, c);
  return s;
}

}  // namespace

std::string EscapeError::message() const {
  return std::visit(base::Overload{
                        [](const ExpectedSurrogatePair& k) {
                          return "expected a UTF-16 surrogate pair, but got " + k.got + " as the low word";
                        },
                        [](const InvalidEscapeCharacter& k) { return "invalid JSON escape: \\" + char_text(k.c); },
                        [](const InvalidSurrogatePair& k) {
                          return fmt::format("invalid surrogate pair: \\u{:04X}\\u{:04X}", k.high, k.low);
                        },
                        [](const InvalidUnicodeEscape& k) { return "invalid JSON Unicode escape: \\u" + k.escape; },
                        [](const InvalidUtf8&) { return std::string("invalid UTF-8 codepoint in JSON string"); },
                        [](const UnexpectedEndOfString&) { return std::string("unexpected end of string"); },
                    },
                    kind_);
}

void EscapeError::fmt_debug(base::DebugFormatter& f) const {
  // The variant is rendered to its own string first, with the same alternate setting, and then
  // added raw so that it is not quoted again.
  std::string kind;
  base::DebugFormatter kf(kind, f.alternate());
  std::visit(base::Overload{
                 [&](const ExpectedSurrogatePair& k) { kf.debug_tuple("ExpectedSurrogatePair").field(k.got).finish(); },
                 [&](const InvalidEscapeCharacter& k) {
                   std::string quoted = "'";
                   base::append_escaped_debug(quoted, char_text(k.c), '\'');
                   quoted += '\'';
                   kf.debug_tuple("InvalidEscapeCharacter").field_raw(quoted).finish();
                 },
                 [&](const InvalidSurrogatePair& k) {
                   kf.debug_tuple("InvalidSurrogatePair").field(k.high).field(k.low).finish();
                 },
                 [&](const InvalidUnicodeEscape& k) { kf.debug_tuple("InvalidUnicodeEscape").field(k.escape).finish(); },
                 [&](const InvalidUtf8&) { kf.write("InvalidUtf8"); },
                 [&](const UnexpectedEndOfString&) { kf.write("UnexpectedEndOfString"); },
             },
             kind_);
  f.debug_struct("EscapeError").field_raw("kind", kind).finish();
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t start = 0;
  while (start < text.size()) {
    // The scan returns the length of the remainder when it finds nothing, so `at` then equals
    // text.size() and the loop ends after the copy.
    std::size_t at = start + first_to_escape(text.substr(start));
    out.append(text.data() + start, at - start);
    if (at == text.size()) break;
    auto c = static_cast<unsigned char>(text[at]);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, 6);
      }
    }
    start = at + 1;
  }
}

base::CowStr escape_string(std::string_view text) {
  std::size_t first = first_to_escape(text);
  if (first == text.size()) return base::CowStr::borrowed(text);
  std::string out;
  out.reserve(text.size() + 1);
  out.append(text.data(), first);
  append_escaped(out, text.substr(first));
  return base::CowStr::owned(std::move(out));
}

std::expected<base::CowStr, EscapeError> unescape_string(std::string_view text) {
  std::size_t first = text.find('\\');
  if (first == std::string_view::npos) return base::CowStr::borrowed(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.data(), first);
  std::size_t i = first;
  while (i < text.size()) {
    char c = text[i];
    if (c != '\\') {
      std::size_t next = text.find('\\', i);
      if (next == std::string_view::npos) next = text.size();
      out.append(text.data() + i, next - i);
      i = next;
      continue;
    }
    if (i + 1 >= text.size()) return std::unexpected(EscapeError(EscapeError::UnexpectedEndOfString{}));
    char e = text[i + 1];
    switch (e) {
      case '"': case '/': case '\\': out += e; i += 2; break;
      case 'b': out += '\b'; i += 2; break;
      case 'f': out += '\f'; i += 2; break;
      case 'n': out += '\n'; i += 2; break;
      case 'r': out += '\r'; i += 2; break;
      case 't': out += '\t'; i += 2; break;
      case 'u': {
        auto used = read_unicode_escapes(text.substr(i), out);
        if (!used) return std::unexpected(std::move(used).error());
        // Six for a single unit, twelve for a surrogate pair.
        i += *used;
        break;
      }
      default:
        // The cast through unsigned char keeps a byte such as 0xFF at 255 instead of
        // sign-extending it to a huge code point.
        return std::unexpected(
            EscapeError(EscapeError::InvalidEscapeCharacter{static_cast<char32_t>(static_cast<unsigned char>(e))}));
    }
  }
  return base::CowStr::owned(std::move(out));
}

}  // namespace nxr_trelk_json::escape
