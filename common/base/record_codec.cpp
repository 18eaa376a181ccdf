/*
 * Holds the untemplated half of the record encoding: Writer appends to a byte vector, and Reader
 * consumes a span from its front. Integers, bools and text lengths all pass through the two
 * varint() methods, which must agree on the tags 251 to 253. Read failures come back as
 * SerializationError values.
 */
#include "base/record_codec.hpp"

#include <string_view>

#include "base/utf8.hpp"

namespace base::record_codec {

std::string SerializationError::message() const {
  switch (kind_) {
    case Kind::UnexpectedEnd: return "unexpected end of input";
    case Kind::TrailingBytes: return "bytes left over after the value";
    case Kind::InvalidVarint: return "invalid variable-length integer tag";
    case Kind::IntegerOutOfRange: return "integer out of range for its type";
    case Kind::InvalidBool: return "invalid bool";
    case Kind::InvalidUtf8: return "text is not valid UTF-8";
  }
  return {};
}

void SerializationError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::UnexpectedEnd: f.write("UnexpectedEnd"); return;
    case Kind::TrailingBytes: f.write("TrailingBytes"); return;
    case Kind::InvalidVarint: f.write("InvalidVarint"); return;
    case Kind::IntegerOutOfRange: f.write("IntegerOutOfRange"); return;
    case Kind::InvalidBool: f.write("InvalidBool"); return;
    case Kind::InvalidUtf8: f.write("InvalidUtf8"); return;
  }
}

namespace {
void put_le(Bytes& out, std::uint64_t v, int n) {
  // Lowest byte first: 300 (0x012c) with n = 2 gives 0x2c, 0x01.
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

void Writer::varint(std::uint64_t v) {
  // The values 251 to 255 do not fit the one-byte form, since those bytes are kept for tags: 251
  // is written as 251, 251, 0.
  if (v < 251) {
    out_.push_back(static_cast<std::uint8_t>(v));
  } else if (v < (1ULL << 16)) {
    out_.push_back(251);
    put_le(out_, v, 2);
  } else if (v < (1ULL << 32)) {
    out_.push_back(252);
    put_le(out_, v, 4);
  } else {
    out_.push_back(253);
    put_le(out_, v, 8);
  }
}

void Writer::raw(const void* data, std::size_t n) {
  auto p = static_cast<const std::uint8_t*>(data);
  out_.insert(out_.end(), p, p + n);
}

std::expected<std::span<const std::uint8_t>, SerializationError> Reader::take(std::size_t n) {
  // Checked before slicing because n may be a length read from the input; a failed take consumes
  // nothing. The span returned points into the caller's buffer, so it must not outlive it.
  if (in_.size() < n) return std::unexpected(SerializationError(SerializationError::Kind::UnexpectedEnd));
  auto out = in_.first(n);
  in_ = in_.subspan(n);
  return out;
}

std::expected<std::uint64_t, SerializationError> Reader::varint() {
  auto tag = take(1);
  if (!tag) return std::unexpected(tag.error());
  std::uint8_t t = (*tag)[0];
  if (t < 251) return t;
  // Zero marks the tags 254 and 255, which have no width.
  int n = t == 251 ? 2 : t == 252 ? 4 : t == 253 ? 8 : 0;
  if (n == 0) return std::unexpected(SerializationError(SerializationError::Kind::InvalidVarint));
  auto bytes = take(static_cast<std::size_t>(n));
  if (!bytes) return std::unexpected(bytes.error());
  std::uint64_t v = 0;
  // Goes from the last byte, the highest, down to the first: 0x2c, 0x01 gives 1, then 0x012c =
  // 300.
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | (*bytes)[static_cast<std::size_t>(i)];
  return v;
}

bool valid_utf8(std::span<const std::uint8_t> bytes) {
  return base::utf8::is_valid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace base::record_codec
