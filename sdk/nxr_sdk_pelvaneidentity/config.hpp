#pragma once
// The configuration of the identity-pool client: the builder (behaviour version, region, app
// name, HTTP client, endpoint URL, …) and the immutable Config it builds, which stores the API
// metadata "pelvaneidentity"/"1.88.0", the signing name "pelvane-identity" and, with a region,
// the signing region. Its retry partition is "pelvaneidentity", or "pelvaneidentity-<region>";
// its call metrics go under the scope "nxr-sdk-pelvaneidentity".
//
//   auto conf = config::Builder()
//                   .behavior_version(BehaviorVersion::latest())
//                   .region(Region::from_static("us-east-1"))
//                   .http_client(shared_https_client)
//                   .build();
//   auto client = Client::from_conf(conf);

#include "nxr_runtime/generated_client.hpp"

namespace nxr_sdk_pelvaneidentity::config {

// The service plugin's resolvers: the auth options of config::auth and the endpoint rules of
// config::endpoint over a copy of the client's partition table.
void install_service_resolvers(nxr_runtime::generated_client::RuntimeComponentsBuilder& components);

inline constexpr nxr_runtime::generated_client::ServiceTraits SERVICE_TRAITS{
    .service_layer_name = "NXRPelvaneIdentityService",
    .config_layer_name = "nxr_sdk_pelvaneidentity::config::Config",
    .override_layer_name = "nxr_sdk_pelvaneidentity::config::ConfigOverrideRuntimePlugin",
    .api_service_id = "pelvaneidentity",
    .api_version = "1.88.0",
    .signed_client = true,
    .retry_partition = "pelvaneidentity",
    .signing_name = "pelvane-identity",
    .endpoint_from_rules = true,
    .service_config_id = "Pelvane Identity",
    .metrics_scope = "nxr-sdk-pelvaneidentity",
    .service_resolvers = &install_service_resolvers,
};

using Config = nxr_runtime::generated_client::BasicConfig<SERVICE_TRAITS>;

class Builder final : public nxr_runtime::generated_client::RulesClientBuilder<Builder, SERVICE_TRAITS> {};

// The per-call override: the override builder's own settings, its region giving the signing
// region.
using ConfigOverrideRuntimePlugin = nxr_runtime::generated_client::ConfigOverrideRuntimePlugin;

}  // namespace nxr_sdk_pelvaneidentity::config
