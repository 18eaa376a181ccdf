#pragma once
// The configuration of the bearer-token completion-service client: the builder, filled from the
// shared configuration and then by the application, and the immutable Config it builds.
//
//   auto conf = config::Builder::from(sdk_config).endpoint_url("https://127.0.0.1:8443").build();

#include <optional>
#include <utility>

#include "nxr_credential_types/provider/token.hpp"
#include "nxr_runtime/client_plugins.hpp"
#include "nxr_runtime/generated_client.hpp"
#include "nxr_trelk_runtime/client/auth/http.hpp"

namespace orvn_sayloom_client::config {

inline constexpr nxr_runtime::generated_client::ServiceTraits SERVICE_TRAITS{
    .service_layer_name = "OrvaneSayloomService",
    .config_layer_name = "orvn_sayloom_client::config::Config",
    .override_layer_name = "orvn_sayloom_client::config::ConfigOverrideRuntimePlugin",
    .api_service_id = "sayloomruntime",
    .api_version = "0.1.10231",
    .signed_client = false,
    .retry_partition = "sayloomruntime",
};

using Config = nxr_runtime::generated_client::BasicConfig<SERVICE_TRAITS>;
using nxr_runtime::client_plugins::HeaderSerializationSettings;
using nxr_runtime::client_plugins::IdempotencyTokenProvider;

class Builder : public nxr_runtime::generated_client::BasicBuilder<Builder, SERVICE_TRAITS> {
 public:
  Builder() = default;
  // Pre-filled from the shared configuration.
  static Builder from(const nxr_types::sdk_config::SdkConfig& sdk);

  // The identity resolver of "httpBearerAuth".
  Builder& set_token_provider(std::optional<nxr_credential_types::provider::token::SharedTokenProvider> provider) {
    if (provider) parts_.runtime_components.set_identity_resolver(
        nxr_trelk_runtime::client::auth::http::HTTP_BEARER_AUTH_SCHEME_ID(), provider->identity_resolver());
    return *this;
  }
  Builder token_provider(nxr_credential_types::provider::token::SharedTokenProvider provider) && {
    set_token_provider(std::move(provider));
    return std::move(*this);
  }
  Builder bearer_token_resolver(nxr_runtime::generated_client::SharedIdentityResolver resolver) && {
    parts_.runtime_components.set_identity_resolver(nxr_trelk_runtime::client::auth::http::HTTP_BEARER_AUTH_SCHEME_ID(),
                                                    std::move(resolver));
    return std::move(*this);
  }

  Config build() && { return Config(std::move(parts_).build(SERVICE_TRAITS)); }
};

// The per-call override of an operation called with a configuration override.
inline nxr_runtime::generated_client::ConfigOverrideRuntimePlugin config_override_plugin(Builder config_override,
                                                                                         const Config& conf) {
  return nxr_runtime::generated_client::ConfigOverrideRuntimePlugin(SERVICE_TRAITS, std::move(config_override).into_parts(),
                                                                    conf.config(), conf.runtime_components());
}

}  // namespace orvn_sayloom_client::config
