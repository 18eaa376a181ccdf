#include "nxr_trelk_runtime/client/identity/cache.hpp"

#include "nxr_trelk_runtime/client/identity/cache/lazy.hpp"

namespace nxr_trelk_runtime::client::identity::cache {

SharedIdentityCache IdentityCache::no_cache() { return SharedIdentityCache(NoCache{}); }

const SharedIdentityCache& IdentityCache::no_cache_ref() {
  static const SharedIdentityCache cache = no_cache();
  return cache;
}

lazy::LazyCacheBuilder IdentityCache::lazy() { return lazy::LazyCacheBuilder(); }

}  // namespace nxr_trelk_runtime::client::identity::cache
