#pragma once
// The request and response steps of the generated JSON clients' operations (the OIDC service's
// REST-style JSON, the identity-pool service's JSON 1.1): one compact JSON object POSTed with its
// default headers, and the response routed by its status.
//
//   auto request = post_json("/", body, "application/x-orv-json-1.1", "NXRPelvaneIdentityService.GetId", bag);
//   auto output = route_response<GetIdSpec>(response);

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_types/request_id.hpp"

namespace nxr_runtime::json_request {

// POST `path` with `body` and the default headers that the bag's header settings allow, in this
// order: content-type, "x-orv-target" (when `target` is not empty) and content-length. A header
// value the request cannot carry fails it.
std::expected<nxr_trelk_runtime_api::http::Request, ::base::BoxError> post_json(std::string_view path, std::string body,
                                                                               std::string_view content_type,
                                                                               std::string_view target,
                                                                               const nxr_trelk_types::config_bag::ConfigBag& bag);

// A response with its body in memory: a debug event under the operation's LOG_TARGET with the
// field "request_id" (its debug form, None without one), then a 2xx status to the operation's
// success reader and any other to its error reader:
//   static std::expected<Output, Error> de_http_response(std::uint16_t, const Headers&, std::string_view);
//   static Error de_http_error(std::uint16_t, const Headers&, std::string_view);
template <class Spec>
std::expected<typename Spec::Output, typename Spec::Error> route_response(const nxr_trelk_runtime_api::http::Response& response) {
  KIV_LOG_AT(::base::log::Level::Debug, Spec::LOG_TARGET,
             {{"request_id", ::base::debug_string(nxr_types::request_id::request_id(response.headers()))}}, "");
  const std::uint16_t status = response.status().as_u16();
  const std::string_view body = response.body().bytes().value_or(std::string_view());
  if (status >= 200 && status <= 299) return Spec::de_http_response(status, response.headers(), body);
  return std::unexpected(Spec::de_http_error(status, response.headers(), body));
}

}  // namespace nxr_runtime::json_request
