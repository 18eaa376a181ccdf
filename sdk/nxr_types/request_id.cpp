#include "nxr_types/request_id.hpp"

namespace nxr_types::request_id {

std::optional<std::string_view> request_id(const nxr_trelk_runtime_api::http::Headers& headers) {
  if (auto id = headers.get("x-orvn-requestid")) return id;
  return headers.get("x-orv-request-id");
}

std::optional<std::string_view> request_id(const nxr_trelk_runtime_api::http::Response& response) {
  return request_id(response.headers());
}

}  // namespace nxr_types::request_id
