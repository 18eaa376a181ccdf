/*
 * Turns bytes into base64 text and back. Both encoded forms come from one routine, which takes the
 * alphabet and whether to pad; decoding accepts only the padded standard form. The strict decoder
 * does the checking and reports the first problem it meets, and the plain one calls it and drops
 * the reason. Nothing is shared between calls except constant tables.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdio>

namespace base::base64 {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The alphabet inverted: 'A' gives 0, '/' gives 63, and every other byte, '=' included, gives -1.
// With 256 entries any unsigned char is a valid index.
constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto TABLE = make_table();

}  // namespace

namespace {

constexpr std::string_view URL_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_with(std::span<const std::uint8_t> data, std::string_view alphabet, bool pad) {
  // Written in place into the string sized for it, three bytes to four symbols at a time.
  const std::size_t rest = data.size() % 3;
  // Five bytes make one full group and a rest of 2: 4 + 4 = 8 characters with padding, 4 + 3 = 7
  // without.
  std::string out(data.size() / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '\0');
  char* o = out.data();
  const std::uint8_t* p = data.data();
  const std::uint8_t* const full = p + data.size() / 3 * 3;
  for (; p != full; p += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    // v holds 24 bits, so the top symbol needs no mask.
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  if (rest != 0) {
    // The missing bytes count as zero, which leaves the last symbol's unused bits zero as
    // decode_checked demands. "f" gives 0x660000, symbols 25 and 32, hence "Zg".
    const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (rest == 2 ? std::uint32_t(p[1]) << 8 : 0);
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = alphabet[(v >> 6) & 63];
    if (pad) {
      if (rest == 1) o[2] = '=';
      o[3] = '=';
    }
  }
  return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> data) { return encode_with(data, ALPHABET, true); }

std::string encode_url_no_pad(std::span<const std::uint8_t> data) { return encode_with(data, URL_ALPHABET, false); }

std::string encode(std::string_view data) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::string DecodeError::message() const {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(byte));
  switch (kind) {
    case Kind::InvalidLength: return "invalid length " + std::to_string(offset);
    case Kind::InvalidByte: return std::string("invalid byte ") + hex + " at offset " + std::to_string(offset);
    case Kind::InvalidPadding: return "invalid padding at offset " + std::to_string(offset);
    case Kind::NonZeroTrailingBits:
      return "non-zero unused bits in the last symbol at offset " + std::to_string(offset);
  }
  return "invalid base64";
}

void DecodeError::fmt_debug(DebugFormatter& f) const {
  switch (kind) {
    case Kind::InvalidLength: f.debug_tuple("InvalidLength").field(offset).finish(); return;
    case Kind::InvalidByte: f.debug_tuple("InvalidByte").field(offset).field(static_cast<unsigned>(byte)).finish(); return;
    case Kind::InvalidPadding: f.debug_tuple("InvalidPadding").field(offset).finish(); return;
    case Kind::NonZeroTrailingBits: f.debug_tuple("NonZeroTrailingBits").field(offset).finish(); return;
  }
}

std::expected<std::string, DecodeError> decode_checked(std::string_view text) {
  using K = DecodeError::Kind;
  auto fail = [&](K kind, std::size_t at) {
    unsigned char b = at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
    return std::unexpected(DecodeError{kind, at, b});
  };
  // Checked first, so the loop can read four characters per group. Empty text passes and decodes
  // to an empty string.
  if (text.size() % 4 != 0) return std::unexpected(DecodeError{K::InvalidLength, text.size(), 0});
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t pad = 0;
    // Only the last group may end in '=', and at most two are taken as padding. Any other '='
    // reaches the table and is refused: "Z===" fails at offset 1.
    if (last) {
      if (text[i + 3] == '=') ++pad;
      if (pad == 1 && text[i + 2] == '=') ++pad;
    }
    uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (k >= 4 - pad) {
        // Padding shifts in zeros, so the data bytes keep their places in the 24 bits.
        v <<= 6;
        continue;
      }
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      int8_t d = TABLE[c];
      if (d < 0) return fail(c == '=' ? K::InvalidPadding : K::InvalidByte, i + k);
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    // With two pads only the top 8 bits are data, with one the top 16. "Zh==" gives 0x661000 and
    // is refused; otherwise it would decode to "f" just as "Zg==" does.
    if ((pad == 2 && (v & 0xFFFF) != 0) || (pad == 1 && (v & 0xFF) != 0)) {
      return fail(K::NonZeroTrailingBits, i + 3 - pad);
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  auto r = decode_checked(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace base::base64
