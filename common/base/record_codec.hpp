#pragma once
// The compact record encoding: values laid out one after the other with no names, counts or
// framing, so equal values give equal bytes. Used for the keys and values of the API's
// in-memory key-value store and for the records kept there (the started device-code log-in).
//
//   unsigned integers and lengths: below 251 one byte; else 251 + 2, 252 + 4 or 253 + 8 bytes,
//                                  little-endian (a longer form than needed is accepted when
//                                  read; the tags 254 and 255 are refused)
//   signed integers: zigzag-mapped (0, -1, 1, -2 ... -> 0, 1, 2, 3 ...), then as unsigned
//   bool: one byte, 0 or 1
//   text: its byte length, then its UTF-8 bytes (text that is not UTF-8 is refused when read)
//   tuples, pairs and records: their fields in order, nothing between them
// A record type takes part by a member `auto kv_fields()` (and its const overload) returning
// std::tie of its fields in declaration order. Decoding must consume the bytes exactly.
//
//   auto bytes = base::record_codec::serialize(record);
//   auto back = base::record_codec::deserialize<Record>(bytes);

#include <concepts>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/debug.hpp"

namespace base::record_codec {

using Bytes = std::vector<std::uint8_t>;

// A failure of the record encoding.
class SerializationError {
 public:
  enum class Kind { UnexpectedEnd, TrailingBytes, InvalidVarint, IntegerOutOfRange, InvalidBool, InvalidUtf8 };
  explicit SerializationError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const SerializationError&) const = default;

 private:
  Kind kind_;
};

class Writer {
 public:
  void varint(std::uint64_t v);
  void raw(const void* data, std::size_t n);
  Bytes take() && { return std::move(out_); }

 private:
  Bytes out_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  std::expected<std::uint64_t, SerializationError> varint();
  std::expected<std::span<const std::uint8_t>, SerializationError> take(std::size_t n);
  bool at_end() const { return in_.empty(); }

 private:
  std::span<const std::uint8_t> in_;
};

bool valid_utf8(std::span<const std::uint8_t> bytes);

template <class T>
concept Record = requires(T& t, const T& c) {
  t.kv_fields();
  c.kv_fields();
};

template <class T>
struct is_tuple_like : std::false_type {};
template <class... Ts>
struct is_tuple_like<std::tuple<Ts...>> : std::true_type {};
template <class A, class B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};

template <class T>
void encode(Writer& w, const T& v);

template <class T>
  requires std::integral<T>
void encode_int(Writer& w, T v) {
  if constexpr (std::same_as<T, bool>) {
    w.varint(v ? 1 : 0);
  } else if constexpr (std::is_signed_v<T>) {
    using U = std::make_unsigned_t<T>;
    U z = (static_cast<U>(v) << 1) ^ static_cast<U>(v < 0 ? ~U{0} : U{0});
    w.varint(static_cast<std::uint64_t>(z));
  } else {
    w.varint(static_cast<std::uint64_t>(v));
  }
}

template <class T>
void encode(Writer& w, const T& v) {
  if constexpr (std::integral<T>) {
    encode_int(w, v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    std::string_view s = v;
    w.varint(s.size());
    w.raw(s.data(), s.size());
  } else if constexpr (is_tuple_like<T>::value) {
    std::apply([&](const auto&... f) { (encode(w, f), ...); }, v);
  } else if constexpr (Record<T>) {
    auto fields = v.kv_fields();
    std::apply([&](const auto&... f) { (encode(w, f), ...); }, fields);
  } else {
    static_assert(sizeof(T) == 0, "no record encoding for this type");
  }
}

template <class T>
std::expected<void, SerializationError> decode(Reader& r, T& v);

template <class... Ts>
std::expected<void, SerializationError> decode_all(Reader& r, Ts&... fields) {
  std::expected<void, SerializationError> out;
  // Stops at the first failure.
  (void)((out = decode(r, fields), out.has_value()) && ...);
  return out;
}

template <class T>
std::expected<void, SerializationError> decode(Reader& r, T& v) {
  using E = SerializationError;
  if constexpr (std::integral<T>) {
    auto raw = r.varint();
    if (!raw) return std::unexpected(raw.error());
    if constexpr (std::same_as<T, bool>) {
      if (*raw > 1) return std::unexpected(E(E::Kind::InvalidBool));
      v = *raw == 1;
    } else {
      using U = std::make_unsigned_t<T>;
      if (*raw > static_cast<std::uint64_t>(static_cast<U>(~U{0}))) return std::unexpected(E(E::Kind::IntegerOutOfRange));
      U u = static_cast<U>(*raw);
      if constexpr (std::is_signed_v<T>) {
        v = static_cast<T>((u >> 1) ^ (~(u & 1) + 1));
      } else {
        v = u;
      }
    }
    return {};
  } else if constexpr (std::same_as<T, std::string>) {
    auto n = r.varint();
    if (!n) return std::unexpected(n.error());
    auto bytes = r.take(*n);
    if (!bytes) return std::unexpected(bytes.error());
    if (!valid_utf8(*bytes)) return std::unexpected(E(E::Kind::InvalidUtf8));
    v.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return {};
  } else if constexpr (is_tuple_like<T>::value) {
    return std::apply([&](auto&... f) { return decode_all(r, f...); }, v);
  } else if constexpr (Record<T>) {
    auto fields = v.kv_fields();
    return std::apply([&](auto&... f) { return decode_all(r, f...); }, fields);
  } else {
    static_assert(sizeof(T) == 0, "no record decoding for this type");
  }
}

// The bytes of a value.
template <class T>
Bytes serialize(const T& value) {
  Writer w;
  encode(w, value);
  return std::move(w).take();
}

// The value of type T the bytes hold; bytes left over are an error.
template <class T>
  requires std::default_initializable<T>
std::expected<T, SerializationError> deserialize(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  T out{};
  if (auto d = decode(r, out); !d) return std::unexpected(d.error());
  if (!r.at_end()) return std::unexpected(SerializationError(SerializationError::Kind::TrailingBytes));
  return out;
}

}  // namespace base::record_codec

BASE_FMT_DISPLAY(base::record_codec::SerializationError);
