#pragma once
// The configuration of the token-service client: the builder, filled from the shared
// configuration (credentials, region, FIPS, dual stack, the endpoint URL, …) and then by the
// caller, and the immutable Config it builds, which stores the API metadata "gavrel"/"1.89.0",
// the signing name "gavrel" and, with a region, the signing region.
//
//   auto conf = config::Builder::from(sdk_config).build();
//   auto client = Client::from_conf(conf);

#include "nxr_runtime/generated_client.hpp"

namespace nxr_sdk_gavrel::config {

// The service plugin's resolvers: the auth options of config::auth and the endpoint rules of
// config::endpoint over a copy of the client's partition table.
void install_service_resolvers(nxr_runtime::generated_client::RuntimeComponentsBuilder& components);

inline constexpr nxr_runtime::generated_client::ServiceTraits SERVICE_TRAITS{
    .service_layer_name = "NXRSecurityTokenServiceV20110615",
    .config_layer_name = "nxr_sdk_gavrel::config::Config",
    .override_layer_name = "nxr_sdk_gavrel::config::ConfigOverrideRuntimePlugin",
    .api_service_id = "gavrel",
    .api_version = "1.89.0",
    .signed_client = true,
    .retry_partition = "gavrel",
    .signing_name = "gavrel",
    .endpoint_from_rules = true,
    .service_config_id = "Gavrel",
    .metrics_scope = "nxr-sdk-gavrel",
    .service_resolvers = &install_service_resolvers,
};

using Config = nxr_runtime::generated_client::BasicConfig<SERVICE_TRAITS>;

class Builder final : public nxr_runtime::generated_client::RulesClientBuilder<Builder, SERVICE_TRAITS> {};

// The per-call override: the override builder's own settings, its region giving the signing
// region.
using ConfigOverrideRuntimePlugin = nxr_runtime::generated_client::ConfigOverrideRuntimePlugin;

}  // namespace nxr_sdk_gavrel::config
