#pragma once
// This client's error metadata reader: the shared JSON one.

#include "nxr_trelk_json/error_metadata.hpp"

namespace orvn_brenvic_client::json_errors {

using nxr_trelk_json::error_metadata::parse_error_metadata;

}  // namespace orvn_brenvic_client::json_errors
