#pragma once
// The interface of every credentials source, and the shared handle the service configuration
// keeps one in, which is also the request runtime's identity resolver for it.
//
//   SharedCredentialsProvider provider(EnvironmentVariableCredentialsProvider(env));
//   auto result = co_await provider.provide_credentials().get();
//   components.set_identity_resolver(nxr4::SCHEME_ID(), provider.identity_resolver());

#include <concepts>
#include <memory>
#include <optional>

#include "base/debug.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_credential_types/provider/error.hpp"
#include "nxr_credential_types/provider/future.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"

namespace nxr_credential_types::provider::credentials {

using credentials_impl::Credentials;
using error::CredentialsError;
using Result = future::CredentialsResult;

// A future returned by `provide_credentials` may refer to the provider: keep the provider alive
// until it has been awaited (the shared handle does so itself).
class ProvideCredentials {
 public:
  virtual ~ProvideCredentials() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual future::ProvideCredentials provide_credentials() const = 0;
  // Credentials a caller may use when loading was cut short; none by default.
  virtual std::optional<Credentials> fallback_on_interrupt() const { return std::nullopt; }
};

// Fixed credentials as their own provider: a copy of them, ready at once.
class StaticCredentialsProvider final : public ProvideCredentials {
 public:
  explicit StaticCredentialsProvider(Credentials credentials) : credentials_(std::move(credentials)) {}
  // The credentials' own debug form.
  void fmt_debug(::base::DebugFormatter& f) const override { credentials_.fmt_debug(f); }
  future::ProvideCredentials provide_credentials() const override { return Result(credentials_); }

 private:
  Credentials credentials_;
};

// A shared provider with an identity-cache partition of its own: two handles made separately
// never share cached identities; copies of one handle share the provider and the partition.
class SharedCredentialsProvider final : public ProvideCredentials {
 public:
  using IdentityCachePartition = nxr_trelk_runtime_api::client::identity::IdentityCachePartition;

  explicit SharedCredentialsProvider(std::shared_ptr<const ProvideCredentials> provider);
  template <class T>
    requires std::derived_from<T, ProvideCredentials> && (!std::same_as<T, SharedCredentialsProvider>)
  explicit SharedCredentialsProvider(T provider)
      : SharedCredentialsProvider(std::shared_ptr<const ProvideCredentials>(std::make_shared<const T>(std::move(provider)))) {}
  explicit SharedCredentialsProvider(Credentials credentials)
      : SharedCredentialsProvider(StaticCredentialsProvider(std::move(credentials))) {}

  // SharedCredentialsProvider(<provider>, IdentityCachePartition(N))
  void fmt_debug(::base::DebugFormatter& f) const override;
  // The wrapped provider's answer; the future keeps the provider alive.
  future::ProvideCredentials provide_credentials() const override;
  // None: the wrapped provider's fallback is not passed on.
  std::optional<Credentials> fallback_on_interrupt() const override { return std::nullopt; }

  const IdentityCachePartition& cache_partition() const { return partition_; }
  const ProvideCredentials& inner() const { return *provider_; }

  // As an identity resolver: the credentials turned into an Identity (see
  // Credentials::into_identity); a failure is the CredentialsError itself. No fallback; this
  // handle's partition.
  nxr_trelk_runtime_api::client::identity::IdentityFuture resolve_identity() const;
  // The resolver the request runtime stores: shares this handle's provider and partition.
  nxr_trelk_runtime_api::client::identity::SharedIdentityResolver identity_resolver() const;

 private:
  std::shared_ptr<const ProvideCredentials> provider_;
  IdentityCachePartition partition_;
};

}  // namespace nxr_credential_types::provider::credentials
