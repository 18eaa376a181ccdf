#pragma once
// The readers of the signed client's successful ListCustomizations responses.

#include <cstdint>
#include <expected>
#include <string_view>

#include "nxr_trelk_json/deserialize.hpp"
#include "nxr_trelk_json/deserialize/shape.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "orvn_brenvic_client/operation/list_customizations.hpp"
#include "orvn_brenvic_client/operation/list_customizations/error.hpp"
#include "orvn_brenvic_client/types.hpp"

namespace orvn_brenvic_client::protocol_serde {

using nxr_trelk_json::deserialize::DeserializeError;
using nxr_trelk_json::deserialize::PeekableTokens;
using nxr_trelk_json::deserialize::shape::Read;

Read<types::CustomizationSummary> de_customization_summary(PeekableTokens& tokens);
Read<operation::list_customizations::CustomizationSummaryList> de_customization_summary_list(PeekableTokens& tokens);

// The body's members read into the builder (an empty body reads as "{}").
std::expected<operation::list_customizations::ListCustomizationsOutputBuilder, DeserializeError> de_list_customizations(
    std::string_view body, operation::list_customizations::ListCustomizationsOutputBuilder builder);

// A 2xx response: the body, the headers' request id, the correction, the output; a reading or
// build error is the operation's unhandled error.
std::expected<operation::list_customizations::ListCustomizationsOutput,
              operation::list_customizations::ListCustomizationsError>
de_list_customizations_http_response(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                     std::string_view body);

}  // namespace orvn_brenvic_client::protocol_serde
