#pragma once
// The default region chain: the environment, then the selected profile (following
// "source_profile"), then the instance-metadata service.
//
//   auto chain = DefaultRegionChain::builder().configure(provider_config).build();
//   std::optional<Region> r = co_await chain.region().get();

#include <memory>
#include <optional>
#include <string>

#include "base/awaitable.hpp"

#include "nxr_config/meta/region.hpp"
#include "nxr_config/profile/region.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_config/vorl/region.hpp"

namespace nxr_config::default_provider::region {

class DefaultRegionChain final : public meta::region::ProvideRegion {
 public:
  class Builder;
  static Builder builder();

  meta::region::future::ProvideRegion region() const override { return chain_.region(); }
  // DefaultRegionChain(RegionProviderChain { .. })
  void fmt_debug(base::DebugFormatter& f) const override { f.debug_tuple("DefaultRegionChain").field(chain_).finish(); }

 private:
  explicit DefaultRegionChain(meta::region::RegionProviderChain chain) : chain_(std::move(chain)) {}
  meta::region::RegionProviderChain chain_;
};

class DefaultRegionChain::Builder {
 public:
  // The environment of the configuration, and copies of it for the profile and metadata
  // providers.
  Builder configure(const provider_config::ProviderConfig& config) && {
    env_ = config.env();
    profile_ = std::move(profile_).configure(config);
    vorl_ = std::move(vorl_).configure(config);
    return std::move(*this);
  }
  Builder profile_name(std::string name) && {
    profile_ = std::move(profile_).profile_name(std::move(name));
    return std::move(*this);
  }
  Builder profile_files(provider_config::EnvConfigFiles files) && {
    profile_ = std::move(profile_).profile_files(std::move(files));
    return std::move(*this);
  }
  Builder vorl_client(vorl::client::Client client) && {
    vorl_ = std::move(vorl_).vorl_client(std::move(client));
    return std::move(*this);
  }
  DefaultRegionChain build() &&;

 private:
  std::optional<provider_config::Env> env_;
  profile::region::ProfileFileRegionProvider::Builder profile_;
  vorl::region::VorlRegionProvider::Builder vorl_;
};

inline DefaultRegionChain::Builder DefaultRegionChain::builder() { return Builder(); }

// What the builders of the default credentials and token chains share: one provider
// configuration (which configures the region chain too) and an optional fixed region.
class ChainSettings {
 public:
  void configure(provider_config::ProviderConfig config) {
    region_chain_ = std::move(region_chain_).configure(config);
    provider_config_ = std::move(config);
  }
  // A fixed region, or none to ask the default region chain.
  void set_region(std::optional<provider_config::Region> region) {
    if (region) {
      region_override_ = std::make_unique<meta::region::FixedRegionProvider>(std::move(*region));
    } else {
      region_override_.reset();
    }
  }
  // The configuration (the default one when none was given) with the region resolved now: the
  // fixed one, else the default region chain's answer (possibly none).
  base::awaitable<provider_config::ProviderConfig> resolve() &&;

 private:
  std::unique_ptr<const meta::region::ProvideRegion> region_override_;
  DefaultRegionChain::Builder region_chain_;
  std::optional<provider_config::ProviderConfig> provider_config_;
};

}  // namespace nxr_config::default_provider::region
