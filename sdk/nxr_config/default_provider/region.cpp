#include "nxr_config/default_provider/region.hpp"

#include "nxr_config/environment/region.hpp"

namespace nxr_config::default_provider::region {

DefaultRegionChain DefaultRegionChain::Builder::build() && {
  auto env = env_ ? std::move(*env_) : provider_config::Env::real();
  auto chain = meta::region::RegionProviderChain::first_try(environment::region::EnvironmentVariableRegionProvider(std::move(env)))
                   .or_else(std::move(profile_).build())
                   .or_else(std::move(vorl_).build());
  return DefaultRegionChain(std::move(chain));
}

}  // namespace nxr_config::default_provider::region
