#pragma once
// What both completion-service clients share in their set-up: the timeouts.

#include "nxr_trelk_types/timeout.hpp"

namespace kiv_api_client::clients::shared {

// The connect, read, operation and attempt timeouts, all four the setting "api.timeout" (whole
// milliseconds, zero or more), else 300 seconds. Zero stays zero, with a warning.
nxr_trelk_types::timeout::TimeoutConfig timeout_config();

}  // namespace kiv_api_client::clients::shared
