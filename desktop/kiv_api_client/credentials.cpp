#include "kiv_api_client/credentials.hpp"

#include "base/log.hpp"
#include "base/log_async.hpp"
#include "nxr_config/default_provider/region.hpp"
#include "nxr_config/environment/credentials.hpp"
#include "nxr_config/vorl/credentials.hpp"

namespace kiv_api_client::credentials {

namespace {

constexpr std::string_view log_target = "kiv_api_client::credentials";

// STAND-IN for the profile-file, web-identity-token and container credential providers, which
// are not built yet: each answers "no credentials" (not loaded), so the chain moves on to the
// next provider. Replace each with the real provider, configured with the same provider
// configuration, once it exists.
class NotYetBuiltProvider final : public nxr_credential_types::provider::ProvideCredentials {
 public:
  explicit NotYetBuiltProvider(std::string_view name) : name_(name) {}
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("NotYetBuiltProvider").field("name", name_).finish();
  }
  future::ProvideCredentials provide_credentials() const override {
    return future::CredentialsResult(std::unexpected(nxr_credential_types::provider::CredentialsError::not_loaded_no_cause()));
  }

 private:
  std::string_view name_;
};

::base::log::Span provide_credentials_span() {
  return ::base::log::Span(log_target, ::base::log::Level::Debug, "provide_credentials", {{"provider", "default_chain"}});
}

}  // namespace

CredentialsChain CredentialsChain::with_config(const nxr_config::provider_config::ProviderConfig& config) {
  using nxr_config::meta::credentials::chain::CredentialsProviderChain;
  auto vorl = nxr_config::vorl::credentials::VorlCredentialsProvider::builder().configure(config).build();
  auto chain =
      CredentialsProviderChain::first_try("Environment", nxr_config::environment::credentials::EnvironmentVariableCredentialsProvider())
          .or_else("Profile", NotYetBuiltProvider("ProfileFileCredentialsProvider"))
          .or_else("WebIdentityToken", NotYetBuiltProvider("WebIdentityTokenCredentialsProvider"))
          .or_else("ZltContainer", NotYetBuiltProvider("ZltCredentialsProvider"))
          .or_else("Kv7InstanceMetadata", std::move(vorl));
  return CredentialsChain(std::make_shared<const CredentialsProviderChain>(std::move(chain)));
}

base::awaitable<CredentialsChain> CredentialsChain::new_() {
  auto config = nxr_config::provider_config::ProviderConfig::default_();
  auto region_chain = nxr_config::default_provider::region::DefaultRegionChain::builder().configure(config).build();
  auto asking = region_chain.region();
  std::optional<nxr_types::region::Region> region = co_await std::move(asking).get();
  co_return with_config(config.with_region(std::move(region)));
}

base::awaitable<future::CredentialsResult> CredentialsChain::credentials() const {
  auto chain = provider_chain_;  // held for the whole lookup
  auto lookup = chain->credentials();
  if (!::base::log::enabled(log_target, ::base::log::Level::Debug)) co_return co_await std::move(lookup);
  auto traced = ::base::log::instrument(provide_credentials_span(), std::move(lookup));
  co_return co_await std::move(traced);
}

void CredentialsChain::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("CredentialsChain").field("provider_chain", *provider_chain_).finish();
}

}  // namespace kiv_api_client::credentials
