#pragma once
// The in-memory key-value store of the API: state that one request leaves for a later one (the
// device-code log-in keeps its authorization record here between its start and its polls). It
// lives in memory for the life of the process; nothing is written to disk.
//
//   store.set(std::tuple("mavrin-id-data", auth_request_id), record);      // typed
//   auto back = store.get<Record>(std::tuple("mavrin-id-data", auth_request_id));
//
// Typed keys and values are encoded into bytes, so equal keys give equal bytes:
//   unsigned integers and lengths: below 251 one byte; else 251 + 2, 252 + 4 or 253 + 8 bytes,
//                                  little-endian
//   signed integers: zigzag-mapped (0, -1, 1, -2 ... -> 0, 1, 2, 3 ...), then as unsigned
//   bool: one byte, 0 or 1
//   text: its byte length, then its UTF-8 bytes
//   tuples, pairs and records: their fields in order, nothing between them
// A record type takes part by a member `auto kv_fields()` (and its const overload) returning
// std::tie of its fields in declaration order. Decoding must consume the bytes exactly.

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/debug.hpp"
#include "base/sync.hpp"

namespace kiv_desktop_api::kv {

using Bytes = std::vector<std::uint8_t>;

// A failure of the record encoding.
class SerializationError {
 public:
  enum class Kind { UnexpectedEnd, TrailingBytes, InvalidVarint, IntegerOutOfRange, InvalidBool, InvalidUtf8 };
  explicit SerializationError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string message() const;
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const SerializationError&) const = default;

 private:
  Kind kind_;
};

// The typed operations' failure: the record serializer's error. Debug form only.
class KVError {
 public:
  enum class Kind { Serialization };
  explicit KVError(SerializationError e) : source_(e) {}
  Kind kind() const { return Kind::Serialization; }
  const SerializationError& source() const { return source_; }
  // Serialization(TrailingBytes)
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  SerializationError source_;
};

namespace detail {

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

}  // namespace detail

// The bytes of a key or value.
template <class T>
std::expected<Bytes, KVError> serialize(const T& value) {
  detail::Writer w;
  detail::encode(w, value);
  return std::move(w).take();
}

// The value of type T the bytes hold; bytes left over are an error.
template <class T>
  requires std::default_initializable<T>
std::expected<T, KVError> deserialize(std::span<const std::uint8_t> bytes) {
  detail::Reader r(bytes);
  T out{};
  if (auto d = detail::decode(r, out); !d) return std::unexpected(KVError(d.error()));
  if (!r.at_end()) return std::unexpected(KVError(SerializationError(SerializationError::Kind::TrailingBytes)));
  return out;
}

// The store interface: two raw operations, and typed ones built on them.
class KVStore {
 public:
  virtual ~KVStore() = default;

  // Inserts the pair, replacing an earlier value under the key.
  virtual void set_raw(Bytes key, Bytes value) = 0;
  // A copy of the value under the key.
  virtual std::optional<Bytes> get_raw(std::span<const std::uint8_t> key) const = 0;

  template <class K, class V>
  std::expected<void, KVError> set(const K& key, const V& value) {
    auto k = serialize(key);
    if (!k) return std::unexpected(k.error());
    auto v = serialize(value);
    if (!v) return std::unexpected(v.error());
    set_raw(std::move(*k), std::move(*v));
    return {};
  }

  // Nothing for an absent key; KVError when the value does not decode as V.
  template <class V, class K>
  std::expected<std::optional<V>, KVError> get(const K& key) const {
    auto k = serialize(key);
    if (!k) return std::unexpected(k.error());
    auto raw = get_raw(*k);
    if (!raw) return std::optional<V>();
    auto v = deserialize<V>(*raw);
    if (!v) return std::unexpected(v.error());
    return std::optional<V>(std::move(*v));
  }
};

struct BytesHash {
  std::size_t operator()(const Bytes& b) const noexcept;
};

// The process-wide store (DASH_KV_STORE): a sharded concurrent map of byte strings.
class DashKVStore final : public KVStore {
 public:
  // An empty store, shared.
  static std::shared_ptr<DashKVStore> create() { return std::make_shared<DashKVStore>(); }

  void set_raw(Bytes key, Bytes value) override;
  std::optional<Bytes> get_raw(std::span<const std::uint8_t> key) const override;
  std::size_t size() const { return map_.size(); }

 private:
  base::ShardedMap<Bytes, Bytes, BytesHash> map_;
};

using DashKVStoreHandle = std::shared_ptr<DashKVStore>;

}  // namespace kiv_desktop_api::kv
