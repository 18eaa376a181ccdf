#include "kiv_api_client/credentials.hpp"

#include "base/log.hpp"
#include "base/log_async.hpp"
#include "nxr_config/default_provider/credentials.hpp"
#include "nxr_config/default_provider/region.hpp"

namespace kiv_api_client::credentials {

namespace {

constexpr std::string_view log_target = "kiv_api_client::credentials";

::base::log::Span provide_credentials_span() {
  return ::base::log::Span(log_target, ::base::log::Level::Debug, "provide_credentials", {{"provider", "default_chain"}});
}

}  // namespace

CredentialsChain CredentialsChain::with_config(const nxr_config::provider_config::ProviderConfig& config) {
  using nxr_config::meta::credentials::chain::CredentialsProviderChain;
  return CredentialsChain(
      std::make_shared<const CredentialsProviderChain>(nxr_config::default_provider::credentials::default_provider_chain(config)));
}

base::awaitable<CredentialsChain> CredentialsChain::new_() {
  // The default configuration, with the region the default region chain finds (or none).
  nxr_config::default_provider::region::ChainSettings settings;
  settings.configure(nxr_config::provider_config::ProviderConfig::default_());
  auto resolving = std::move(settings).resolve();
  auto config = co_await std::move(resolving);
  co_return with_config(config);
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
