#pragma once
// The region of the selected profile, following "source_profile" links (each profile visited
// once, so a cycle ends with no region).

#include <optional>
#include <string>

#include "nxr_config/meta/region.hpp"
#include "nxr_config/provider_config.hpp"

namespace nxr_config::profile::region {

using provider_config::EnvConfigFiles;
using provider_config::EnvConfigSections;
using provider_config::ProviderConfig;

// The "region" of the selected profile or of the first profile along its "source_profile"
// links that has one; none for a missing profile, a profile naming itself, or a cycle.
std::optional<std::string> resolve_profile_chain_for_region(const EnvConfigSections& sections);

class ProfileFileRegionProvider final : public meta::region::ProvideRegion {
 public:
  class Builder;
  static Builder builder();

  explicit ProfileFileRegionProvider(ProviderConfig config) : config_(std::move(config)) {}
  meta::region::future::ProvideRegion region() const override;
  // ProfileFileRegionProvider { provider_config: ProviderConfig { .. } }
  void fmt_debug(base::DebugFormatter& f) const override {
    f.debug_struct("ProfileFileRegionProvider").field("provider_config", config_).finish();
  }

 private:
  ProviderConfig config_;
};

class ProfileFileRegionProvider::Builder {
 public:
  Builder configure(const ProviderConfig& config) && {
    config_ = config;
    return std::move(*this);
  }
  Builder profile_name(std::string name) && {
    profile_name_ = std::move(name);
    return std::move(*this);
  }
  Builder profile_files(EnvConfigFiles files) && {
    files_ = std::move(files);
    return std::move(*this);
  }
  ProfileFileRegionProvider build() && {
    ProviderConfig config = config_ ? std::move(*config_) : ProviderConfig::default_();
    return ProfileFileRegionProvider(config.with_profile_config(std::move(files_), std::move(profile_name_)));
  }

 private:
  std::optional<ProviderConfig> config_;
  std::optional<std::string> profile_name_;
  std::optional<EnvConfigFiles> files_;
};

inline ProfileFileRegionProvider::Builder ProfileFileRegionProvider::builder() { return Builder(); }

}  // namespace nxr_config::profile::region
