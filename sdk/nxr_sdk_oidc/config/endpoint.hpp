#pragma once
// Where an OIDC request goes: the endpoint parameters of an operation, the rule tree over the
// partition table, the client's default resolver and the adapter the runtime calls. The service
// has no global endpoint.
//
//   auto params = Params{"na-east-1", false, false, std::nullopt};
//   DefaultResolver resolver;                 // a copy of the client's partition table
//   auto endpoint = co_await resolver.resolve_endpoint(params).get();
//   // "https://oidc.na-east-1.orvanecloud.com"

#include <expected>

#include "nxr_endpoint_lib/resolver.hpp"
#include "nxr_sdk_oidc/endpoint_lib.hpp"

namespace nxr_sdk_oidc::config::endpoint {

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

}  // namespace nxr_sdk_oidc::config::endpoint
