#include "nxr_config/default_provider/token.hpp"

namespace nxr_config::default_provider::token {

namespace {

base::awaitable<std::optional<provider_config::Region>> region_of(const meta::region::ProvideRegion& provider) {
  auto asking = provider.region();
  co_return co_await std::move(asking).get();
}

}  // namespace

base::awaitable<DefaultTokenChain> DefaultTokenChain::Builder::build_chain(Builder self) {
  std::optional<provider_config::Region> region;
  if (self.region_override_) {
    region = co_await region_of(*self.region_override_);
  } else {
    auto chain = std::move(self.region_chain_).build();
    region = co_await region_of(chain);
  }
  auto config = (self.provider_config_ ? std::move(*self.provider_config_) : provider_config::ProviderConfig::default_())
                    .with_region(std::move(region));
  auto profile = std::move(self.profile_).configure(config).build();
  co_return DefaultTokenChain(meta::token::TokenProviderChain::first_try("Profile", std::move(profile)));
}

}  // namespace nxr_config::default_provider::token
