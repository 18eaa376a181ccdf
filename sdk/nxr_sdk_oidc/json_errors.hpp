#pragma once
// The OIDC client's error metadata reader: the shared JSON one.

#include "nxr_trelk_json/error_metadata.hpp"

namespace nxr_sdk_oidc::json_errors {

using nxr_trelk_json::error_metadata::parse_error_metadata;

}  // namespace nxr_sdk_oidc::json_errors
