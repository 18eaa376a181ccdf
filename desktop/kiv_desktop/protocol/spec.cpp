#include "kiv_desktop/protocol/spec.hpp"

#include <algorithm>

namespace kiv_desktop::protocol::spec {

bool IndexCache::stale(base::Instant now) const {
  if (!indexes) return true;
  bool failed = std::any_of(indexes->begin(), indexes->end(), [](const IndexResult& r) { return !r.has_value(); });
  return failed && now - filled_at >= FAILED_INDEX_TTL;
}

IndexCache& INDEX_CACHE() {
  static IndexCache cache;
  return cache;
}

base::awaitable<void> clear_index_cache() {
  IndexCache& cache = INDEX_CACHE();
  auto guard = co_await cache.mutex.lock();
  cache.indexes.reset();
}

}  // namespace kiv_desktop::protocol::spec
