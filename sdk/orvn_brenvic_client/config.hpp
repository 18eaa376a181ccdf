#pragma once
// The configuration of the signed completion-service client: the builder, filled from the
// shared configuration (credentials and region first) and then by the application, and the
// immutable Config it builds, which stores the signing name "sayloom" and the signing region.
//
//   auto conf = config::Builder::from(sdk_config).endpoint_url("https://127.0.0.1:8443").build();

#include <optional>
#include <utility>

#include "nxr_credential_types/provider/credentials.hpp"
#include "nxr_runtime/auth/nxr4.hpp"
#include "nxr_runtime/client_plugins.hpp"
#include "nxr_runtime/generated_client.hpp"

namespace orvn_brenvic_client::config {

inline constexpr nxr_runtime::generated_client::ServiceTraits SERVICE_TRAITS{
    .service_layer_name = "NXRSayloomService",
    .config_layer_name = "orvn_brenvic_client::config::Config",
    .override_layer_name = "orvn_brenvic_client::config::ConfigOverrideRuntimePlugin",
    .api_service_id = "sayloom",
    .api_version = "0.1.10231",
    .signed_client = true,
    .retry_partition = "sayloom",
    .signing_name = "sayloom",
};

using Config = nxr_runtime::generated_client::BasicConfig<SERVICE_TRAITS>;
using nxr_runtime::client_plugins::HeaderSerializationSettings;
using nxr_runtime::client_plugins::IdempotencyTokenProvider;

class Builder : public nxr_runtime::generated_client::SignedClientBuilder<Builder, SERVICE_TRAITS> {
 public:
  Builder() = default;
  // Pre-filled from the shared configuration.
  static Builder from(const nxr_types::sdk_config::SdkConfig& sdk);
};

// The per-call override of an operation called with a configuration override.
inline nxr_runtime::generated_client::ConfigOverrideRuntimePlugin config_override_plugin(Builder config_override,
                                                                                         const Config& conf) {
  return nxr_runtime::generated_client::ConfigOverrideRuntimePlugin(SERVICE_TRAITS, std::move(config_override).into_parts(),
                                                                    conf.config(), conf.runtime_components());
}

}  // namespace orvn_brenvic_client::config
