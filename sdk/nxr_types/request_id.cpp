/*
 * Looks up the request id in the headers, and copies it into error metadata on request.
 */
#include "nxr_types/request_id.hpp"

namespace nxr_types::request_id {

std::optional<std::string_view> request_id(const nxr_trelk_runtime_api::http::Headers& headers) {
  // The first header wins whenever it is found; the second is a fallback.
  if (auto id = headers.get("x-orvn-requestid")) return id;
  return headers.get("x-orv-request-id");
}

std::optional<std::string_view> request_id(const nxr_trelk_runtime_api::http::Response& response) {
  return request_id(response.headers());
}

nxr_trelk_types::error::metadata::Builder apply_request_id(nxr_trelk_types::error::metadata::Builder builder,
                                                           const nxr_trelk_runtime_api::http::Headers& headers) {
  // Without an id the builder is returned as it came, so no empty extra is added.
  if (auto id = request_id(headers)) builder.custom("nxr_request_id", std::string(*id));
  return builder;
}

}  // namespace nxr_types::request_id
