#pragma once
// What every copy of a client and every fluent builder shares: the client's configuration and
// its client-level plugins, assembled once by Client::from_conf.

#include "nxr_sdk_oidc/config.hpp"

namespace nxr_sdk_oidc::client {

using Handle = nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>::Handle;

}  // namespace nxr_sdk_oidc::client
