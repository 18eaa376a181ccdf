#pragma once
// Header helpers of the generated request serializers.

#include <expected>
#include <string>
#include <string_view>

#include "nxr_trelk_runtime_api/http/error.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"

namespace nxr_trelk_http::header {

// A request being built: the request, or the first error met while building it.
using RequestBuilder = std::expected<nxr_trelk_runtime_api::http::Request, nxr_trelk_runtime_api::http::HttpError>;

// Adds `name: value` unless the request already has the name (in any letter case). A builder
// in its error state stays in it; a value the header rules refuse puts it there.
RequestBuilder set_request_header_if_absent(RequestBuilder builder, std::string_view name, std::string value);

}  // namespace nxr_trelk_http::header
