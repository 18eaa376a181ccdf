#include "nxr_config/meta/token.hpp"

#include "base/error.hpp"
#include "nxr_config/meta/chain.hpp"

namespace nxr_config::meta::token {

TokenProviderChain TokenProviderChain::first_try(std::string name, std::unique_ptr<ProvideToken> provider) {
  TokenProviderChain chain;
  chain.providers_.push_back(Entry{std::move(name), std::move(provider)});
  return chain;
}

namespace {

struct TokenChain {
  using Result = future::TokenResult;
  static constexpr std::string_view log_target = "nxr_config::meta::token";
  static constexpr std::string_view span_name = "token_provider_chain";
  static constexpr const char* loaded = "loaded access token";
  static constexpr const char* not_loaded = "provider in chain did not provide an access token";
  static constexpr const char* failed = "provider failed to provide an access token";
  static future::ProvideToken ask(const ProvideToken& provider) { return provider.provide_token(); }
  static std::string context(const TokenError& error) { return base::DisplayErrorContext(error); }
  static Result none() { return Result(std::unexpected(TokenError::not_loaded("no providers in chain provided tokens"))); }
};

}  // namespace

base::awaitable<future::TokenResult> TokenProviderChain::token() const { return meta::chain::ask_in_order<TokenChain>(providers_); }

void TokenProviderChain::fmt_debug(base::DebugFormatter& f) const {
  std::vector<std::string_view> names;
  names.reserve(providers_.size());
  for (const Entry& e : providers_) names.push_back(e.name);
  f.debug_struct("TokenProviderChain").field("providers", names).finish();
}

}  // namespace nxr_config::meta::token
