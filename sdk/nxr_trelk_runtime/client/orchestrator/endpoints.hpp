#pragma once
// Endpoint resolution during an attempt, and writing a resolved endpoint into the request: its
// URL becomes the request's scheme, authority and path prefix, its headers replace the
// request's headers of the same names.

#include <cstdint>
#include <expected>
#include <string>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/endpoint.hpp"

namespace nxr_trelk_runtime::client::orchestrator::endpoints {

using nxr_trelk_runtime_api::client::endpoint::EndpointFuture;
using nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams;
using nxr_trelk_runtime_api::client::endpoint::ResolveEndpointError;
using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::endpoint::Endpoint;

// Resolves the endpoint from the params in the bag's interceptor state (with the identity among
// their properties), applies it to the request and stores it in the interceptor state. A
// failure leaves no endpoint stored.
::base::awaitable<std::expected<void, ::base::BoxError>> orchestrate_endpoint(Identity identity, InterceptorContext& ctx,
                                                                                const RuntimeComponents& components,
                                                                                ConfigBag& bag);

// Points the context's request at the endpoint and replaces the request's headers of each name
// the endpoint gives with its values. Stops at the first bad header; what was done before stays.
std::expected<void, ResolveEndpointError> apply_endpoint(const Endpoint& endpoint, InterceptorContext& ctx,
                                                         const ConfigBag& bag);

// A resolver of one fixed URL, whatever the params (the hand-built operations).
class StaticUriEndpointResolver final : public nxr_trelk_runtime_api::client::endpoint::ResolveEndpoint {
 public:
  // An endpoint without a URL cannot be built: an empty URL is refused on every resolution
  // with the endpoint builder's error.
  static StaticUriEndpointResolver uri(std::string endpoint) { return StaticUriEndpointResolver(std::move(endpoint)); }

  // StaticUriEndpointResolver { endpoint: ".." }
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("StaticUriEndpointResolver").field("endpoint", endpoint_).finish();
  }
  EndpointFuture resolve_endpoint(const EndpointResolverParams& params) const override;

 private:
  explicit StaticUriEndpointResolver(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  std::string endpoint_;
};

}  // namespace nxr_trelk_runtime::client::orchestrator::endpoints
