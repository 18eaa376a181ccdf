#pragma once
// The credentials provider of the signed completion-service client: the fixed chain of the SDK's
// providers, tried in order under their chain names "Environment", "Profile",
// "WebIdentityToken", "ZltContainer" and "Kv7InstanceMetadata".
//
//   auto chain = co_await kiv_api_client::credentials::CredentialsChain::new_();
//   builder.credentials_provider(SharedCredentialsProvider(std::move(chain)));

#include <memory>
#include <optional>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_config/meta/credentials/chain.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_credential_types/provider/credentials.hpp"

namespace kiv_api_client::credentials {

using nxr_credential_types::credentials_impl::Credentials;
namespace future = nxr_credential_types::provider::future;

class CredentialsChain final : public nxr_credential_types::provider::ProvideCredentials {
 public:
  // The chain over the default provider configuration, with the region the default region chain
  // finds (none when it finds none). Never fails.
  static base::awaitable<CredentialsChain> new_();
  // The chain over a given provider configuration (the environment provider reads its
  // environment, which is the process environment in the default configuration).
  static CredentialsChain with_config(const nxr_config::provider_config::ProviderConfig& config);

  // The chain's own lookup, inside the debug span "provide_credentials" (provider=default_chain);
  // its result unchanged.
  base::awaitable<future::CredentialsResult> credentials() const;
  future::ProvideCredentials provide_credentials() const override { return credentials(); }
  // The first fallback credentials of the providers, in chain order.
  std::optional<Credentials> fallback_on_interrupt() const override { return provider_chain_->fallback_on_interrupt(); }

  // CredentialsChain { provider_chain: CredentialsProviderChain { providers: [..] } }
  void fmt_debug(::base::DebugFormatter& f) const override;

 private:
  explicit CredentialsChain(std::shared_ptr<const nxr_config::meta::credentials::chain::CredentialsProviderChain> chain)
      : provider_chain_(std::move(chain)) {}
  std::shared_ptr<const nxr_config::meta::credentials::chain::CredentialsProviderChain> provider_chain_;
};

}  // namespace kiv_api_client::credentials
