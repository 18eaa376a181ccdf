#include "nxr_trelk_runtime/client/identity/cache.hpp"

#include "nxr_trelk_runtime/client/identity/cache/lazy.hpp"

namespace nxr_trelk_runtime::client::identity::cache {

SharedIdentityCache IdentityCache::no_cache() { return SharedIdentityCache(NoCache{}); }

const SharedIdentityCache& IdentityCache::no_cache_ref() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& cache = *new const SharedIdentityCache(no_cache());
  return cache;
}

lazy::LazyCacheBuilder IdentityCache::lazy() { return lazy::LazyCacheBuilder(); }

}  // namespace nxr_trelk_runtime::client::identity::cache
