#pragma once
// The bearer-token completion-service client: a shared handle to its Config and client plugins.
//
//   auto client = Client::from_conf(config::Builder::from(sdk).endpoint_url(url).build());

#include "orvn_sayloom_client/config.hpp"

namespace orvn_sayloom_client {

using Client = nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>;

}  // namespace orvn_sayloom_client
