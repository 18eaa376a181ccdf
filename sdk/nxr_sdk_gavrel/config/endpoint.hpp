#pragma once
// Where a token-service request goes: the endpoint parameters of an operation, the rule tree
// over the partition table, the client's default resolver and the adapter the runtime calls.
//
//   auto params = Params::builder().region("na-east-1").build();
//   DefaultResolver resolver;                 // a copy of the client's partition table
//   auto endpoint = co_await resolver.resolve_endpoint(*params).get();
//   // "https://gavrel.na-east-1.orvanecloud.com"

#include <expected>
#include <optional>
#include <string>

#include "base/debug.hpp"
#include "nxr_endpoint_lib/resolver.hpp"
#include "nxr_sdk_gavrel/endpoint_lib.hpp"

namespace nxr_sdk_gavrel::config::endpoint {

using nxr_endpoint_lib::resolver::Endpoint;
using nxr_endpoint_lib::resolver::EndpointFuture;
using nxr_endpoint_lib::resolver::ResolveEndpointError;
using InvalidParams = nxr_endpoint_lib::resolver::InvalidParams;

class ParamsBuilder;

struct Params {
  std::optional<std::string> region;
  bool use_dual_stack = false;
  bool use_fips = false;
  std::optional<std::string> endpoint;
  // Sends the legacy regions to the one global endpoint.
  bool use_global_endpoint = false;

  static ParamsBuilder builder();
  bool operator==(const Params&) const = default;
  // Params { region: .., use_dual_stack: .., use_fips: .., endpoint: .., use_global_endpoint: .. };
  // the user-info of a custom endpoint shows as "** redacted **".
  void fmt_debug(::base::DebugFormatter& f) const;
};

class ParamsBuilder {
 public:
  ParamsBuilder& region(std::string v) { return set_region(std::move(v)); }
  ParamsBuilder& set_region(std::optional<std::string> v);
  ParamsBuilder& use_dual_stack(bool v) { return set_use_dual_stack(v); }
  ParamsBuilder& set_use_dual_stack(std::optional<bool> v);
  ParamsBuilder& use_fips(bool v) { return set_use_fips(v); }
  ParamsBuilder& set_use_fips(std::optional<bool> v);
  ParamsBuilder& endpoint(std::string v) { return set_endpoint(std::move(v)); }
  ParamsBuilder& set_endpoint(std::optional<std::string> v);
  ParamsBuilder& use_global_endpoint(bool v) { return set_use_global_endpoint(v); }
  ParamsBuilder& set_use_global_endpoint(std::optional<bool> v);
  // The switches default to false, so this always succeeds.
  std::expected<Params, InvalidParams> build() const;

 private:
  Params params_;
};

inline ParamsBuilder Params::builder() { return ParamsBuilder(); }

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

}  // namespace nxr_sdk_gavrel::config::endpoint
