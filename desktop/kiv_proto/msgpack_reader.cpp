/*
 * Turns a MessagePack body into a stream of tokens, one for each call of next(). A stack of open
 * containers drives it: while one is open, next() counts down the values still owed to it and
 * gives its end token at zero; with an empty stack it reads the one top-level value. value() picks
 * the format from the marker byte and passes strings, binary data and containers on to text() and
 * container(). A false return leaves the cause in reason_, which error() wraps. Token text points
 * into the input, so the input must outlive the tokens.
 */
#include "kiv_proto/msgpack_reader.hpp"

#include <bit>
#include <cstring>

#include "base/utf8.hpp"

namespace kiv_proto::reflect {

KivMessageDecodeError MessagePackReader::error() const { return KivMessageDecodeError::message_pack(reason_); }

// Leaves reason_ alone: this is how the consumer of the tokens reports its own errors under the
// MessagePack kind.
KivMessageDecodeError MessagePackReader::fail(std::string reason) const {
  return KivMessageDecodeError::message_pack(std::move(reason));
}

bool MessagePackReader::failure(std::string reason) {
  reason_ = std::move(reason);
  return false;
}

// Compares with what is left instead of computing pos_ + n, which a huge n could overflow. pos_
// never passes the end, so the subtraction does not wrap.
bool MessagePackReader::need(std::size_t n) {
  if (data_.size() - pos_ < n) return failure("unexpected end of MessagePack data");
  return true;
}

// Big-endian, so the bytes 01 00 give 256. There is no bounds check here: need(n) must have
// succeeded first.
std::uint64_t MessagePackReader::read_be(std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < n; ++k) v = (v << 8) | data_[pos_ + k];
  pos_ += n;
  return v;
}

bool MessagePackReader::next(Token& token) {
  if (stack_.empty()) {
    if (started_) return failure("trailing MessagePack data");
    started_ = true;
    return value(token);
  }
  Frame& top = stack_.back();
  if (top.remaining == 0) {
    token = Token{top.object ? TokenKind::ObjectEnd : TokenKind::ArrayEnd};
    stack_.pop_back();
    return true;
  }
  // Counted before value() runs, because value() may push a frame and so invalidate the reference
  // `top`.
  --top.remaining;
  return value(token);
}

// A map owes two values per pair: 3 pairs give 6. The count is only stored, never allocated for,
// so a huge declared count costs nothing and fails once the data runs out.
bool MessagePackReader::container(Token& token, bool object, std::uint64_t count) {
  if (stack_.size() >= MAX_DEPTH) {
    return failure("MessagePack data nested more than 1024 levels deep");
  }
  stack_.push_back(Frame{object, object ? count * 2 : count});
  token = Token{object ? TokenKind::ObjectBegin : TokenKind::ArrayBegin};
  return true;
}

// Checks the length before the view is made, so a false length never yields text beyond the input.
// Only strings must be UTF-8; binary data passes as it is.
bool MessagePackReader::text(Token& token, TokenKind kind, std::uint64_t len) {
  if (!need(static_cast<std::size_t>(std::min<std::uint64_t>(len, SIZE_MAX)))) return false;
  token = Token{kind};
  token.text = std::string_view(reinterpret_cast<const char*>(data_.data() + pos_), static_cast<std::size_t>(len));
  pos_ += static_cast<std::size_t>(len);
  if (kind == TokenKind::String && !base::utf8::is_valid(token.text)) {
    return failure("invalid UTF-8 in a MessagePack string");
  }
  return true;
}

bool MessagePackReader::value(Token& token) {
  if (!need(1)) return false;
  std::uint8_t m = data_[pos_++];
  if (m <= 0x7F) {
    token = Token{TokenKind::UInt};
    token.u = m;
    return true;
  }
  if (m >= 0xE0) {
    token = Token{TokenKind::Int};
    // The marker itself is the number in two's complement: 0xFB is -5.
    token.i = static_cast<std::int8_t>(m);
    return true;
  }
  if (m >= 0x80 && m <= 0x8F) return container(token, true, m & 0x0F);
  if (m >= 0x90 && m <= 0x9F) return container(token, false, m & 0x0F);
  if (m >= 0xA0 && m <= 0xBF) return text(token, TokenKind::String, m & 0x1F);
  // Reads an n-byte big-endian length or number after the marker; false when the data ends first.
  auto sized = [&](std::size_t n, std::uint64_t& out) {
    if (!need(n)) return false;
    out = read_be(n);
    return true;
  };
  std::uint64_t v = 0;
  switch (m) {
    case 0xC0:
      token = Token{TokenKind::Null};
      return true;
    case 0xC2:
    case 0xC3:
      token = Token{TokenKind::Bool};
      token.b = m == 0xC3;
      return true;
    case 0xC4: return sized(1, v) && text(token, TokenKind::Binary, v);
    case 0xC5: return sized(2, v) && text(token, TokenKind::Binary, v);
    case 0xC6: return sized(4, v) && text(token, TokenKind::Binary, v);
    case 0xCA: {
      if (!sized(4, v)) return false;
      token = Token{TokenKind::Float};
      token.f = std::bit_cast<float>(static_cast<std::uint32_t>(v));
      return true;
    }
    case 0xCB: {
      if (!sized(8, v)) return false;
      token = Token{TokenKind::Float};
      token.f = std::bit_cast<double>(v);
      return true;
    }
    case 0xCC: case 0xCD: case 0xCE: case 0xCF: {
      // The four markers stand for 1, 2, 4 and 8 bytes: 0xCE gives 1 << 2, which is 4.
      if (!sized(std::size_t{1} << (m - 0xCC), v)) return false;
      token = Token{TokenKind::UInt};
      token.u = v;
      return true;
    }
    case 0xD0: case 0xD1: case 0xD2: case 0xD3: {
      std::size_t n = std::size_t{1} << (m - 0xD0);
      if (!sized(n, v)) return false;
      token = Token{TokenKind::Int};
      // Sign-extend from n bytes.
      unsigned shift = static_cast<unsigned>(64 - 8 * n);
      // For the single byte 0xFB the shift is 56: the byte's sign bit moves to the top of the
      // word, and the arithmetic shift back fills with ones, giving -5. With 8 bytes the shift is
      // 0.
      token.i = static_cast<std::int64_t>(v << shift) >> shift;
      return true;
    }
    case 0xD9: return sized(1, v) && text(token, TokenKind::String, v);
    case 0xDA: return sized(2, v) && text(token, TokenKind::String, v);
    case 0xDB: return sized(4, v) && text(token, TokenKind::String, v);
    case 0xDC: return sized(2, v) && container(token, false, v);
    case 0xDD: return sized(4, v) && container(token, false, v);
    case 0xDE: return sized(2, v) && container(token, true, v);
    case 0xDF: return sized(4, v) && container(token, true, v);
    case 0xC7: case 0xC8: case 0xC9:
    case 0xD4: case 0xD5: case 0xD6: case 0xD7: case 0xD8:
      return failure("MessagePack extension types are not supported");
    default:
      return failure(fmt::format("invalid MessagePack marker 0x{:02x}", m));
  }
}

}  // namespace kiv_proto::reflect
