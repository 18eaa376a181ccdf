#pragma once
// Where a PostMetrics request goes: the service has no endpoint rules, so the caller supplies
// the resolver. Its parameter record is empty.
//
//   class Fixed final : public ResolveEndpoint { ... resolve_endpoint(const Params&) ... };
//   builder.endpoint_resolver(std::make_shared<const Fixed>());

#include "base/debug.hpp"
#include "nxr_endpoint_lib/resolver.hpp"

namespace orvn_fennick_telemetry_client::config::endpoint {

using nxr_endpoint_lib::resolver::Endpoint;
using nxr_endpoint_lib::resolver::EndpointFuture;

// The endpoint parameters of this client's operation: none.
struct Params {
  bool operator==(const Params&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const { f.write("Params"); }
};

// The client's resolver interface.
using ResolveEndpoint = nxr_endpoint_lib::resolver::ServiceResolveEndpoint<Params>;
// The runtime's resolver over it; parameters of another type give "params of expected type was
// not present" without asking the wrapped resolver.
using DowncastParams = nxr_endpoint_lib::resolver::DowncastParams<Params>;

}  // namespace orvn_fennick_telemetry_client::config::endpoint
