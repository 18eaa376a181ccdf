/*
 * Points a request URI at an endpoint by joining prefix and authority, merging the paths and
 * assembling a new URI from the parts. The request is assigned only after the last step that can
 * fail, so an error leaves it as it was.
 */
#include "nxr_trelk_http/endpoint.hpp"

#include "nxr_trelk_runtime_api/http/request.hpp"

namespace nxr_trelk_http::endpoint {

namespace {
// Handed to the shared merge_paths so that its warning is logged under this module's name.
constexpr std::string_view log_target = "nxr_trelk_http::endpoint";
}  // namespace

std::string merge_paths(const HttpUri& endpoint, const HttpUri& uri) {
  return nxr_trelk_runtime_api::http::merge_paths(endpoint, uri, log_target);
}

std::expected<void, InvalidEndpointError> apply_endpoint(HttpUri& uri, const HttpUri& endpoint, const EndpointPrefix* prefix) {
  // Without an authority or a prefix the text stays empty and the parse refuses it, so that error
  // is reported ahead of a missing scheme.
  std::string authority_text = endpoint.authority() ? endpoint.authority()->as_str() : std::string();
  if (prefix != nullptr && !prefix->as_str().empty()) authority_text = prefix->as_str() + authority_text;
  auto authority = nxr_trelk_runtime_api::http::Authority::parse(authority_text);
  if (!authority) {
    return std::unexpected(
        InvalidEndpointError::failed_to_construct_authority(std::move(authority_text), ::base::BoxError(authority.error())));
  }
  if (!endpoint.scheme()) return std::unexpected(InvalidEndpointError::endpoint_must_have_scheme());
  std::string path_and_query = merge_paths(endpoint, uri);
  auto assembled = HttpUri::from_parts(*endpoint.scheme(), authority->as_str(), path_and_query);
  if (!assembled) return std::unexpected(InvalidEndpointError::failed_to_construct_uri(::base::BoxError(assembled.error())));
  uri = std::move(*assembled);
  return {};
}

}  // namespace nxr_trelk_http::endpoint
