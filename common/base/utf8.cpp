#include "base/utf8.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace base::utf8 {

namespace {

// The sequence at `i`: its length when valid; otherwise len 0 and `bad`, the length of the
// invalid sequence (0 when the input ends inside a sequence that could still be completed).
struct Step {
  std::size_t len;
  std::uint8_t bad;
};

Step step(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char c = s[i];
  if (c < 0x80) return {1, 0};
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 1};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= text.size()) return {0, 0};
    unsigned char x = s[i + k];
    if (k == 1 ? (x < lo || x > hi) : (x & 0xC0) != 0x80) return {0, static_cast<std::uint8_t>(k)};
  }
  return {len, 0};
}

// The end of the whole eight-byte words of ASCII from `i`: runs of ASCII, the common case, are
// passed over a word at a time.
std::size_t skip_ascii_words(std::string_view text, std::size_t i) {
  std::uint64_t word;
  while (text.size() - i >= sizeof word) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += sizeof word;
  }
  return i;
}

}  // namespace

std::string Utf8Error::message() const {
  if (error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::expected<void, Utf8Error> validate(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    i = skip_ascii_words(text, i);
    if (i == text.size()) break;
    Step st = step(text, i);
    if (st.len == 0) {
      Utf8Error e;
      e.valid_up_to = i;
      if (st.bad != 0) e.error_len = st.bad;
      return std::unexpected(e);
    }
    i += st.len;
  }
  return {};
}

std::size_t valid_prefix(std::string_view text) {
  auto r = validate(text);
  return r ? text.size() : r.error().valid_up_to;
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    Step st = step(text, i);
    if (st.len != 0) {
      out.append(text.substr(i, st.len));
      i += st.len;
    } else {
      out += "\xEF\xBF\xBD";
      i += st.bad != 0 ? st.bad : text.size() - i;
    }
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// The code point of the valid sequence of `len` bytes at `i`.
char32_t code_point(std::string_view text, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Whether the character at `i` is white space; its length (1 for an invalid byte) in `len`.
bool white_space_at(std::string_view text, std::size_t i, std::size_t& len) {
  Step st = step(text, i);
  if (st.len == 0) {
    len = 1;
    return false;
  }
  len = st.len;
  return is_white_space(code_point(text, i, st.len));
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  std::size_t len = 0;
  while (start < text.size() && white_space_at(text, start, len)) start += len;
  // The end moves back only over whole white-space characters found walking forward, so an
  // invalid byte never makes the trim split a sequence.
  std::size_t end = start;
  std::size_t i = start;
  while (i < text.size()) {
    bool space = white_space_at(text, i, len);
    i += len;
    if (!space) end = i;
  }
  return text.substr(start, end - start);
}

std::string_view trim_start_white_space(std::string_view text) {
  std::size_t start = 0;
  std::size_t len = 0;
  while (start < text.size() && white_space_at(text, start, len)) start += len;
  return text.substr(start);
}

bool is_char_boundary(std::string_view text, std::size_t n) {
  if (n == 0 || n == text.size()) return true;
  if (n > text.size()) return false;
  return (static_cast<unsigned char>(text[n]) & 0xC0) != 0x80;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII is a unit a byte.
    const std::size_t ascii_end = skip_ascii_words(text, i);
    units += ascii_end - i;
    i = ascii_end;
    if (i == text.size()) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++units;
      ++i;
      continue;
    }
    Step st = step(text, i);
    if (st.len == 0) {
      ++units;
      ++i;
      continue;
    }
    units += st.len == 4 ? 2 : 1;
    i += st.len;
  }
  return units;
}

}  // namespace base::utf8
