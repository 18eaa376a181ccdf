#include "nxr_sdk_pelvaneidentity/config/endpoint.hpp"

#include "nxr_endpoint_lib/deployment.hpp"

namespace nxr_sdk_pelvaneidentity::config::endpoint::internals {

std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(
    const Params& params, endpoint_lib::diagnostic::DiagnosticCollector& diagnostics,
    const endpoint_lib::partition::PartitionResolver& partition_resolver) {
  namespace deployment = nxr_endpoint_lib::deployment;
  static constexpr nxr_endpoint_lib::rules::Service kService{
      .host_label = deployment::PELVANE_HOST_LABEL,
      .standard_dns_suffix = deployment::STANDARD_DNS_SUFFIX,
      .fips_host_label = deployment::PELVANE_FIPS_HOST_LABEL,
      .fips_dual_stack_standard_regions = deployment::PELVANE_FIPS_DUAL_STACK_STANDARD_REGIONS,
      .nxr_dual_stack_on_standard_suffix = true,
      .government_fips_plain = false,
      .region_must_be_host_label = false,
  };
  return nxr_endpoint_lib::resolver::resolve_regional(params, kService, diagnostics, partition_resolver);
}

}  // namespace nxr_sdk_pelvaneidentity::config::endpoint::internals
