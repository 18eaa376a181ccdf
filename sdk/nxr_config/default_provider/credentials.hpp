#pragma once
// The default credentials chain: "Environment", "Profile", "WebIdentityToken", "ZltContainer" and
// "Kv7InstanceMetadata", tried in that order, all built from one provider configuration with one
// region (the given one, else the default region chain's, resolved once by `build`).
//
//   auto b = DefaultCredentialsChain::builder().configure(provider_config);
//   b.set_region(region);
//   DefaultCredentialsChain chain = co_await std::move(b).build();
//   auto creds = co_await chain.credentials();

#include <memory>
#include <optional>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_config/default_provider/region.hpp"
#include "nxr_config/meta/credentials/chain.hpp"
#include "nxr_config/meta/region.hpp"
#include "nxr_config/provider_config.hpp"

namespace nxr_config::default_provider::credentials {

using nxr_credential_types::credentials_impl::Credentials;
namespace future = nxr_credential_types::provider::future;

class DefaultCredentialsChain final : public nxr_credential_types::provider::ProvideCredentials {
 public:
  class Builder;
  static Builder builder();

  // The chain's answer, inside the debug span "default_credentials_chain". The chain must
  // outlive the await.
  base::awaitable<future::CredentialsResult> credentials() const;
  future::ProvideCredentials provide_credentials() const override { return credentials(); }
  // The first fallback of the providers in order (only the metadata provider offers one).
  std::optional<Credentials> fallback_on_interrupt() const override { return provider_chain_->fallback_on_interrupt(); }
  // DefaultCredentialsChain { provider_chain: CredentialsProviderChain { providers: [..] } }
  void fmt_debug(base::DebugFormatter& f) const override;

 private:
  explicit DefaultCredentialsChain(std::shared_ptr<const meta::credentials::chain::CredentialsProviderChain> chain)
      : provider_chain_(std::move(chain)) {}
  std::shared_ptr<const meta::credentials::chain::CredentialsProviderChain> provider_chain_;
};

class DefaultCredentialsChain::Builder {
 public:
  // The region chain is configured from it too.
  Builder configure(provider_config::ProviderConfig config) && {
    settings_.configure(std::move(config));
    return std::move(*this);
  }
  // A fixed region, or none to ask the default region chain during `build`.
  void set_region(std::optional<provider_config::Region> region) { settings_.set_region(std::move(region)); }
  // The default provider configuration when none was given. Never fails.
  base::awaitable<DefaultCredentialsChain> build() && { return build_chain(std::move(*this)); }

 private:
  static base::awaitable<DefaultCredentialsChain> build_chain(Builder self);
  region::ChainSettings settings_;
};

inline DefaultCredentialsChain::Builder DefaultCredentialsChain::builder() { return Builder(); }

// The five providers of the default chain in their order, each built from `config` (the
// environment provider reads its environment); nothing is read or sent.
meta::credentials::chain::CredentialsProviderChain default_provider_chain(const provider_config::ProviderConfig& config);

}  // namespace nxr_config::default_provider::credentials
