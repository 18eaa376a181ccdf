#include "nxr_sdk_oidc/config/endpoint.hpp"

#include "nxr_endpoint_lib/deployment.hpp"

namespace nxr_sdk_oidc::config::endpoint::internals {

std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(
    const Params& params, endpoint_lib::diagnostic::DiagnosticCollector& diagnostics,
    const endpoint_lib::partition::PartitionResolver& partition_resolver) {
  static constexpr nxr_endpoint_lib::rules::Service kService{nxr_endpoint_lib::deployment::OIDC_HOST_LABEL,
                                                             nxr_endpoint_lib::deployment::STANDARD_DNS_SUFFIX};
  return nxr_endpoint_lib::resolver::resolve_regional(params, kService, diagnostics, partition_resolver);
}

}  // namespace nxr_sdk_oidc::config::endpoint::internals
