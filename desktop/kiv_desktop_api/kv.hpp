#pragma once
// The in-memory key-value store of the API: state that one request leaves for a later one (the
// device-code log-in keeps its authorization record here between its start and its polls). It
// lives in memory for the life of the process; nothing is written to disk.
//
//   store.set(std::tuple("mavrin-id-data", auth_request_id), record);      // typed
//   auto back = store.get<Record>(std::tuple("mavrin-id-data", auth_request_id));
//   store.remove(std::tuple("mavrin-id-data", auth_request_id));          // once it is done with
//
// Typed keys and values are encoded into bytes by the compact record encoding of
// base/record_codec.hpp, so equal keys give equal bytes. A record type takes part by a member
// `auto kv_fields()` (and its const overload) returning std::tie of its fields in declaration
// order. Decoding must consume the bytes exactly.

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
#include "base/record_codec.hpp"
#include "base/sync.hpp"

namespace kiv_desktop_api::kv {

using Bytes = std::vector<std::uint8_t>;

// The record encoding and its failure (base::record_codec).
using SerializationError = base::record_codec::SerializationError;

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
using base::record_codec::decode;
using base::record_codec::decode_all;
using base::record_codec::encode;
using base::record_codec::encode_int;
using base::record_codec::is_tuple_like;
using base::record_codec::Reader;
using base::record_codec::Record;
using base::record_codec::valid_utf8;
using base::record_codec::Writer;
}  // namespace detail

// The bytes of a key or value.
template <class T>
std::expected<Bytes, KVError> serialize(const T& value) {
  return base::record_codec::serialize(value);
}

// The value of type T the bytes hold; bytes left over are an error.
template <class T>
  requires std::default_initializable<T>
std::expected<T, KVError> deserialize(std::span<const std::uint8_t> bytes) {
  auto out = base::record_codec::deserialize<T>(bytes);
  if (!out) return std::unexpected(KVError(out.error()));
  return std::move(*out);
}

// The store interface: two raw operations, and typed ones built on them.
class KVStore {
 public:
  virtual ~KVStore() = default;

  // Inserts the pair, replacing an earlier value under the key.
  virtual void set_raw(Bytes key, Bytes value) = 0;
  // A copy of the value under the key.
  virtual std::optional<Bytes> get_raw(std::span<const std::uint8_t> key) const = 0;
  // Removes the key; true when it was there.
  virtual bool remove_raw(std::span<const std::uint8_t> key) = 0;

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

  template <class K>
  std::expected<bool, KVError> remove(const K& key) {
    auto k = serialize(key);
    if (!k) return std::unexpected(k.error());
    return remove_raw(*k);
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
  bool remove_raw(std::span<const std::uint8_t> key) override;
  std::size_t size() const { return map_.size(); }

 private:
  base::ShardedMap<Bytes, Bytes, BytesHash> map_;
};

using DashKVStoreHandle = std::shared_ptr<DashKVStore>;

}  // namespace kiv_desktop_api::kv
