/*
 * Makes random UUIDs and converts between their 16 bytes and text. Both parsers walk the text in
 * pairs of hex digits and step over the dashes at the same fixed positions; one answers with
 * nothing on bad input, the other takes more forms and says what is wrong and where. Formatting
 * writes the same layout back in lower case.
 */
#include "base/uuid.hpp"

#include "base/hex.hpp"
#include "base/random.hpp"

namespace base {

namespace {

// Offsets of the dashes in the 36-character form, whose groups have 8, 4, 4, 4 and 12 digits.
bool is_dash_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::new_v4() {
  std::array<std::uint8_t, 16> b{};
  fill_os_random(b.data(), b.size());
  // These bits must be set after the random fill, which would overwrite them. A random 0xF7
  // becomes 0x47 here, and 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
  return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> b{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (is_dash_position(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hex_digit_value(text[i]);
    // Reading one past i stays in range: the length is 36 and each group has an even number of
    // digits, so the last pair starts at 34.
    int lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[k++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return Uuid(b);
}

namespace {

// `c` at 1-based position `at`, for error texts: printable ASCII as itself, other bytes in hex.
std::string describe_char(char c, std::size_t at) {
  auto u = static_cast<unsigned char>(c);
  std::string what;
  if (u >= 0x20 && u < 0x7F) {
    what = std::string("`") + c + "`";
  } else {
    static constexpr char digits[] = "0123456789abcdef";
    what = std::string("byte 0x") + digits[u >> 4] + digits[u & 15];
  }
  return what + " at " + std::to_string(at);
}

// Lower-cases ASCII letters of `a` alone, so `b` must already be in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse_str(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;  // of body in text
  if (text.size() == 45) {
    if (!equals_ignoring_case(text.substr(0, 9), "urn:uuid:")) {
      return std::unexpected(std::string("invalid format: expected the prefix `urn:uuid:` before 36 characters"));
    }
    body = text.substr(9);
    offset = 9;
  } else if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') {
      return std::unexpected(std::string("invalid format: expected `{` and `}` around 36 characters"));
    }
    body = text.substr(1, 36);
    offset = 1;
  } else if (text.size() != 32 && text.size() != 36) {
    return std::unexpected("invalid length: expected 32, 36, 38 or 45 characters, found " +
                           std::to_string(text.size()));
  }
  // The 32-digit form has digits at the dash offsets, so those positions count just for a body of
  // 36.
  const bool hyphenated = body.size() == 36;
  std::array<std::uint8_t, 16> b{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < body.size();) {
    if (hyphenated && is_dash_position(i)) {
      if (body[i] != '-') {
        return std::unexpected("invalid group separator: expected `-`, found " + describe_char(body[i], offset + i + 1));
      }
      ++i;
      continue;
    }
    int digit[2];
    for (std::size_t j = 0; j < 2; ++j) {
      digit[j] = hex_digit_value(body[i + j]);
      if (digit[j] < 0) {
        // Positions refer to the caller's text, not to `body`: in a braced UUID, a bad last digit
        // has offset 1, i 34 and j 1, which gives 37.
        return std::unexpected("invalid character: expected a hexadecimal digit, found " +
                               describe_char(body[i + j], offset + i + j + 1));
      }
    }
    b[k++] = static_cast<std::uint8_t>(digit[0] * 16 + digit[1]);
    i += 2;
  }
  return Uuid(b);
}

std::string Uuid::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  // Written in place: 8-4-4-4-12 hex digits.
  std::string out(36, '-');
  char* o = out.data();
  for (std::size_t i = 0; i < 16; ++i) {
    // The string starts as 36 dashes, so skipping one place leaves a dash standing. Before byte 4,
    // eight digits are written and `o` moves from offset 8 to 9.
    if (i == 4 || i == 6 || i == 8 || i == 10) ++o;
    *o++ = digits[bytes_[i] >> 4];
    *o++ = digits[bytes_[i] & 15];
  }
  return out;
}

}  // namespace base
