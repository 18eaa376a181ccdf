#include "kiv_desktop_api/kv.hpp"

#include <string_view>

namespace kiv_desktop_api::kv {

void KVError::fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Serialization").field(source_).finish(); }

std::size_t BytesHash::operator()(const Bytes& b) const noexcept {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

void DashKVStore::set_raw(Bytes key, Bytes value) { map_.insert(std::move(key), std::move(value)); }

std::optional<Bytes> DashKVStore::get_raw(std::span<const std::uint8_t> key) const {
  return map_.get(Bytes(key.begin(), key.end()));
}

bool DashKVStore::remove_raw(std::span<const std::uint8_t> key) {
  return map_.remove(Bytes(key.begin(), key.end())).has_value();
}

}  // namespace kiv_desktop_api::kv
