#pragma once
// The configuration of the single-sign-on portal client: the builder, filled from the shared
// configuration (credentials, region, FIPS, dual stack, the endpoint URL, …) and then by the
// caller, and the immutable Config it builds, which stores the API metadata "sso"/"1.87.0", the
// signing name "nxrssoportal" and, with a region, the signing region.
//
//   auto conf = config::Builder::from(sdk_config).build();
//   auto client = Client::from_conf(conf);

#include "nxr_runtime/generated_client.hpp"

namespace nxr_sdk_sso::config {

// The service plugin's resolvers: the auth options of config::auth and the endpoint rules of
// config::endpoint over a copy of the client's partition table.
void install_service_resolvers(nxr_runtime::generated_client::RuntimeComponentsBuilder& components);

inline constexpr nxr_runtime::generated_client::ServiceTraits SERVICE_TRAITS{
    .service_layer_name = "NXRSSOPortalService",
    .config_layer_name = "nxr_sdk_sso::config::Config",
    .override_layer_name = "nxr_sdk_sso::config::ConfigOverrideRuntimePlugin",
    .api_service_id = "sso",
    .api_version = "1.87.0",
    .signed_client = true,
    .retry_partition = "sso",
    .signing_name = "nxrssoportal",
    .endpoint_from_rules = true,
    .service_config_id = "SSO",
    .metrics_scope = "nxr-sdk-sso",
    .service_resolvers = &install_service_resolvers,
};

using Config = nxr_runtime::generated_client::BasicConfig<SERVICE_TRAITS>;

class Builder final : public nxr_runtime::generated_client::RulesClientBuilder<Builder, SERVICE_TRAITS> {};

// The per-call override: the override builder's own settings, its region giving the signing
// region.
using ConfigOverrideRuntimePlugin = nxr_runtime::generated_client::ConfigOverrideRuntimePlugin;

}  // namespace nxr_sdk_sso::config
