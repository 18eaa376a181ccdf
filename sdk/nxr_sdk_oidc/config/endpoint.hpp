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
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "nxr_endpoint_lib/resolver.hpp"
#include "nxr_sdk_oidc/endpoint_lib.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_types/config_bag.hpp"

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

// The parameters of a call from its configuration bag: the region, the dual-stack and FIPS flags
// and the custom endpoint URL (an entry unset in a layer counts as not set).
std::expected<Params, InvalidParams> params_from_bag(const nxr_trelk_types::config_bag::ConfigBag& bag);

// Builds the Params from the bag and stores them in its interceptor state; a building failure is
// "endpoint params could not be built" with the InvalidParams as its cause.
nxr_trelk_runtime_api::client::interceptors::HookResult store_params(nxr_trelk_types::config_bag::ConfigBag& bag);

// The endpoint-parameter interceptor of one operation. `Operation` names the operation's input
// record and the texts:
//
//   struct CreateTokenEndpointParams {
//     using Input = CreateTokenInput;
//     static constexpr std::string_view name = "CreateTokenEndpointParamsInterceptor";
//     static constexpr std::string_view input_name = "CreateTokenInput";
//   };
//   using CreateTokenEndpointParamsInterceptor = EndpointParamsInterceptor<CreateTokenEndpointParams>;
//
// Before execution it stores the call's Params, type-erased, in the bag's interceptor state.
template <class Operation>
class EndpointParamsInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  using HookResult = nxr_trelk_runtime_api::client::interceptors::HookResult;

  void fmt_debug(::base::DebugFormatter& f) const override { f.write(Operation::name); }
  std::string_view name() const override { return Operation::name; }

  HookResult read_before_execution(nxr_trelk_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef context,
                                   nxr_trelk_types::config_bag::ConfigBag& bag) const override {
    if (context.input().template downcast_ref<typename Operation::Input>() == nullptr) {
      return std::unexpected(::base::BoxError::msg("failed to downcast to " + std::string(Operation::input_name)));
    }
    return store_params(bag);
  }
};

}  // namespace nxr_sdk_oidc::config::endpoint
