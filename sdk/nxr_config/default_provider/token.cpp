#include "nxr_config/default_provider/token.hpp"

namespace nxr_config::default_provider::token {

base::awaitable<DefaultTokenChain> DefaultTokenChain::Builder::build_chain(Builder self) {
  auto resolving = std::move(self.settings_).resolve();
  auto config = co_await std::move(resolving);
  auto profile = std::move(self.profile_).configure(config).build();
  co_return DefaultTokenChain(meta::token::TokenProviderChain::first_try("Profile", std::move(profile)));
}

}  // namespace nxr_config::default_provider::token
