#pragma once
// The single-sign-on portal client: one shared handle to its Config and its client-level
// plugins, from which every operation starts. Client::from_conf throws std::logic_error
// "Invalid client configuration: …" for a configuration without a behaviour version or with
// plugins that fail validation (programming errors).
//
//   auto client = Client::from_conf(config::Builder::from(sdk_config).build());

#include "nxr_sdk_sso/config.hpp"

namespace nxr_sdk_sso {

using Client = nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>;

}  // namespace nxr_sdk_sso
