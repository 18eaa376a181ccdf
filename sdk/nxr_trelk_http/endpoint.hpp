#pragma once
// Pointing a request URI at an endpoint.
//
//   HttpUri uri = *HttpUri::parse("/v1/credentials?a=1");
//   auto endpoint = *HttpUri::parse("http://169.254.170.2");
//   KIV_TRY(nxr_trelk_http::endpoint::apply_endpoint(uri, endpoint, nullptr));
//   // uri == "http://169.254.170.2/v1/credentials?a=1"

#include <expected>
#include <string>

#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_runtime_api/client/endpoint/error.hpp"
#include "nxr_trelk_runtime_api/http/http_uri.hpp"

namespace nxr_trelk_http::endpoint {

using nxr_trelk_runtime_api::client::endpoint::EndpointPrefix;
// The error the generated endpoint resolvers return when no endpoint can be resolved.
using nxr_trelk_runtime_api::client::endpoint::ResolveEndpointError;
using nxr_trelk_runtime_api::client::endpoint::error::InvalidEndpointError;
using nxr_trelk_runtime_api::http::HttpUri;

// Replaces `uri` by the endpoint's scheme and authority (with `prefix` written directly in
// front of the authority, when given) and the endpoint's path joined with the request's path and
// query. The request's own scheme and authority are discarded. On failure `uri` is unchanged.
std::expected<void, InvalidEndpointError> apply_endpoint(HttpUri& uri, const HttpUri& endpoint, const EndpointPrefix* prefix);

// The endpoint's path without one trailing "/", "/", then the request's path and query without
// one leading "/" (see nxr_trelk_runtime_api::http::merge_paths). A query in the endpoint is
// dropped with a warning.
std::string merge_paths(const HttpUri& endpoint, const HttpUri& uri);

}  // namespace nxr_trelk_http::endpoint
