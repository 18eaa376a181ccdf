#pragma once
// The retry-mode feature tracker of the generated clients, under this client's name: it records
// RetryModeStandard or RetryModeAdaptive once per call when the call has a retry configuration.

#include "nxr_runtime/client_plugins.hpp"

namespace nxr_sdk_oidc::sdk_feature_tracker::retry_mode {

using nxr_runtime::client_plugins::RetryModeFeatureTrackerInterceptor;

}  // namespace nxr_sdk_oidc::sdk_feature_tracker::retry_mode
