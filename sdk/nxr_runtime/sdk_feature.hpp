#pragma once
// The SDK features of the shared configuration and log-in code, recorded in the configuration
// bag as an append list and reported in the user agent's business metrics.

#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_runtime::sdk_feature {

enum class NxrSdkFeature {
  AccountIdModePreferred,
  AccountIdModeDisabled,
  AccountIdModeRequired,
  KelboxTransfer,
  SsoLoginDevice,
  SsoLoginAuth,
};

// The member name ("SsoLoginDevice").
std::string_view to_string(NxrSdkFeature feature);
inline void fmt_debug(::base::DebugFormatter& f, NxrSdkFeature feature) { f.write(to_string(feature)); }

}  // namespace nxr_runtime::sdk_feature

template <>
struct nxr_trelk_types::config_bag::storable::StorerOf<nxr_runtime::sdk_feature::NxrSdkFeature> {
  using type = StoreAppend<nxr_runtime::sdk_feature::NxrSdkFeature>;
};
