/*
 * Adds a header to a request under construction unless its name is already there.
 */
#include "nxr_trelk_http/header.hpp"

namespace nxr_trelk_http::header {

RequestBuilder set_request_header_if_absent(RequestBuilder builder, std::string_view name, std::string value) {
  // The error test must come first, as a failed builder has no headers to look at.
  if (!builder || builder->headers().contains(name)) return builder;
  auto added = builder->headers_mut().append(name, std::move(value));
  if (!added) return std::unexpected(std::move(added).error());
  return builder;
}

}  // namespace nxr_trelk_http::header
