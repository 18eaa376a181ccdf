#pragma once
// The configuration of the OIDC client: the builder, filled from the shared configuration
// (credentials, region, FIPS, dual stack, the endpoint URL set in code or else the service's own
// setting under "SSO OIDC" or else the shared one, …) and then by the caller, and the immutable
// Config it builds, which stores the API metadata "oidc"/"1.89.0", the signing name "oidc-oauth"
// and, with a region, the signing region. The service plugin, the per-call override plugin and
// the plugin assembly are the generated clients' shared construction framework.
//
//   auto conf = config::Builder::from(sdk_config).endpoint_url("https://127.0.0.1:8443").build();

#include "nxr_runtime/generated_client.hpp"

namespace nxr_sdk_oidc::config {

// The service plugin's resolvers: the auth options of config::auth and the endpoint rules of
// config::endpoint over a copy of the client's partition table.
void install_service_resolvers(nxr_runtime::generated_client::RuntimeComponentsBuilder& components);

inline constexpr nxr_runtime::generated_client::ServiceTraits SERVICE_TRAITS{
    .service_layer_name = "NXROIDCService",
    .config_layer_name = "nxr_sdk_oidc::config::Config",
    .override_layer_name = "nxr_sdk_oidc::config::ConfigOverrideRuntimePlugin",
    .api_service_id = "oidc",
    .api_version = "1.89.0",
    .signed_client = true,
    .retry_partition = "oidc",
    .signing_name = "oidc-oauth",
    .endpoint_from_rules = true,
    .service_config_id = "SSO OIDC",
    .metrics_scope = "nxr-sdk-oidc",
    .service_resolvers = &install_service_resolvers,
};

using Config = nxr_runtime::generated_client::BasicConfig<SERVICE_TRAITS>;

class Builder final : public nxr_runtime::generated_client::RulesClientBuilder<Builder, SERVICE_TRAITS> {};

// The service's defaults, applied to every call (order Defaults).
using ServiceRuntimePlugin = nxr_runtime::generated_client::ServiceRuntimePlugin;
// The per-call override: the override builder's own settings, its region giving the signing
// region (order Overrides).
using ConfigOverrideRuntimePlugin = nxr_runtime::generated_client::ConfigOverrideRuntimePlugin;

}  // namespace nxr_sdk_oidc::config
