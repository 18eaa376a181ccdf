#pragma once
// What the two shared provider handles share: awaiting a provider's future while holding the
// provider, and the identity resolver that stands for a handle.

#include <memory>
#include <optional>
#include <utility>

#include "base/awaitable.hpp"
#include "base/maybe_ready.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"

namespace nxr_credential_types::provider::shared_handle {

namespace identity = nxr_trelk_runtime_api::client::identity;
using IdentityResult = std::expected<identity::Identity, ::base::BoxError>;

// The provider stays alive while its future is awaited.
template <class Provider, class Result>
::base::awaitable<Result> keep_alive(std::shared_ptr<const Provider> provider, ::base::MaybeReady<Result> pending) {
  (void)provider;
  co_return co_await std::move(pending).get();
}

template <class Provider, class Result>
::base::awaitable<IdentityResult> converted(std::shared_ptr<const Provider> provider, ::base::MaybeReady<Result> pending,
                                            IdentityResult (*convert)(Result)) {
  (void)provider;
  co_return convert(co_await std::move(pending).get());
}

// The answer passed on: at once when it is there, else through a task that holds the provider.
template <class Provider, class Result>
::base::MaybeReady<Result> forward(const std::shared_ptr<const Provider>& provider, ::base::MaybeReady<Result> answer) {
  if (Result* now = answer.ready()) return std::move(*now);
  return keep_alive(provider, std::move(answer));
}

// The answer as an identity, the same way.
template <class Provider, class Result>
identity::IdentityFuture resolve(const std::shared_ptr<const Provider>& provider, ::base::MaybeReady<Result> answer,
                                 IdentityResult (*convert)(Result)) {
  if (Result* now = answer.ready()) return convert(std::move(*now));
  return converted(provider, std::move(answer), convert);
}

// A handle seen by the request runtime: its debug form, its identities and its partition.
template <class Handle>
class HandleResolver final : public identity::ResolveIdentity {
 public:
  explicit HandleResolver(Handle handle) : handle_(std::move(handle)) {}
  void fmt_debug(::base::DebugFormatter& f) const override { handle_.fmt_debug(f); }
  identity::IdentityFuture resolve_identity(const identity::RuntimeComponents&, const identity::ConfigBag&) const override {
    return handle_.resolve_identity();
  }
  std::optional<identity::IdentityCachePartition> cache_partition() const override { return handle_.cache_partition(); }

 private:
  Handle handle_;
};

}  // namespace nxr_credential_types::provider::shared_handle
