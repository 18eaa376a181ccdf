#pragma once
// The default region chain: the environment, then the selected profile (following
// "source_profile"), then the instance-metadata service.
//
//   auto chain = DefaultRegionChain::builder().configure(provider_config).build();
//   std::optional<Region> r = co_await chain.region().get();

#include <optional>
#include <string>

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

}  // namespace nxr_config::default_provider::region
