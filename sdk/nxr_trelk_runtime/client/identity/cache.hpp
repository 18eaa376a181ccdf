#pragma once
// The identity caches: LazyCache (cache/lazy.hpp), which keeps each resolver's identity until
// shortly before it expires, and NoCache, which asks the resolver every time.

#include "nxr_trelk_runtime_api/client/identity.hpp"

namespace nxr_trelk_runtime::client::identity::cache {

namespace lazy {
class LazyCacheBuilder;
}

using nxr_trelk_runtime_api::client::identity::IdentityFuture;
using nxr_trelk_runtime_api::client::identity::SharedIdentityCache;
using nxr_trelk_runtime_api::client::identity::SharedIdentityResolver;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_types::config_bag::ConfigBag;

class IdentityCache {
 public:
  // A cache that keeps nothing.
  static SharedIdentityCache no_cache();
  // The same, one handle for the whole process (for callers that only borrow it).
  static const SharedIdentityCache& no_cache_ref();
  // The builder of the lazy cache.
  static lazy::LazyCacheBuilder lazy();
};

// Passes every request to the resolver and its answer back unchanged.
class NoCache final : public nxr_trelk_runtime_api::client::identity::ResolveCachedIdentity {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("NoCache"); }
  IdentityFuture resolve_cached_identity(SharedIdentityResolver resolver, const RuntimeComponents& components,
                                         const ConfigBag& bag) const override {
    return resolver.resolve_identity(components, bag);
  }
};

}  // namespace nxr_trelk_runtime::client::identity::cache
