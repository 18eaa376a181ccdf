#pragma once
// The interface of every bearer-token source, and its shared handle, which is also the request
// runtime's identity resolver for it.

#include <concepts>
#include <memory>

#include "base/debug.hpp"
#include "nxr_credential_types/provider/error.hpp"
#include "nxr_credential_types/provider/future.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"

namespace nxr_credential_types::provider::token {

using error::TokenError;
using nxr_trelk_runtime_api::client::identity::http::Token;
using Result = future::TokenResult;

// A future returned by `provide_token` may refer to the provider: keep the provider alive until
// it has been awaited (the shared handle does so itself).
class ProvideToken {
 public:
  virtual ~ProvideToken() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual future::ProvideToken provide_token() const = 0;
};

// A shared token provider with an identity-cache partition of its own.
class SharedTokenProvider final : public ProvideToken {
 public:
  using IdentityCachePartition = nxr_trelk_runtime_api::client::identity::IdentityCachePartition;

  explicit SharedTokenProvider(std::shared_ptr<const ProvideToken> provider);
  template <class T>
    requires std::derived_from<T, ProvideToken> && (!std::same_as<T, SharedTokenProvider>)
  explicit SharedTokenProvider(T provider)
      : SharedTokenProvider(std::shared_ptr<const ProvideToken>(std::make_shared<const T>(std::move(provider)))) {}

  // SharedTokenProvider(<provider>, IdentityCachePartition(N))
  void fmt_debug(::base::DebugFormatter& f) const override;
  future::ProvideToken provide_token() const override;

  const IdentityCachePartition& cache_partition() const { return partition_; }
  const ProvideToken& inner() const { return *provider_; }

  // As an identity resolver: the token as the data and its expiry as the expiration; a failure
  // is the TokenError itself. No fallback; this handle's partition.
  nxr_trelk_runtime_api::client::identity::IdentityFuture resolve_identity() const;
  nxr_trelk_runtime_api::client::identity::SharedIdentityResolver identity_resolver() const;

 private:
  std::shared_ptr<const ProvideToken> provider_;
  IdentityCachePartition partition_;
};

}  // namespace nxr_credential_types::provider::token
