#pragma once
// The configuration of the telemetry metrics client: every request signed with "nxr4" under the
// signing name "gateway-api" and the configured region, with the caller's credentials provider
// and endpoint resolver; the rest from the default plugins.
//
//   auto conf = config::Builder()
//                   .behavior_version(BehaviorVersion::latest())
//                   .region(Region("us-east-1"))
//                   .credentials_provider(SharedCredentialsProvider(provider))
//                   .endpoint_resolver(std::make_shared<const MyEndpoint>())
//                   .build();

#include <memory>
#include <utility>

#include "nxr_runtime/generated_client.hpp"
#include "orvn_fennick_telemetry_client/config/endpoint.hpp"

namespace orvn_fennick_telemetry_client::config {

inline constexpr nxr_runtime::generated_client::ServiceTraits SERVICE_TRAITS{
    .service_layer_name = "",
    .config_layer_name = "orvn_fennick_telemetry_client::config::Config",
    .override_layer_name = "orvn_fennick_telemetry_client::config::ConfigOverrideRuntimePlugin",
    .api_service_id = "fennicktelemetry",
    .api_version = "1.0.0",
    .signed_client = true,
    .retry_partition = "fennicktelemetry",
    .signing_name = "gateway-api",
    .caller_endpoint = true,
};

using Config = nxr_runtime::generated_client::BasicConfig<SERVICE_TRAITS>;

class Builder : public nxr_runtime::generated_client::SignedClientBuilder<Builder, SERVICE_TRAITS> {
 public:
  Builder() = default;

  // The endpoint of every call; a later resolver replaces an earlier one.
  Builder& set_endpoint_resolver(std::shared_ptr<const endpoint::ResolveEndpoint> resolver) {
    parts_.runtime_components.set_endpoint_resolver(endpoint::DowncastParams(std::move(resolver)));
    return *this;
  }
  Builder endpoint_resolver(std::shared_ptr<const endpoint::ResolveEndpoint> resolver) && {
    set_endpoint_resolver(std::move(resolver));
    return std::move(*this);
  }
};

}  // namespace orvn_fennick_telemetry_client::config
