#include "nxr_config/profile/region.hpp"

#include <algorithm>
#include <vector>

namespace nxr_config::profile::region {

std::optional<std::string> resolve_profile_chain_for_region(const EnvConfigSections& sections) {
  if (sections.profiles().empty()) return std::nullopt;
  std::string name = sections.selected_profile();
  std::vector<std::string> visited;
  while (true) {
    const auto* profile = sections.get_profile(name);
    if (profile == nullptr) return std::nullopt;
    if (std::find(visited.begin(), visited.end(), name) != visited.end()) return std::nullopt;
    visited.push_back(name);
    if (auto region = profile->get("region")) return std::string(*region);
    auto source = profile->get("source_profile");
    if (!source || *source == name) return std::nullopt;
    name = std::string(*source);
  }
}

meta::region::future::ProvideRegion ProfileFileRegionProvider::region() const {
  return [](ProviderConfig config) -> base::awaitable<std::optional<meta::region::Region>> {
    auto profile = co_await config.profile();
    if (!profile) co_return std::nullopt;
    auto region = resolve_profile_chain_for_region(*profile);
    if (!region) co_return std::nullopt;
    co_return meta::region::Region(std::move(*region));
  }(config_);
}

}  // namespace nxr_config::profile::region
