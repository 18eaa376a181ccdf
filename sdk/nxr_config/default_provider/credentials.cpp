/*
 * Builds the default credentials chain and asks it. Building first settles the region, then makes
 * the five providers from the resulting configuration and puts the chain behind a shared pointer
 * to const. Asking copies that pointer into the coroutine and runs the lookup inside a debug span.
 */
#include "nxr_config/default_provider/credentials.hpp"

#include "base/log.hpp"
#include "base/log_async.hpp"
#include "nxr_config/environment/credentials.hpp"
#include "nxr_config/profile/credentials.hpp"
#include "nxr_config/vorl/credentials.hpp"
#include "nxr_config/web_identity_token.hpp"
#include "nxr_config/zlt.hpp"

namespace nxr_config::default_provider::credentials {

namespace {

constexpr std::string_view log_target = "nxr_config::default_provider::credentials";

}  // namespace

// The names given here also appear in the chain's debug text and in the "provider" field of its
// log records, so renaming or reordering an entry changes those too.
meta::credentials::chain::CredentialsProviderChain default_provider_chain(const provider_config::ProviderConfig& config) {
  using meta::credentials::chain::CredentialsProviderChain;
  environment::credentials::EnvironmentVariableCredentialsProvider env(config.env());
  auto profile = profile::credentials::ProfileFileCredentialsProvider::builder().configure(config).build();
  auto web_identity = web_identity_token::WebIdentityTokenCredentialsProvider::builder().configure(config).build();
  auto vorl = vorl::credentials::VorlCredentialsProvider::builder().configure(config).build();
  auto zlt = zlt::ZltCredentialsProvider::builder().configure(config).build();
  // The container provider is tried before the metadata provider, though built after it.
  return CredentialsProviderChain::first_try("Environment", std::move(env))
      .or_else("Profile", std::move(profile))
      .or_else("WebIdentityToken", std::move(web_identity))
      .or_else("ZltContainer", std::move(zlt))
      .or_else("Kv7InstanceMetadata", std::move(vorl));
}

// Taking the builder by value lets the coroutine own the settings across its suspensions; the
// builder that `build` was called on may be a temporary.
base::awaitable<DefaultCredentialsChain> DefaultCredentialsChain::Builder::build_chain(Builder self) {
  auto resolving = std::move(self.settings_).resolve();
  auto config = co_await std::move(resolving);
  co_return DefaultCredentialsChain(
      std::make_shared<const meta::credentials::chain::CredentialsProviderChain>(default_provider_chain(config)));
}

base::awaitable<future::CredentialsResult> DefaultCredentialsChain::credentials() const {
  auto chain = provider_chain_;  // held for the whole lookup
  // The span wraps the awaitable itself, so records logged by the individual steps carry it too.
  auto traced = base::log::instrument(KIV_SPAN(Debug, "default_credentials_chain"), chain->credentials());
  co_return co_await std::move(traced);
}

void DefaultCredentialsChain::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("DefaultCredentialsChain").field("provider_chain", *provider_chain_).finish();
}

}  // namespace nxr_config::default_provider::credentials
