/*
 * Looks up an endpoint's properties, prints it, and turns a builder's collected parts into one.
 */
#include "nxr_trelk_types/endpoint.hpp"

namespace nxr_trelk_types::endpoint {

const Document* Endpoint::property(std::string_view key) const {
  auto it = properties_.find(std::string(key));
  return it == properties_.end() ? nullptr : &it->second;
}

void Endpoint::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Endpoint").field("url", url_).field("headers", headers_).field("properties", properties_).finish();
}

std::expected<Endpoint, EndpointBuildError> EndpointBuilder::build() {
  // Checked before anything is moved, so a refused build leaves the builder's headers and
  // properties in place. A successful build moves them out.
  if (url_.empty()) return std::unexpected(EndpointBuildError());
  Endpoint e;
  e.url_ = std::move(url_);
  e.headers_ = std::move(headers_);
  e.properties_ = std::move(properties_);
  return e;
}

}  // namespace nxr_trelk_types::endpoint
