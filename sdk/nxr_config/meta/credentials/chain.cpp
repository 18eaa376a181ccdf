#include "nxr_config/meta/credentials/chain.hpp"

#include "nxr_config/credential_process.hpp"
#include "nxr_config/meta/chain.hpp"

namespace nxr_config::meta::credentials::chain {

CredentialsProviderChain CredentialsProviderChain::first_try(std::string name, std::unique_ptr<ProvideCredentials> provider) {
  CredentialsProviderChain chain;
  chain.providers_.push_back(Entry{std::move(name), std::move(provider)});
  return chain;
}

CredentialsProviderChain CredentialsProviderChain::or_else(std::string name, std::unique_ptr<ProvideCredentials> provider) && {
  providers_.push_back(Entry{std::move(name), std::move(provider)});
  return std::move(*this);
}

namespace {

struct CredentialsChain {
  using Result = future::CredentialsResult;
  static constexpr std::string_view log_target = "nxr_config::meta::credentials::chain";
  static constexpr std::string_view span_name = "credentials_provider_chain";
  static constexpr const char* loaded = "loaded credentials";
  static constexpr const char* not_loaded = "provider in chain did not provide credentials";
  static constexpr const char* failed = "provider failed to provide credentials";
  static future::ProvideCredentials ask(const ProvideCredentials& provider) { return provider.provide_credentials(); }
  static std::string context(const CredentialsError& error) { return credential_process::error_context_for_log(error); }
  static Result none() { return Result(std::unexpected(CredentialsError::not_loaded("no providers in chain provided credentials"))); }
};

}  // namespace

base::awaitable<future::CredentialsResult> CredentialsProviderChain::credentials() const {
  return meta::chain::ask_in_order<CredentialsChain>(providers_);
}

void CredentialsProviderChain::fmt_debug(::base::DebugFormatter& f) const {
  std::vector<std::string_view> names;
  names.reserve(providers_.size());
  for (const Entry& e : providers_) names.push_back(e.name);
  f.debug_struct("CredentialsProviderChain").field("providers", names).finish();
}

std::optional<Credentials> CredentialsProviderChain::fallback_on_interrupt() const {
  for (const Entry& e : providers_) {
    if (auto fallback = e.provider->fallback_on_interrupt()) return fallback;
  }
  return std::nullopt;
}

}  // namespace nxr_config::meta::credentials::chain
