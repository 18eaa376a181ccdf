/*
 * Parses URLs into their components and writes them back as text. Url::parse runs a state machine
 * that walks the cleaned input, gathers characters in a buffer and stores each part when its end
 * is reached, percent-encoded where needed. Hosts take a path of their own: brackets mean IPv6, a
 * non-special scheme keeps an opaque host, and other hosts are decoded, turned into ASCII and read
 * as IPv4 when the last label looks numeric. Because the stored parts are already encoded, href()
 * just joins them, and with_path() builds such a text and parses it again.
 */
#include "base/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/hex.hpp"

namespace base {

std::string UrlError::message() const {
  switch (kind_) {
    case Kind::EmptyHost: return "empty host";
    case Kind::IdnaError: return "invalid international domain name";
    case Kind::InvalidPort: return "invalid port number";
    case Kind::InvalidIpv4Address: return "invalid IPv4 address";
    case Kind::InvalidIpv6Address: return "invalid IPv6 address";
    case Kind::InvalidDomainCharacter: return "invalid domain character";
    case Kind::RelativeUrlWithoutBase: return "relative URL without a base";
    case Kind::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
    case Kind::Overflow: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

void UrlError::fmt_debug(DebugFormatter& f) const {
  // Indexed by the numeric value of the kind, so the names must stay in the order of the
  // enumerators, and a new kind needs its entry at the same position.
  static constexpr std::string_view kNames[] = {"EmptyHost",
                                                "IdnaError",
                                                "InvalidPort",
                                                "InvalidIpv4Address",
                                                "InvalidIpv6Address",
                                                "InvalidDomainCharacter",
                                                "RelativeUrlWithoutBase",
                                                "RelativeUrlWithCannotBeABaseBase",
                                                "Overflow"};
  f.write(kNames[static_cast<int>(kind_)]);
}

// The parser drops a port equal to this one. "file" is special too but has no entry, and origin()
// relies on that to tell it from the other special schemes.
std::optional<uint16_t> url_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace {

// For these schemes the parser treats a backslash like a slash and reads the host as a domain or
// an IP address, not as opaque text. Except for "file", their host must not be empty.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Percent-encode sets, as predicates over one byte (bytes >= 0x80 are always encoded).
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so text that is already encoded passes through as it is: "a%20b"
// does not become "a%2520b". This is what lets stored components be parsed a second time.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|';
  }
  return false;
}

// Works on single bytes, so a UTF-8 character of two bytes gives two escapes: "é" becomes
// "%C3%A9". It appends to `out` without clearing it, and the parser uses this to build a component
// over many calls.
void percent_encode_into(std::string& out, std::string_view s, EncodeSet set) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
}

// Accepts "C:" and also "C|", the older spelling that the Path state rewrites to "C:". With
// normalized_only just the rewritten form counts, which suits segments already stored in a path.
bool is_windows_drive_letter(std::string_view s, bool normalized_only = false) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// Looks at the start of the remaining input, where the drive letter must be a whole segment:
// "C|/x" and "C|" match, "C|x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_ascii_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}

// The plain form is the only one of two characters; the others spell one or both dots as "%2e" in
// either case, so they are compared in lower case.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string lower;
  for (char c : s) lower += ascii_lower(c);
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// --- hosts -----------------------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view input) {
  // Pieces never written stay zero, which is just what "::" stands for. The pieces after it are
  // first stored right behind it and moved to the end when their number is known.
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  // Index of the first piece after "::"; empty until one is seen.
  std::optional<int> compress;
  std::size_t p = 0;
  // Reading past the end gives -1, so the code can look ahead without checking the length first.
  auto c = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  if (c(p) == ':') {
    // An address may start with "::" but not with a single colon.
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c(p) != -1) {
    // Guards the array: a ninth piece is refused before anything is written.
    if (piece_index == 8) return std::nullopt;
    if (c(p) == ':') {
      // A second "::" would leave it open how many zeros each one stands for.
      if (compress) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // At most four hex digits are read, so the value fits the 16-bit piece.
    int value = 0;
    int length = 0;
    while (length < 4 && c(p) != -1 && is_ascii_hex(static_cast<char>(c(p)))) {
      value = value * 0x10 + hex_digit_value(static_cast<char>(c(p)));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      // The four decimal numbers fill two pieces, so at least two must be free.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (c(p) == -1 || !is_ascii_digit(static_cast<char>(c(p)))) return std::nullopt;
        while (c(p) != -1 && is_ascii_digit(static_cast<char>(c(p)))) {
          int number = c(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // The number so far is 0 and another digit follows: "0" is accepted, "01" is not.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share one piece, the first in the high byte: for "1.2" the piece is first 1,
        // then 1 * 0x100 + 2 = 0x0102. The index therefore moves on only after the second and the
        // fourth number.
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (c(p) == ':') {
      ++p;
      // A single colon must be followed by another piece, so "1:2:" fails.
      if (c(p) == -1) return std::nullopt;
    } else if (c(p) != -1) {
      // A fifth hex digit ends up here too: "12345" stops after four digits with the '5' unread.
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces behind "::" to the end, last one first. For "1::2:3" compress is 2 and
    // piece_index 4, so there are two swaps: piece 3 goes to 7 and piece 2 goes to 6, and the
    // zeros they change places with fill the gap.
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces have to be written out.
    return std::nullopt;
  }
  // Serialise, compressing the first longest run of two or more zero pieces.
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len && j - i > 1) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the zero run that "::" already covers; the first non-zero piece ends the
    // skipping, so later zeros are printed.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // After an earlier piece its own ':' is already in place and one more completes the pair:
      // "1::2" is built from "1:", ":" and "2". At the very start both colons are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Parses one IPv4 number ("0x1f", "017", "12"); nullopt when it is not a number.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is not a number, so "1..2" is refused as an IPv4 address.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Just "0x" with no digits gets here with nothing left, and it counts as zero. A lone "0" was
  // too short for both prefix checks and is read as decimal.
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char ch : s) {
    int d;
    if (radix == 16 && is_ascii_hex(ch)) {
      d = hex_digit_value(ch);
    } else if (radix == 10 && is_ascii_digit(ch)) {
      d = ch - '0';
    } else if (radix == 8 && ch >= '0' && ch <= '7') {
      d = ch - '0';
    } else {
      return std::nullopt;
    }
    v = v * radix + d;
    // The cap lies above 2^32, the largest limit parse_ipv4 compares with, and the next
    // multiplication by 16 still fits in 64 bits.
    if (v > 0xFFFFFFFFFFULL) v = 0xFFFFFFFFFFULL;  // saturate: only "too big" matters
  }
  return v;
}

// Keeps empty parts, so "a..b" gives three and an empty text gives one; callers can use back()
// without a check. The parts are views into `s` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  parts.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), '.')) + 1);
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);  // one empty last label does not count
  auto dot = s.rfind('.');
  auto last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four numbers, each decimal, octal or hex, and returns the usual dotted form. The
// last number fills all the bytes that the earlier ones leave over.
std::expected<std::string, UrlError> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  // One trailing dot is allowed, as in "1.2.3.4.". This comes before the count, so that the empty
  // part is not taken for a fifth number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError(UrlError::Kind::InvalidIpv4Address));
  struct Numbers {
    std::array<uint64_t, 4> n{};
    std::size_t count = 0;
    std::size_t size() const { return count; }
    uint64_t operator[](std::size_t i) const { return n[i]; }
    uint64_t back() const { return n[count - 1]; }
  } numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(UrlError(UrlError::Kind::InvalidIpv4Address));
    numbers.n[numbers.count++] = *n;
  }
  // Each number but the last stands for exactly one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError(UrlError::Kind::InvalidIpv4Address));
  }
  // The last number covers 5 - count bytes. With four numbers it must be below 256, with two below
  // 256^3, and a single one below 256^4.
  uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::unexpected(UrlError(UrlError::Kind::InvalidIpv4Address));
  uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    uint64_t mul = 1;
    for (std::size_t k = 0; k < 3 - i; ++k) mul *= 256;
    ipv4 += numbers[i] * mul;
  }
  char text[16];  // "255.255.255.255"
  char* end = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    end = std::to_chars(end, text + sizeof text, (ipv4 >> shift) & 0xFF).ptr;
    if (shift > 0) *end++ = '.';
  }
  return std::string(text, end);
}

// Punycode (RFC 3492) of one label given as code points.
std::string punycode_encode(const std::vector<uint32_t>& input) {
  constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  // Sets the bias for the next delta from the size of the last one, so that deltas of a similar
  // size take few digits. The first delta is damped much more than the later ones.
  auto adapt = [&](uint32_t delta, uint32_t numpoints, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / numpoints;
    uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  std::string out;
  // The ASCII characters go first, in their order, followed by a '-' if there are any. What comes
  // after says where the other characters are to be inserted.
  for (uint32_t cp : input) {
    if (cp < 0x80) out += static_cast<char>(cp);
  }
  uint32_t h = static_cast<uint32_t>(out.size());
  // Stays at the number of ASCII characters while h counts all characters handled so far; the two
  // are equal only for the first encoded one.
  uint32_t b = h;
  if (b > 0) out += '-';
  uint32_t n = 0x80, delta = 0, bias = 72;
  // Each round handles one code point value, the smallest not yet handled, at every place where it
  // occurs.
  while (h < input.size()) {
    uint32_t m = 0xFFFFFFFF;
    for (uint32_t cp : input) {
      if (cp >= n && cp < m) m = cp;
    }
    // Each code point value that is passed over counts once for every possible insert position,
    // and there are h + 1 of them.
    delta += (m - n) * (h + 1);
    n = m;
    for (uint32_t cp : input) {
      if (cp < n) ++delta;
      if (cp == n) {
        // Writes delta in digits of varying base. For "bücher" delta is 124 * 6 = 744, plus 1 for
        // the "b" before the "ü", so q is 745. The digits are 10, 21 and 0, written "kva", and the
        // label becomes "bcher-kva".
        uint32_t q = delta;
        for (uint32_t k = base;; k += base) {
          uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
          if (q < t) break;
          out += digit(t + (q - t) % (base - t));
          q = (q - t) / (base - t);
        }
        out += digit(q);
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

// Decodes UTF-8 and gives up with nullopt on a byte that cannot start a sequence, on a sequence
// cut off by the end of the text and on a missing continuation byte. The caller reports that as an
// IdnaError.
std::optional<std::vector<uint32_t>> utf8_code_points(std::string_view s) {
  std::vector<uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    // Checked before the continuation bytes are read, so the loop below stays inside the text.
    if (len == 0 || i + len > s.size()) return std::nullopt;
    uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Domain to ASCII without the Unicode mapping table: ASCII is lower-cased, a label with other
// characters is lower-cased where it is Latin and Punycode-encoded.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  std::string out;
  // All ASCII (the usual host): every label is lower-cased as it stands, dots and all.
  if (std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.resize(domain.size());
    std::transform(domain.begin(), domain.end(), out.begin(), ascii_lower);
    if (out.empty()) return std::unexpected(UrlError(UrlError::Kind::EmptyHost));
    return out;
  }
  for (auto label : split_dots(domain)) {
    bool ascii = std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string piece;
    if (ascii) {
      for (char c : label) piece += ascii_lower(c);
    } else {
      auto cps = utf8_code_points(label);
      if (!cps) return std::unexpected(UrlError(UrlError::Kind::IdnaError));
      for (auto& cp : *cps) {
        // Between 0xC0 and 0xDE a capital and its small letter are 0x20 apart: 0xDC, "Ü", becomes
        // 0xFC, "ü". 0xD7 is the multiplication sign and has no small form.
        if (cp < 0x80) {
          cp = static_cast<unsigned char>(ascii_lower(static_cast<char>(cp)));
        } else if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) {
          cp += 0x20;  // Latin-1 capitals
        }
      }
      piece = "xn--" + punycode_encode(*cps);
    }
    out += piece;
    out += '.';
  }
  // Removes the dot added after the last label. A domain that ended in a dot has an empty last
  // label, so its own dot is kept.
  out.pop_back();
  if (out.empty()) return std::unexpected(UrlError(UrlError::Kind::EmptyHost));
  return out;
}

bool is_forbidden_host_code_point(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// Stricter than the check for opaque hosts. A '%' still present after decoding is refused here,
// whether it came from "%25" or from a broken escape.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || (c <= 0x1F) || c == '%' || c == 0x7F;
}

// Returns the host in the form in which it is stored and printed. `is_opaque` is set for
// non-special schemes; their hosts are neither decoded nor lower-cased and are not tried as IPv4.
std::expected<std::string, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // This also catches a lone "[", whose last character is the bracket itself, so the substr
    // below has at least two characters to work with.
    if (input.back() != ']') return std::unexpected(UrlError(UrlError::Kind::InvalidIpv6Address));
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::unexpected(UrlError(UrlError::Kind::InvalidIpv6Address));
    return *v6;
  }
  if (is_opaque) {
    for (char ch : input) {
      if (ch != '%' && is_forbidden_host_code_point(static_cast<unsigned char>(ch))) {
        return std::unexpected(UrlError(UrlError::Kind::InvalidDomainCharacter));
      }
    }
    std::string out;
    percent_encode_into(out, input, EncodeSet::C0);
    return out;
  }
  // Bytes that are not UTF-8 fail the conversion of their label (IdnaError).
  // Without a '%' there is nothing to decode: the input goes on as it stands.
  auto ascii = input.find('%') == std::string_view::npos ? domain_to_ascii(input) : domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  // Runs on the decoded text, so an escape cannot bring a delimiter into the host: "a%2Fb" decodes
  // to "a/b" and is refused.
  for (char ch : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
      return std::unexpected(UrlError(UrlError::Kind::InvalidDomainCharacter));
    }
  }
  // From here a host that looks numeric either becomes a valid IPv4 address or fails; it does not
  // fall back to a domain name.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace

// Leaves a '%' without two hex digits after it as it is: "100%" and "%zz" come out unchanged. The
// result may hold any bytes, including zero and invalid UTF-8.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) && is_ascii_hex(input[i + 2])) {
      out += static_cast<char>(hex_digit_value(input[i + 1]) * 16 + hex_digit_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

// The basic URL parser's state machine.
class UrlParser {
 public:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // Reads the cleaned input one character at a time, with a last turn at its end where `c` is -1,
  // so that each state can finish what it has gathered. A state that does not consume its
  // character steps p back and leaves it to the next state. `base` may be null; then a relative
  // input is an error. The first failure ends the parse and the half-filled Url is dropped.
  static std::expected<Url, UrlError> run(std::string_view raw, const Url* base) {
    // Strip leading and trailing C0 controls and spaces, then every tab and newline.
    std::size_t b = 0, e = raw.size();
    while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
    const std::string_view trimmed = raw.substr(b, e - b);
    auto dropped = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
    std::string input;
    if (std::none_of(trimmed.begin(), trimmed.end(), dropped)) {
      input.assign(trimmed);
    } else {
      input.reserve(trimmed.size());
      for (char c : trimmed) {
        if (!dropped(c)) input += c;
      }
    }
    if (input.size() > 0xFFFFFFFFULL) return std::unexpected(UrlError(UrlError::Kind::Overflow));

    Url url;
    State state = State::SchemeStart;
    // Text of the part being read. A state that finishes its part clears it, because the next
    // state expects it empty; the drive letter in FileHost is the one deliberate exception.
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const std::size_t n = input.size();
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
    // Whether the scheme is special, set again wherever the scheme is.
    bool is_special = false;

    for (std::size_t p = 0;; ++p) {
      int c = at(p);
      // For a state that takes the character at p into the buffer as it is: takes with it the
      // rest of the run of characters that `ends` does not stop at.
      auto take_run = [&](auto ends) {
        // Starts behind p because the calling state has already accepted the character there. p is
        // left on the last one taken, and the loop's own step then moves to the one that stopped
        // the run.
        std::size_t q = p + 1;
        while (q < n && !ends(static_cast<unsigned char>(input[q]))) ++q;
        buffer.append(input, p, q - p);
        p = q - 1;
      };
      switch (state) {
        case State::SchemeStart:
          if (c != -1 && is_ascii_alpha(static_cast<char>(c))) {
            buffer += ascii_lower(static_cast<char>(c));
            state = State::Scheme;
          } else {
            state = State::NoScheme;
            // At the first character this wraps p to the largest value, and the loop's increment
            // brings it back to 0. Unsigned arithmetic makes that well defined.
            --p;
          }
          break;
        case State::Scheme:
          if (c != -1 && (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) || c == '+' ||
                          c == '-' || c == '.')) {
            buffer += ascii_lower(static_cast<char>(c));
          } else if (c == ':') {
            url.scheme_ = buffer;
            is_special = is_special_scheme(url.scheme_);
            buffer.clear();
            if (url.scheme_ == "file") {
              state = State::File;
            } else if (is_special && base && base->scheme_ == url.scheme_) {
              state = State::SpecialRelativeOrAuthority;
            } else if (is_special) {
              state = State::SpecialAuthoritySlashes;
            } else if (at(p + 1) == '/') {
              state = State::PathOrAuthority;
              // Steps over the slash just looked at; the next state sees what follows it.
              ++p;
            } else {
              // No slash after the colon, as in "mailto:someone": the rest is one opaque path that
              // is not split into segments. Setting the value, even an empty one, is what marks
              // the URL as such.
              url.opaque_path_ = std::string();
              state = State::OpaquePath;
            }
          } else {
            buffer.clear();
            state = State::NoScheme;
            // There was no scheme after all. In "page/1" the '/' shows this only after "page" has
            // been read, so the input is read again from the start as a relative reference.
            p = static_cast<std::size_t>(-1);  // start over
          }
          break;
        case State::NoScheme:
          // A base with an opaque path has no segments to resolve against, so just a fragment can
          // be put on it.
          if (!base || (base->opaque_path_ && c != '#')) {
            return std::unexpected(UrlError(base ? UrlError::Kind::RelativeUrlWithCannotBeABaseBase
                                                 : UrlError::Kind::RelativeUrlWithoutBase));
          } else if (base->opaque_path_ && c == '#') {
            url.scheme_ = base->scheme_;
            is_special = is_special_scheme(url.scheme_);
            url.opaque_path_ = base->opaque_path_;
            url.query_ = base->query_;
            // An empty string, unlike no value, means that the part is present. The Fragment and
            // Query states write through these optionals, so they must be set before the state
            // changes.
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (base->scheme_ != "file") {
            state = State::Relative;
            --p;
          } else {
            state = State::File;
            --p;
          }
          break;
        case State::SpecialRelativeOrAuthority:
          if (c == '/' && at(p + 1) == '/') {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p;
          } else {
            state = State::Relative;
            --p;
          }
          break;
        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            --p;
          }
          break;
        case State::Relative:
          url.scheme_ = base->scheme_;
          is_special = is_special_scheme(url.scheme_);
          if (c == '/') {
            state = State::RelativeSlash;
          } else if (is_special && c == '\\') {
            state = State::RelativeSlash;
          } else {
            // The reference has no authority of its own. An empty one, "?q" and "#f" keep the base
            // path, and the empty one and "#f" keep the base query as well.
            copy_authority(url, *base);
            url.path_ = base->path_;
            url.query_ = base->query_;
            if (c == '?') {
              url.query_ = std::string();
              state = State::Query;
            } else if (c == '#') {
              url.fragment_ = std::string();
              state = State::Fragment;
            } else if (c != -1) {
              url.query_.reset();
              // The last segment of the base is replaced: "c" against "/a/b" gives "/a/c".
              if (!url.path_.empty()) url.path_.pop_back();
              state = State::Path;
              --p;
            }
          }
          break;
        case State::RelativeSlash:
          if (is_special && (c == '/' || c == '\\')) {
            state = State::SpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = State::Authority;
          } else {
            // A reference with one leading slash keeps the authority of the base, but neither its
            // path nor its query.
            copy_authority(url, *base);
            state = State::Path;
            --p;
          }
          break;
        case State::SpecialAuthoritySlashes:
          if (c == '/' && at(p + 1) == '/') {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p;
          } else {
            state = State::SpecialAuthorityIgnoreSlashes;
            --p;
          }
          break;
        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p;
          }
          break;
        case State::Authority:
          if (c == '@') {
            // An earlier '@' turned out to belong to the credentials, so it is put back in encoded
            // form. For "a@b@host" the user name becomes "a%40b".
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (char ch : buffer) {
              // The first ':' separates user name and password and is not stored. Later ones
              // belong to the password and are encoded as "%3A".
              if (ch == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              std::string& target = password_token_seen ? url.password_ : url.username_;
              percent_encode_into(target, std::string_view(&ch, 1), EncodeSet::Userinfo);
            }
            buffer.clear();
          } else if (c == -1 || c == '/' || c == '?' || c == '#' || (is_special && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return std::unexpected(UrlError(UrlError::Kind::EmptyHost));
            p -= buffer.size() + 1;
            buffer.clear();
            state = State::Host;
          } else {
            take_run([&](unsigned char d) {
              return d == '@' || d == '/' || d == '?' || d == '#' || (is_special && d == '\\');
            });
          }
          break;
        case State::Host:
          if (c == ':' && !inside_brackets) {
            // A port needs a host before it, also for non-special schemes.
            if (buffer.empty()) return std::unexpected(UrlError(UrlError::Kind::EmptyHost));
            auto host = parse_host(buffer, !is_special);
            if (!host) return std::unexpected(host.error());
            url.host_ = *host;
            buffer.clear();
            state = State::Port;
          } else if (c == -1 || c == '/' || c == '?' || c == '#' || (is_special && c == '\\')) {
            // Leaves the delimiter for PathStart, which decides whether a path, a query or a
            // fragment follows.
            --p;
            if (is_special && buffer.empty()) return std::unexpected(UrlError(UrlError::Kind::EmptyHost));
            auto host = parse_host(buffer, !is_special);
            if (!host) return std::unexpected(host.error());
            url.host_ = *host;
            buffer.clear();
            state = State::PathStart;
          } else if (c == '[' || c == ']') {
            // Between brackets a ':' is part of the IPv6 address and does not start the port.
            inside_brackets = c == '[';
            buffer += static_cast<char>(c);
          } else {
            take_run([&](unsigned char d) {
              return d == ':' || d == '[' || d == ']' || d == '/' || d == '?' || d == '#' || (is_special && d == '\\');
            });
          }
          break;
        case State::Port:
          if (c != -1 && is_ascii_digit(static_cast<char>(c))) {
            buffer += static_cast<char>(c);
          } else if (c == -1 || c == '/' || c == '?' || c == '#' || (is_special && c == '\\')) {
            if (!buffer.empty()) {
              uint64_t port = 0;
              for (char d : buffer) {
                port = port * 10 + (d - '0');
                // Checked after each digit, so a long row of digits cannot overflow the number.
                // Leading zeros are fine: "0080" is 80.
                if (port > 65535) return std::unexpected(UrlError(UrlError::Kind::InvalidPort));
              }
              auto def = url_default_port(url.scheme_);
              if (def && *def == port) {
                url.port_.reset();
              } else {
                url.port_ = static_cast<uint16_t>(port);
              }
              buffer.clear();
            }
            state = State::PathStart;
            --p;
          } else {
            return std::unexpected(UrlError(UrlError::Kind::InvalidPort));
          }
          break;
        case State::File:
          url.scheme_ = "file";
          is_special = true;
          url.host_ = std::string();
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            url.path_ = base->path_;
            url.query_ = base->query_;
            if (c == '?') {
              url.query_ = std::string();
              state = State::Query;
            } else if (c == '#') {
              url.fragment_ = std::string();
              state = State::Fragment;
            } else if (c != -1) {
              url.query_.reset();
              if (!starts_with_windows_drive_letter(std::string_view(input).substr(p))) {
                shorten_path(url);
              } else {
                url.path_.clear();
              }
              state = State::Path;
              --p;
            }
          } else {
            state = State::Path;
            --p;
          }
          break;
        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            if (base && base->scheme_ == "file") {
              url.host_ = base->host_;
              if (!starts_with_windows_drive_letter(std::string_view(input).substr(p)) && !base->path_.empty() &&
                  is_windows_drive_letter(base->path_[0], true)) {
                url.path_.push_back(base->path_[0]);
              }
            }
            state = State::Path;
            --p;
          }
          break;
        case State::FileHost:
          if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p;
            if (is_windows_drive_letter(buffer)) {
              state = State::Path;  // the buffer is kept and becomes the first path segment
            } else if (buffer.empty()) {
              url.host_ = std::string();
              state = State::PathStart;
            } else {
              auto host = parse_host(buffer, false);
              if (!host) return std::unexpected(host.error());
              // "localhost" means the same as no host in a file URL, so both are stored as an
              // empty one.
              url.host_ = *host == "localhost" ? std::string() : *host;
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;
        case State::PathStart:
          if (is_special) {
            state = State::Path;
            if (c != '/' && c != '\\') --p;
          } else if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != -1) {
            state = State::Path;
            if (c != '/') --p;
          }
          break;
        case State::Path:
          if (c == -1 || c == '/' || (is_special && c == '\\') || c == '?' || c == '#') {
            // Dot segments are resolved while reading, so they are not stored. A ".." removes the
            // segment before it, and at the root it has no effect.
            if (is_double_dot(buffer)) {
              shorten_path(url);
              // A dot segment at the end of the path leaves an empty segment, which keeps the
              // final slash: "/a/b/.." becomes "/a/" and not "/a".
              if (c != '/' && !(is_special && c == '\\')) url.path_.emplace_back();
            } else if (is_single_dot(buffer) && c != '/' && !(is_special && c == '\\')) {
              url.path_.emplace_back();
            } else if (!is_single_dot(buffer)) {
              if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) {
                // Rewrites "C|" to "C:", so that later checks on stored segments need to know one
                // form only.
                buffer[1] = ':';
              }
              url.path_.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url.query_ = std::string();
              state = State::Query;
            } else if (c == '#') {
              url.fragment_ = std::string();
              state = State::Fragment;
            }
          } else if (in_set(static_cast<unsigned char>(c), EncodeSet::Path)) {
            // A character that needs encoding is handled on its own; the run below stops in front
            // of each of these, so it can copy its text unchanged.
            percent_encode_into(buffer, std::string_view(input).substr(p, 1), EncodeSet::Path);
          } else {
            take_run([&](unsigned char d) {
              return d == '/' || d == '?' || d == '#' || (is_special && d == '\\') || in_set(d, EncodeSet::Path);
            });
          }
          break;
        case State::OpaquePath:
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != -1) {
            // Spaces and quotes stay as they are here; the set covers control characters and bytes
            // outside printable ASCII.
            percent_encode_into(*url.opaque_path_, std::string_view(input).substr(p, 1), EncodeSet::C0);
          }
          break;
        case State::Query:
          if (c == '#' || c == -1) {
            // The whole query is encoded at its end. The two sets differ in the single quote,
            // which becomes "%27" for special schemes and stays for the others.
            percent_encode_into(*url.query_, buffer, is_special ? EncodeSet::SpecialQuery : EncodeSet::Query);
            buffer.clear();
            if (c == '#') {
              url.fragment_ = std::string();
              state = State::Fragment;
            }
          } else {
            take_run([](unsigned char d) { return d == '#'; });
          }
          break;
        case State::Fragment:
          if (c != -1) percent_encode_into(*url.fragment_, std::string_view(input).substr(p, 1), EncodeSet::Fragment);
          break;
      }
      // The end of input has been handled unless the state stepped back to read it again
      // (p wrapping to -1 restarts from the first character).
      if (p != static_cast<std::size_t>(-1) && p >= n) break;
    }
    return url;
  }

 private:
  static void copy_authority(Url& url, const Url& base) {
    url.username_ = base.username_;
    url.password_ = base.password_;
    url.host_ = base.host_;
    url.port_ = base.port_;
  }

  // Removes the last segment, except that a file path made up of just a drive letter is kept: ".."
  // does not lead out of "C:". An empty path stays empty.
  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 && is_windows_drive_letter(url.path_[0], true)) return;
    if (!url.path_.empty()) url.path_.pop_back();
  }
};

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) { return UrlParser::run(input, base); }

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<uint16_t> Url::port_or_known_default() const {
  if (port_) return port_;
  return url_default_port(scheme_);
}

// Each segment gets a slash in front, so no segments give an empty text and one empty segment
// gives "/". An opaque path is returned as stored.
std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& seg : path_) {
    out += '/';
    out += seg;
  }
  return out;
}

// Sends the new path through the parser, so it gets the same encoding and the same handling of dot
// segments as any other: "/a/../b" is stored as "/b". A URL with an opaque path has no segments to
// replace and is returned unchanged.
Url Url::with_path(std::string_view path) const {
  if (opaque_path_) return *this;
  Url without = *this;
  without.path_.clear();
  without.query_.reset();
  without.fragment_.reset();
  std::string text = without.href();
  if (!path.empty() && path.front() != '/' && !(is_special() && path.front() == '\\')) text += '/';
  // Characters that would end the path are part of it here.
  for (char c : path) {
    if (c == '?') {
      text += "%3F";
    } else if (c == '#') {
      text += "%23";
    } else {
      text += c;
    }
  }
  // Both parts are stored encoded and come out of the second parse as they went in. They go after
  // the path, query first, because a '?' behind the '#' would belong to the fragment.
  if (query_) text += "?" + *query_;
  if (fragment_) text += "#" + *fragment_;
  auto parsed = parse(text);
  // If the text does not parse, the caller gets an unchanged copy and no sign of the failure.
  return parsed ? std::move(*parsed) : *this;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      // A password without a user name is still written, as ":secret@", while an empty password
      // drops its colon.
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without a host, a path starting with an empty segment would begin with "//" and be read back
    // as an authority. The "/." in front prevents this, and the parser drops it again as a dot
    // segment.
    out += "/.";
  }
  out += path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  // The special schemes other than file are exactly those with a default port.
  if (url_default_port(scheme_)) {
    std::string out = scheme_ + "://" + host_.value_or("");
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

}  // namespace base
