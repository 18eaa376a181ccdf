#include "nxr_sdk_oidc/config/endpoint.hpp"

#include "nxr_endpoint_lib/deployment.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/error.hpp"
#include "nxr_types/endpoint_config.hpp"
#include "nxr_types/region.hpp"

namespace nxr_sdk_oidc::config::endpoint::internals {

std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(
    const Params& params, endpoint_lib::diagnostic::DiagnosticCollector& diagnostics,
    const endpoint_lib::partition::PartitionResolver& partition_resolver) {
  static constexpr nxr_endpoint_lib::rules::Service kService{nxr_endpoint_lib::deployment::OIDC_HOST_LABEL,
                                                             nxr_endpoint_lib::deployment::STANDARD_DNS_SUFFIX};
  return nxr_endpoint_lib::resolver::resolve_regional(params, kService, diagnostics, partition_resolver);
}

}  // namespace nxr_sdk_oidc::config::endpoint::internals

namespace nxr_sdk_oidc::config::endpoint {

std::expected<Params, InvalidParams> params_from_bag(const nxr_trelk_types::config_bag::ConfigBag& bag) {
  ParamsBuilder builder;
  if (const auto* region = bag.load<nxr_types::region::Region>()) builder.region(region->as_ref());
  if (const auto* dual_stack = bag.load<nxr_types::endpoint_config::UseDualStack>()) builder.use_dual_stack(dual_stack->value);
  if (const auto* fips = bag.load<nxr_types::endpoint_config::UseFips>()) builder.use_fips(fips->value);
  if (const auto* url = bag.load<nxr_types::endpoint_config::EndpointUrl>()) builder.endpoint(url->url);
  return builder.build();
}

nxr_trelk_runtime_api::client::interceptors::HookResult store_params(nxr_trelk_types::config_bag::ConfigBag& bag) {
  auto params = params_from_bag(bag);
  if (!params) {
    return std::unexpected(::base::BoxError(nxr_trelk_runtime_api::client::interceptors::error::ContextAttachedError(
        "endpoint params could not be built", ::base::BoxError(std::move(params).error()))));
  }
  bag.interceptor_state().store_put(nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams(std::move(*params)));
  return {};
}

}  // namespace nxr_sdk_oidc::config::endpoint
