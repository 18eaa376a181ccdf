#pragma once
// The portal client's error metadata reader: the shared JSON one (the "x-orvn-errortype" header
// beats the body's "code", then "__type"; the message from "message", "Message" or
// "errorMessage"; the code cut at ':' and then after '#').

#include "nxr_trelk_json/error_metadata.hpp"

namespace nxr_sdk_sso::json_errors {

using nxr_trelk_json::error_metadata::ErrorBody;
using nxr_trelk_json::error_metadata::parse_error_body;
using nxr_trelk_json::error_metadata::parse_error_metadata;
using nxr_trelk_json::error_metadata::sanitize_error_code;

}  // namespace nxr_sdk_sso::json_errors
