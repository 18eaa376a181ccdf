#include "nxr_config/environment/region.hpp"

namespace nxr_config::environment::region {

meta::region::future::ProvideRegion EnvironmentVariableRegionProvider::region() const {
  for (const char* name : {"NXR_REGION", "NXR_DEFAULT_REGION"}) {
    if (auto value = env_.get(name)) return std::optional(meta::region::Region(std::move(*value)));
  }
  return std::optional<meta::region::Region>();
}

}  // namespace nxr_config::environment::region
