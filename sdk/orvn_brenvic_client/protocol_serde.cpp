/*
 * Reads ListCustomizations responses from JSON and writes the request body. A successful body goes
 * into an output builder that is finished with the request id; a failed one first yields its
 * metadata and is then dispatched to one of the four error shapes. The member-by-member code is
 * expanded from field tables, so a member is changed in its table and not here.
 */
#include "orvn_brenvic_client/protocol_serde.hpp"

#include "nxr_trelk_json/deserialize/error_shape.hpp"
#include "nxr_trelk_json/serialize/shape.hpp"
#include "nxr_types/request_id.hpp"
#include "orvn_brenvic_client/json_errors.hpp"

namespace orvn_brenvic_client::protocol_serde {

using namespace types;
using namespace nxr_trelk_json::deserialize::shape;
using operation::list_customizations::CustomizationSummaryList;
using operation::list_customizations::ListCustomizationsError;
using operation::list_customizations::ListCustomizationsInput;
using operation::list_customizations::ListCustomizationsOutput;
using operation::list_customizations::ListCustomizationsOutputBuilder;

// Both readers serve one field table: the list reader is given de_customization_summary by name
// and calls it for its elements.
NXR_SHAPE_READER(de_customization_summary, CustomizationSummary, ORVN_BRENVIC_CUSTOMIZATION_SUMMARY)
NXR_SHAPE_LIST_READER(de_customization_summary_list, CustomizationSummary, de_customization_summary)

std::expected<ListCustomizationsOutputBuilder, DeserializeError> de_list_customizations(
    std::string_view body, ListCustomizationsOutputBuilder builder) {
  // The member table fills the local builder, which is why it is taken by value and handed back.
  auto read = read_body(body, NXR_SHAPE_BODY_MEMBERS(ORVN_BRENVIC_LIST_CUSTOMIZATIONS_OUTPUT));
  // A reading error drops the partly filled builder, so the caller never sees half an output.
  if (!read) return std::unexpected(std::move(read).error());
  return builder;
}

std::expected<ListCustomizationsOutput, ListCustomizationsError> de_list_customizations_http_response(
    std::uint16_t, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  // The status is left unnamed because the caller has already chosen the success path.
  return finish_output<ListCustomizationsOutput, ListCustomizationsError>(
      de_list_customizations(body, ListCustomizationsOutput::builder()), nxr_types::request_id::request_id(headers));
}

std::expected<nxr_trelk_types::error::metadata::Builder, DeserializeError> parse_http_error_metadata(
    std::uint16_t, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  // The callee takes the body before the headers, the reverse of this function's own order.
  return json_errors::parse_error_metadata(body, headers);
}

ORVN_BRENVIC_ERROR_SHAPES(NXR_REASON_ERROR_READER_DEF)

ListCustomizationsError de_list_customizations_http_error(std::uint16_t status,
                                                          const nxr_trelk_runtime_api::http::Headers& headers,
                                                          std::string_view body) {
  // Metadata comes first because its code decides which shape the body is read as.
  auto builder = parse_http_error_metadata(status, headers, body);
  // Success and failure are folded into one expected, so unreadable metadata also reaches the
  // dispatcher instead of returning early.
  std::expected<nxr_trelk_types::error::metadata::ErrorMetadata, DeserializeError> meta =
      builder ? std::expected<nxr_trelk_types::error::metadata::ErrorMetadata, DeserializeError>(
                    nxr_types::request_id::apply_request_id(std::move(*builder), headers).build())
              : std::unexpected(std::move(builder).error());
  // These four types must agree with the base class list of ListCustomizationsError.
  return nxr_trelk_json::deserialize::error_shape::dispatch_http_error<
      ListCustomizationsError, types::error::ValidationError, types::error::AccessDeniedError,
      types::error::InternalServerError, types::error::ThrottlingError>(std::move(meta), body);
}

NXR_SHAPE_MEMBERS_WRITER(ser_list_customizations_input_input, ListCustomizationsInput, ORVN_BRENVIC_LIST_CUSTOMIZATIONS_INPUT)

nxr_trelk_types::body::SdkBody ser_list_customizations_input(const ListCustomizationsInput& input) {
  return nxr_trelk_types::body::SdkBody(
      nxr_trelk_json::serialize::shape::object_text(input, ser_list_customizations_input_input));
}

}  // namespace orvn_brenvic_client::protocol_serde
