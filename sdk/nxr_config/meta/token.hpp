#pragma once
// A chain of named token providers, asked in order: the first token wins; a provider that is
// not set up here (not-loaded) passes to the next; any other failure ends the chain and is
// returned as it stands.
//
//   auto chain = TokenProviderChain::first_try("Profile", std::move(profile_provider));
//   auto token = co_await chain.token();

#include <concepts>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_credential_types/provider/token.hpp"

namespace nxr_config::meta::token {

using nxr_credential_types::provider::token::ProvideToken;
using nxr_credential_types::provider::token::TokenError;
namespace future = nxr_credential_types::provider::future;

class TokenProviderChain final : public ProvideToken {
 public:
  static TokenProviderChain first_try(std::string name, std::unique_ptr<ProvideToken> provider);
  template <class T>
    requires std::derived_from<T, ProvideToken>
  static TokenProviderChain first_try(std::string name, T provider) {
    return first_try(std::move(name), std::make_unique<T>(std::move(provider)));
  }

  // The first token of the providers in order. The chain must outlive the await.
  base::awaitable<future::TokenResult> token() const;

  // TokenProviderChain { providers: ["Profile"] }
  void fmt_debug(base::DebugFormatter& f) const override;
  future::ProvideToken provide_token() const override { return token(); }

 private:
  struct Entry {
    std::string name;
    std::unique_ptr<ProvideToken> provider;
  };
  TokenProviderChain() = default;
  std::vector<Entry> providers_;
};

}  // namespace nxr_config::meta::token
