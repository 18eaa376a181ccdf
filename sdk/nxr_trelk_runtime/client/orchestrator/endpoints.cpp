#include "nxr_trelk_runtime/client/orchestrator/endpoints.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"

namespace nxr_trelk_runtime::client::orchestrator::endpoints {

namespace {
constexpr std::string_view log_target = "nxr_trelk_runtime::client::orchestrator::endpoints";
}

::base::awaitable<std::expected<void, ::base::BoxError>> orchestrate_endpoint(Identity identity, InterceptorContext& ctx,
                                                                                const RuntimeComponents& components,
                                                                                ConfigBag& bag) {
  KIV_TRACE("orchestrating endpoint resolution");
  EndpointResolverParams* params = bag.get_mut_from_interceptor_state<EndpointResolverParams>();
  if (params == nullptr) ::base::panic("endpoint resolver params must be set in the interceptor state");
  params->set_property(std::move(identity));

  const auto& resolver = components.endpoint_resolver();
  if (auto finalized = resolver.finalize_params(*params); !finalized) co_return std::unexpected(std::move(finalized).error());

  KIV_DEBUG({{"endpoint_params", ::base::dbg(*params)}}, "resolving endpoint");
  EndpointFuture pending = resolver.resolve_endpoint(*params);
  auto resolution = std::move(pending).get();
  std::expected<Endpoint, ::base::BoxError> endpoint = co_await std::move(resolution);
  if (!endpoint) co_return std::unexpected(std::move(endpoint).error());

  if (auto applied = apply_endpoint(*endpoint, ctx, bag); !applied) co_return std::unexpected(::base::BoxError(std::move(applied).error()));
  bag.interceptor_state().store_put(std::move(*endpoint));
  co_return std::expected<void, ::base::BoxError>{};
}

std::expected<void, ResolveEndpointError> apply_endpoint(const Endpoint& endpoint, InterceptorContext& ctx, const ConfigBag&) {
  KIV_DEBUG("will apply endpoint {}", ::base::debug_string(endpoint));
  nxr_trelk_runtime_api::http::Request* request = ctx.request_mut();
  if (request == nullptr) ::base::panic("set during serialization");

  if (auto set = request->uri_mut().set_endpoint(endpoint.url()); !set) {
    // The request is named by its method and path only: its debug form would carry its headers
    // (credentials among them) and its body into the error.
    return std::unexpected(ResolveEndpointError::msg(fmt::format("failed to apply endpoint `{}` to request `{} {}`",
                                                                 endpoint.url(), request->method().as_str(),
                                                                 request->uri().path()))
                               .with_source(::base::BoxError(std::move(set).error())));
  }

  auto& headers = request->headers_mut();
  for (const auto& [name, values] : endpoint.headers()) {
    headers.remove(name);
    for (const std::string& value : values) {
      auto header_name = nxr_trelk_runtime_api::http::headers::header_name(std::string(name));
      if (!header_name) {
        return std::unexpected(
            ResolveEndpointError::msg("invalid header name").with_source(::base::BoxError(std::move(header_name).error())));
      }
      auto header_value = nxr_trelk_runtime_api::http::headers::HeaderValue::from_text(value);
      if (!header_value) {
        return std::unexpected(
            ResolveEndpointError::msg("invalid header value").with_source(::base::BoxError(std::move(header_value).error())));
      }
      auto appended = headers.append(std::move(*header_name), std::move(*header_value));
      if (!appended) {
        return std::unexpected(ResolveEndpointError::msg("invalid header name").with_source(::base::BoxError(std::move(appended).error())));
      }
    }
  }
  return {};
}

EndpointFuture StaticUriEndpointResolver::resolve_endpoint(const EndpointResolverParams&) const {
  auto built = Endpoint::builder().url(endpoint_).build();
  if (!built) return std::expected<Endpoint, ::base::BoxError>(std::unexpected(::base::BoxError(std::move(built).error())));
  return std::expected<Endpoint, ::base::BoxError>(std::move(*built));
}

}  // namespace nxr_trelk_runtime::client::orchestrator::endpoints
