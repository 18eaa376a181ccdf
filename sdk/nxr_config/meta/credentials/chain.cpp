#include "nxr_config/meta/credentials/chain.hpp"

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_async.hpp"
#include "nxr_config/credential_process.hpp"

namespace nxr_config::meta::credentials::chain {

namespace {
constexpr std::string_view log_target = "nxr_config::meta::credentials::chain";
}

CredentialsProviderChain CredentialsProviderChain::first_try(std::string name, std::unique_ptr<ProvideCredentials> provider) {
  CredentialsProviderChain chain;
  chain.providers_.push_back(Entry{std::move(name), std::move(provider)});
  return chain;
}

CredentialsProviderChain CredentialsProviderChain::or_else(std::string name, std::unique_ptr<ProvideCredentials> provider) && {
  providers_.push_back(Entry{std::move(name), std::move(provider)});
  return std::move(*this);
}

base::awaitable<future::CredentialsResult> CredentialsProviderChain::credentials() const {
  for (const Entry& entry : providers_) {
    auto span = KIV_SPAN(Debug, "credentials_provider_chain", {{"provider", entry.name}});
    // The provider is asked, and its pending answer awaited, inside the span.
    auto answer = [&] {
      auto entered = span.enter();
      return entry.provider->provide_credentials();
    }();
    std::optional<future::CredentialsResult> result;
    if (auto* now = answer.ready()) {
      result.emplace(std::move(*now));
    } else {
      auto pending = std::move(answer).get();
      result.emplace(co_await base::log::instrument(span, std::move(pending)));
    }
    if (result->has_value()) {
      KIV_DEBUG({{"provider", entry.name}}, "loaded credentials");
      co_return std::move(*result);
    }
    const CredentialsError& error = result->error();
    if (error.is_not_loaded()) {
      KIV_DEBUG({{"provider", entry.name}, {"context", credential_process::error_context_for_log(error)}},
                "provider in chain did not provide credentials");
      continue;
    }
    KIV_WARN({{"provider", entry.name}, {"error", credential_process::error_context_for_log(error)}}, "provider failed to provide credentials");
    co_return std::move(*result);
  }
  co_return future::CredentialsResult(std::unexpected(CredentialsError::not_loaded("no providers in chain provided credentials")));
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
