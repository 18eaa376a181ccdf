#pragma once
// A process-wide map from a partition key to a value shared by every client of that key for
// the rest of the process: created empty on first use, entries never removed. One mutex, held
// only to look a key up or to create its value; callers get a copy of the (shared) value, so
// nobody holds the lock while using it.

#include <mutex>
#include <unordered_map>
#include <utility>

namespace nxr_trelk_runtime::static_partition_map {

template <class K, class V, class Hash = std::hash<K>>
class StaticPartitionMap {
 public:
  // A copy of the key's value, made by `create` and stored on first use.
  template <class F>
  V get_or_init(K key, F&& create) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it != map_.end()) return it->second;
    return map_.emplace(std::move(key), std::forward<F>(create)()).first->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<K, V, Hash> map_;
};

}  // namespace nxr_trelk_runtime::static_partition_map
