#pragma once
// Where an identity-pool request goes: the endpoint parameters of an operation, the rule tree
// over the client's partition table, the client's default resolver and the adapter the runtime
// calls. The region goes into the host as it stands.
//
//   auto params = *ParamsBuilder().region("us-east-1").build();
//   DefaultResolver resolver;                 // a copy of the client's partition table
//   auto endpoint = co_await resolver.resolve_endpoint(params).get();
//   // "https://pelvane-identity.us-east-1.orvanecloud.com"
//
// FIPS with dual stack in us-east-1, us-east-2, us-west-1 and us-west-2 gives the FIPS host on
// the standard suffix; dual stack in the partition "nxr" gives the plain host on the standard
// suffix; elsewhere the partition's suffixes apply.

#include <expected>

#include "nxr_endpoint_lib/resolver.hpp"
#include "nxr_sdk_pelvaneidentity/endpoint_lib.hpp"

namespace nxr_sdk_pelvaneidentity::config::endpoint {

using nxr_endpoint_lib::resolver::Endpoint;
using nxr_endpoint_lib::resolver::EndpointFuture;
using nxr_endpoint_lib::resolver::ResolveEndpointError;
using InvalidParams = nxr_endpoint_lib::resolver::InvalidParams;

struct ParamsTag {};
using Params = nxr_endpoint_lib::resolver::RegionalParams<ParamsTag>;
using ParamsBuilder = nxr_endpoint_lib::resolver::RegionalParamsBuilder<ParamsTag>;

namespace internals {
// The rule tree.
std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(
    const Params& params, endpoint_lib::diagnostic::DiagnosticCollector& diagnostics,
    const endpoint_lib::partition::PartitionResolver& partition_resolver);
}  // namespace internals

// The service's own resolver interface.
using ResolveEndpoint = nxr_endpoint_lib::resolver::ServiceResolveEndpoint<Params>;
using DefaultResolver = nxr_endpoint_lib::resolver::DefaultResolver<Params, &endpoint_lib::DEFAULT_PARTITION_RESOLVER,
                                                                    &internals::resolve_endpoint>;
using DowncastParams = nxr_endpoint_lib::resolver::DowncastParams<Params>;

}  // namespace nxr_sdk_pelvaneidentity::config::endpoint
