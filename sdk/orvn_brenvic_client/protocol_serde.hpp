#pragma once
// The readers of the signed client's successful ListCustomizations responses.

#include <cstdint>
#include <expected>
#include <string_view>

#include "nxr_trelk_json/deserialize.hpp"
#include "nxr_trelk_json/deserialize/error_shape.hpp"
#include "nxr_trelk_json/deserialize/shape.hpp"
#include "nxr_trelk_json/serialize.hpp"
#include "nxr_trelk_types/body.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "orvn_brenvic_client/operation/list_customizations.hpp"
#include "orvn_brenvic_client/operation/list_customizations/error.hpp"
#include "orvn_brenvic_client/types.hpp"
#include "orvn_brenvic_client/types/error.hpp"

namespace orvn_brenvic_client::protocol_serde {

using nxr_trelk_json::deserialize::DeserializeError;
using nxr_trelk_json::deserialize::PeekableTokens;
using nxr_trelk_json::deserialize::shape::Read;

Read<types::CustomizationSummary> de_customization_summary(PeekableTokens& tokens);
Read<operation::list_customizations::CustomizationSummaryList> de_customization_summary_list(PeekableTokens& tokens);

// The request body: the members that are set, in declaration order ("{}" with none).
void ser_list_customizations_input_input(nxr_trelk_json::serialize::JsonObjectWriter& obj,
                                         const operation::list_customizations::ListCustomizationsInput& input);
nxr_trelk_types::body::SdkBody ser_list_customizations_input(
    const operation::list_customizations::ListCustomizationsInput& input);

// The body's members read into the builder (an empty body reads as "{}").
std::expected<operation::list_customizations::ListCustomizationsOutputBuilder, DeserializeError> de_list_customizations(
    std::string_view body, operation::list_customizations::ListCustomizationsOutputBuilder builder);

// A 2xx response: the body, the headers' request id, the correction, the output; a reading or
// build error is the operation's unhandled error.
std::expected<operation::list_customizations::ListCustomizationsOutput,
              operation::list_customizations::ListCustomizationsError>
de_list_customizations_http_response(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                     std::string_view body);

// The code and message of a failed response (the status is not consulted).
std::expected<nxr_trelk_types::error::metadata::Builder, DeserializeError> parse_http_error_metadata(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);

// "message" and "reason" of an error body into the builder: de_access_denied_exception_json_err,
// de_internal_server_exception_json_err, de_throttling_exception_json_err,
// de_validation_exception_json_err.
ORVN_BRENVIC_ERROR_SHAPES(NXR_REASON_ERROR_READER_DECL)

// A response that is not a success as the operation's error; never fails.
operation::list_customizations::ListCustomizationsError de_list_customizations_http_error(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);

}  // namespace orvn_brenvic_client::protocol_serde
