/*
 * Assembles the default region chain and resolves the settings shared by the credentials and token
 * chains into one provider configuration. A fixed region skips the chain altogether; otherwise the
 * chain is built and asked once. The answer, even none, is put into the configuration.
 */
#include "nxr_config/default_provider/region.hpp"

#include "nxr_config/environment/region.hpp"

namespace nxr_config::default_provider::region {

DefaultRegionChain DefaultRegionChain::Builder::build() && {
  // A builder that was not configured falls back to the process environment.
  auto env = env_ ? std::move(*env_) : provider_config::Env::real();
  auto chain = meta::region::RegionProviderChain::first_try(environment::region::EnvironmentVariableRegionProvider(std::move(env)))
                   .or_else(std::move(profile_).build())
                   .or_else(std::move(vorl_).build());
  return DefaultRegionChain(std::move(chain));
}

namespace {

// Holds just a reference to the provider, so the caller has to keep it alive until the await ends;
// both calls below do.
base::awaitable<std::optional<provider_config::Region>> region_of(const meta::region::ProvideRegion& provider) {
  auto asking = provider.region();
  co_return co_await std::move(asking).get();
}

// The parameters are owned by the coroutine, so the settings object they were moved from may be
// gone before it finishes.
base::awaitable<provider_config::ProviderConfig> resolve_settings(std::unique_ptr<const meta::region::ProvideRegion> region_override,
                                                                  DefaultRegionChain::Builder region_chain,
                                                                  std::optional<provider_config::ProviderConfig> config) {
  std::optional<provider_config::Region> region;
  if (region_override) {
    region = co_await region_of(*region_override);
  } else {
    auto chain = std::move(region_chain).build();
    region = co_await region_of(chain);
  }
  co_return (config ? std::move(*config) : provider_config::ProviderConfig::default_()).with_region(std::move(region));
}

}  // namespace

base::awaitable<provider_config::ProviderConfig> ChainSettings::resolve() && {
  return resolve_settings(std::move(region_override_), std::move(region_chain_), std::move(provider_config_));
}

}  // namespace nxr_config::default_provider::region
