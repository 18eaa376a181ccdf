#pragma once
// The region from the environment: "NXR_REGION", else "NXR_DEFAULT_REGION", as written (an empty
// value is an empty region, which ends a chain).

#include "nxr_config/meta/region.hpp"
#include "nxr_types/os_shim_internal.hpp"

namespace nxr_config::environment::region {

class EnvironmentVariableRegionProvider final : public meta::region::ProvideRegion {
 public:
  explicit EnvironmentVariableRegionProvider(nxr_types::os_shim_internal::Env env = nxr_types::os_shim_internal::Env::real())
      : env_(std::move(env)) {}
  meta::region::future::ProvideRegion region() const override;
  // EnvironmentVariableRegionProvider { env: Env(Real) }
  void fmt_debug(base::DebugFormatter& f) const override {
    f.debug_struct("EnvironmentVariableRegionProvider").field("env", env_).finish();
  }

 private:
  nxr_types::os_shim_internal::Env env_;
};

}  // namespace nxr_config::environment::region
