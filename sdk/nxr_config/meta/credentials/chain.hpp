#pragma once
// A chain of named credentials providers, tried in order: the first credentials win; a
// provider that is not set up here (not-loaded) passes to the next; any other failure ends
// the chain and is returned as it stands.
//
//   auto chain = CredentialsProviderChain::first_try("Environment", EnvironmentVariableCredentialsProvider(env))
//                    .or_else("Profile", std::move(profile_provider));
//   auto creds = co_await chain.credentials();

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_credential_types/provider.hpp"

namespace nxr_config::meta::credentials::chain {

using nxr_credential_types::credentials_impl::Credentials;
using nxr_credential_types::provider::CredentialsError;
using nxr_credential_types::provider::ProvideCredentials;
namespace future = nxr_credential_types::provider::future;

class CredentialsProviderChain final : public ProvideCredentials {
 public:
  static CredentialsProviderChain first_try(std::string name, std::unique_ptr<ProvideCredentials> provider);
  template <class T>
    requires std::derived_from<T, ProvideCredentials>
  static CredentialsProviderChain first_try(std::string name, T provider) {
    return first_try(std::move(name), std::make_unique<T>(std::move(provider)));
  }
  CredentialsProviderChain or_else(std::string name, std::unique_ptr<ProvideCredentials> provider) &&;
  template <class T>
    requires std::derived_from<T, ProvideCredentials>
  CredentialsProviderChain or_else(std::string name, T provider) && {
    return std::move(*this).or_else(std::move(name), std::make_unique<T>(std::move(provider)));
  }

  // The first credentials of the providers in order. The chain must outlive the await.
  base::awaitable<future::CredentialsResult> credentials() const;

  // CredentialsProviderChain { providers: ["Environment", "Profile"] }
  void fmt_debug(::base::DebugFormatter& f) const override;
  future::ProvideCredentials provide_credentials() const override { return credentials(); }
  // The first fallback any provider offers, in order.
  std::optional<Credentials> fallback_on_interrupt() const override;

 private:
  struct Entry {
    std::string name;
    std::unique_ptr<ProvideCredentials> provider;
  };
  CredentialsProviderChain() = default;
  std::vector<Entry> providers_;
};

}  // namespace nxr_config::meta::credentials::chain
