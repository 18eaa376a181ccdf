#pragma once
// The default token chain: the selected profile's sso-session ("Profile"), built with the
// loader's provider configuration and a region (the given one, else the default region chain's).
//
//   auto b = DefaultTokenChain::builder().configure(provider_config);
//   b.set_region(region);
//   DefaultTokenChain chain = co_await std::move(b).build();

#include <memory>
#include <optional>

#include "base/awaitable.hpp"
#include "nxr_config/default_provider/region.hpp"
#include "nxr_config/meta/region.hpp"
#include "nxr_config/meta/token.hpp"
#include "nxr_config/profile/token.hpp"
#include "nxr_config/provider_config.hpp"

namespace nxr_config::default_provider::token {

class DefaultTokenChain final : public meta::token::ProvideToken {
 public:
  class Builder;
  static Builder builder();

  meta::token::future::ProvideToken provide_token() const override { return provider_chain_.token(); }
  // DefaultTokenChain { provider_chain: TokenProviderChain { providers: ["Profile"] } }
  void fmt_debug(base::DebugFormatter& f) const override {
    f.debug_struct("DefaultTokenChain").field("provider_chain", provider_chain_).finish();
  }

 private:
  explicit DefaultTokenChain(meta::token::TokenProviderChain chain) : provider_chain_(std::move(chain)) {}
  meta::token::TokenProviderChain provider_chain_;
};

class DefaultTokenChain::Builder {
 public:
  // The region chain is configured from it too.
  Builder configure(provider_config::ProviderConfig config) && {
    settings_.configure(std::move(config));
    return std::move(*this);
  }
  // A fixed region, or none to ask the default region chain during `build`.
  void set_region(std::optional<provider_config::Region> region) { settings_.set_region(std::move(region)); }
  // Never fails.
  base::awaitable<DefaultTokenChain> build() && { return build_chain(std::move(*this)); }

 private:
  static base::awaitable<DefaultTokenChain> build_chain(Builder self);
  profile::token::ProfileFileTokenProvider::Builder profile_;
  region::ChainSettings settings_;
};

inline DefaultTokenChain::Builder DefaultTokenChain::builder() { return Builder(); }

}  // namespace nxr_config::default_provider::token
