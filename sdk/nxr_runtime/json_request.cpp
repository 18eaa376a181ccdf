/*
 * Builds a JSON POST request step by step and returns the first error met, so a caller gets either
 * a complete request or none. The header settings read from the bag are applied to each default
 * header.
 */
#include "nxr_runtime/json_request.hpp"

#include "nxr_runtime/client_plugins.hpp"
#include "nxr_trelk_types/body.hpp"

namespace nxr_runtime::json_request {

std::expected<nxr_trelk_runtime_api::http::Request, ::base::BoxError> post_json(std::string_view path, std::string body,
                                                                               std::string_view content_type,
                                                                               std::string_view target,
                                                                               const nxr_trelk_types::config_bag::ConfigBag& bag) {
  const auto settings = client_plugins::HeaderSerializationSettings::from_bag(bag);
  // Taken before the body is moved into the request; a body of "{}" gives "2". The named string
  // also keeps the text alive for the view passed to add below.
  const std::string length = std::to_string(body.size());
  nxr_trelk_runtime_api::http::Request request{nxr_trelk_types::body::SdkBody(std::move(body))};
  request.set_method(nxr_trelk_runtime_api::http::Method::POST);
  if (auto uri = request.set_uri(path); !uri) return std::unexpected(::base::BoxError(std::move(uri).error()));
  // Turns a header failure into a BoxError, so each step below can return it unchanged.
  auto add = [&](std::string_view name, std::string_view value) -> std::expected<void, ::base::BoxError> {
    if (auto h = settings.set_default_header(request, name, value); !h) return std::unexpected(::base::BoxError(std::move(h).error()));
    return {};
  };
  if (auto h = add("content-type", content_type); !h) return std::unexpected(std::move(h).error());
  // An empty target leaves the header out instead of sending it blank.
  if (!target.empty()) {
    if (auto h = add("x-orv-target", target); !h) return std::unexpected(std::move(h).error());
  }
  if (auto h = add("content-length", length); !h) return std::unexpected(std::move(h).error());
  return request;
}

}  // namespace nxr_runtime::json_request
