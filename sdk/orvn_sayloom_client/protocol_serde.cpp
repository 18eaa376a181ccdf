/*
 * Turns JSON response bodies into the client's profile, customization and error types, and request
 * inputs into JSON bodies. A successful response is read member by member into an output builder
 * through the record, list and union readers, then finish_output joins that result with the
 * request id from the headers. A failed response takes another path: its metadata is parsed first,
 * the request id is added, and one shared template picks the operation's error. No state is kept
 * between calls; what has been read lives in the token stream and in builders passed by value.
 */
#include "orvn_sayloom_client/protocol_serde.hpp"

#include "nxr_trelk_json/deserialize/error_shape.hpp"
#include "nxr_trelk_json/deserialize/token.hpp"
#include "nxr_trelk_json/serialize/shape.hpp"
#include "orvn_sayloom_client/json_errors.hpp"
#include "orvn_sayloom_client/protocol_serde/telemetry.hpp"
#include "nxr_types/request_id.hpp"

namespace orvn_sayloom_client::protocol_serde {

using namespace types;
using namespace nxr_trelk_json::deserialize::shape;
using nxr_trelk_json::deserialize::Token;
using nxr_trelk_json::deserialize::TokenResult;
using operation::list_available_customizations::CustomizationList;
using operation::list_available_customizations::ListAvailableCustomizationsInput;
using operation::list_available_profiles::ListAvailableProfilesInput;
using operation::list_available_customizations::ListAvailableCustomizationsError;
using operation::list_available_customizations::ListAvailableCustomizationsOutput;
using operation::list_available_customizations::ListAvailableCustomizationsOutputBuilder;
using operation::list_available_profiles::ListAvailableProfilesError;
using operation::list_available_profiles::ListAvailableProfilesOutput;
using operation::list_available_profiles::ListAvailableProfilesOutputBuilder;
using operation::list_available_profiles::ProfileList;
using operation::send_telemetry_event::SendTelemetryEventError;
namespace token = nxr_trelk_json::deserialize::token;

// Each reader is generated from a field table, so a member is added or changed in the table and
// not here. Three types share ORVN_SAYLOOM_TOGGLE_ONLY, so an edit to that table changes
// DashboardAnalytics, WorkspaceContext and McpConfiguration together. A list reader names the
// reader for one element: read_enum for FunctionalityName, the record's own reader for the others.
NXR_SHAPE_READER(de_sso_identity_details, SsoIdentityDetails, ORVN_SAYLOOM_SSO_IDENTITY_DETAILS)
NXR_SHAPE_READER(de_external_identity_details, ExternalIdentityDetails, ORVN_SAYLOOM_EXTERNAL_IDENTITY_DETAILS)
NXR_SHAPE_READER(de_reference_tracker_configuration, ReferenceTrackerConfiguration,
                 ORVN_SAYLOOM_REFERENCE_TRACKER_CONFIGURATION)
NXR_SHAPE_READER(de_resource_policy, ResourcePolicy, ORVN_SAYLOOM_RESOURCE_POLICY)
NXR_SHAPE_READER(de_overage_configuration, OverageConfiguration, ORVN_SAYLOOM_OVERAGE_CONFIGURATION)
NXR_SHAPE_READER(de_application_properties, ApplicationProperties, ORVN_SAYLOOM_APPLICATION_PROPERTIES)
NXR_SHAPE_LIST_READER(de_active_functionality_list, FunctionalityName, read_enum<FunctionalityName>)
NXR_SHAPE_LIST_READER(de_application_properties_list, ApplicationProperties, de_application_properties)
NXR_SHAPE_READER(de_prompt_logging, PromptLogging, ORVN_SAYLOOM_PROMPT_LOGGING)
NXR_SHAPE_READER(de_by_user_analytics, ByUserAnalytics, ORVN_SAYLOOM_BY_USER_ANALYTICS)
NXR_SHAPE_READER(de_dashboard_analytics, DashboardAnalytics, ORVN_SAYLOOM_TOGGLE_ONLY)
NXR_SHAPE_READER(de_notifications_feature, NotificationsFeature, ORVN_SAYLOOM_NOTIFICATIONS_FEATURE)
NXR_SHAPE_LIST_READER(de_notifications, NotificationsFeature, de_notifications_feature)
NXR_SHAPE_READER(de_workspace_context, WorkspaceContext, ORVN_SAYLOOM_TOGGLE_ONLY)
NXR_SHAPE_READER(de_mcp_configuration, McpConfiguration, ORVN_SAYLOOM_TOGGLE_ONLY)
NXR_SHAPE_READER(de_opt_in_features, OptInFeatures, ORVN_SAYLOOM_OPT_IN_FEATURES)
NXR_SHAPE_READER(de_profile, Profile, ORVN_SAYLOOM_PROFILE)
NXR_SHAPE_LIST_READER(de_profile_list, Profile, de_profile)
NXR_SHAPE_READER(de_customization, Customization, ORVN_SAYLOOM_CUSTOMIZATION)
NXR_SHAPE_LIST_READER(de_customizations, Customization, de_customization)

Read<IdentityDetails> de_identity_details(PeekableTokens& tokens) {
  // A token result has two layers: empty means the input ended, and a filled one holds either a
  // token or a reading error. The error is tested first, so the later checks may look at the
  // token's kind.
  TokenResult first = tokens.next();
  if (first && !*first) return std::unexpected(first->error());
  // Null is a successful read with no value, which a caller can tell apart from a failure.
  if (first && (*first)->kind() == Token::Kind::ValueNull) return std::optional<IdentityDetails>();
  if (!first || (*first)->kind() != Token::Kind::StartObject) {
    return std::unexpected(DeserializeError::custom("expected start object or null"));
  }
  // Stays empty until a member counts as the variant, and is set at most once.
  std::optional<IdentityDetails> variant;
  for (;;) {
    TokenResult t = tokens.next();
    if (t && !*t) return std::unexpected(t->error());
    if (t && (*t)->kind() == Token::Kind::EndObject) break;
    // Input that ends inside the object also lands here, because only an end-object token leaves
    // the loop.
    if (!t || (*t)->kind() != Token::Kind::ObjectKey) return std::unexpected(token::expected_key_or_end_found(t));
    // A null member is passed over as if it were not there.
    if (const TokenResult& next = tokens.peek(); next && *next && (**next).kind() == Token::Kind::ValueNull) {
      (void)tokens.next();
      // Skipping before the mixed-variant check lets
      // {"ssoIdentityDetails":null,"externalIdentityDetails":{}} read as the external variant. The
      // null must be consumed, or the next round would meet it where a key is expected.
      continue;
    }
    // Names are compared in unescaped form, so a key spelled with JSON escapes still matches.
    auto key = unescape_key(**t);
    if (!key) return std::unexpected(std::move(key).error());
    // Handled ahead of the variant check, so "__type" may stand before or after the variant
    // without counting as one.
    if (key->view() == "__type") {
      if (auto skipped = token::skip_value(tokens); !skipped) return std::unexpected(std::move(skipped).error());
      continue;
    }
    // Tested before the key is looked at, so the same variant given twice fails too, as does a
    // known variant followed by an unrecognised non-null member.
    if (variant) return std::unexpected(DeserializeError::custom("encountered mixed variants in union"));
    if (key->view() == "ssoIdentityDetails") {
      auto v = de_sso_identity_details(tokens);
      if (!v) return std::unexpected(std::move(v).error());
      // The look-ahead ruled out null.
      variant.emplace(std::move(**v));
    } else if (key->view() == "externalIdentityDetails") {
      auto v = de_external_identity_details(tokens);
      if (!v) return std::unexpected(std::move(v).error());
      variant.emplace(std::move(**v));
    } else {
      // An unrecognised member still counts as the variant: {"other":1} yields unknown, not an
      // error. Its value has to be skipped in full so that the stream stands at the next key or
      // the closing brace.
      if (auto skipped = token::skip_value(tokens); !skipped) return std::unexpected(std::move(skipped).error());
      variant.emplace(IdentityDetails::unknown());
    }
  }
  // Reached by {}, by an object holding only "__type", and by one whose members are all null. A
  // bare null in place of the object returned earlier as an empty value.
  if (!variant) return std::unexpected(DeserializeError::custom("Union did not contain a valid variant."));
  return variant;
}

std::expected<ListAvailableProfilesOutputBuilder, DeserializeError> de_list_available_profiles(
    std::string_view body, ListAvailableProfilesOutputBuilder builder) {
  // The macro is handed only the field table, so it depends on the parameter being called builder.
  // On failure the partly filled builder is dropped and only the error goes back.
  auto read = read_body(body, NXR_SHAPE_BODY_MEMBERS(ORVN_SAYLOOM_LIST_AVAILABLE_PROFILES_OUTPUT));
  if (!read) return std::unexpected(std::move(read).error());
  return builder;
}

std::expected<ListAvailableCustomizationsOutputBuilder, DeserializeError> de_list_available_customizations(
    std::string_view body, ListAvailableCustomizationsOutputBuilder builder) {
  auto read = read_body(body, NXR_SHAPE_BODY_MEMBERS(ORVN_SAYLOOM_LIST_AVAILABLE_CUSTOMIZATIONS_OUTPUT));
  if (!read) return std::unexpected(std::move(read).error());
  return builder;
}

std::expected<ListAvailableProfilesOutput, ListAvailableProfilesError> de_list_available_profiles_http_response(
    std::uint16_t, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  // The reading result is handed over unopened, so finish_output deals with success and failure
  // alike.
  return finish_output<ListAvailableProfilesOutput, ListAvailableProfilesError>(
      de_list_available_profiles(body, ListAvailableProfilesOutput::builder()), nxr_types::request_id::request_id(headers));
}

std::expected<ListAvailableCustomizationsOutput, ListAvailableCustomizationsError>
de_list_available_customizations_http_response(std::uint16_t, const nxr_trelk_runtime_api::http::Headers& headers,
                                               std::string_view body) {
  return finish_output<ListAvailableCustomizationsOutput, ListAvailableCustomizationsError>(
      de_list_available_customizations(body, ListAvailableCustomizationsOutput::builder()),
      nxr_types::request_id::request_id(headers));
}

// Returns a builder, not finished metadata, so that generic_metadata can still add the request id.
std::expected<nxr_trelk_types::error::metadata::Builder, DeserializeError> parse_http_error_metadata(
    std::uint16_t, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  return json_errors::parse_error_metadata(body, headers);
}

// The header expands the same table for the declarations, so a new row yields both. The type list
// in dispatch is written by hand and needs its own entry.
ORVN_SAYLOOM_ERROR_SHAPES(NXR_REASON_ERROR_READER_DEF)

namespace {

// The metadata of a failed response with its request id, built.
std::expected<nxr_trelk_types::error::metadata::ErrorMetadata, DeserializeError> generic_metadata(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  auto builder = parse_http_error_metadata(status, headers, body);
  if (!builder) return std::unexpected(std::move(builder).error());
  // The request id goes on while the metadata is still a builder, since build() closes it.
  return nxr_types::request_id::apply_request_id(std::move(*builder), headers).build();
}

// Shared by the three operations, which therefore recognise the same four error types. A failure
// to parse the metadata is passed along inside the expected value, so the result is an
// OperationError in every case. The body goes along as well, for the members of the specific
// error.
template <class OperationError>
OperationError dispatch(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  return nxr_trelk_json::deserialize::error_shape::dispatch_http_error<OperationError, types::error::ValidationError,
                                                                        types::error::AccessDeniedError, types::error::InternalServerError,
                                                                        types::error::ThrottlingError>(
      generic_metadata(status, headers, body), body);
}

}  // namespace

// The status travels down to parse_http_error_metadata, which ignores it, so 400 and 500 with
// equal headers and body give the same error.
ListAvailableProfilesError de_list_available_profiles_http_error(std::uint16_t status,
                                                                 const nxr_trelk_runtime_api::http::Headers& headers,
                                                                 std::string_view body) {
  return dispatch<ListAvailableProfilesError>(status, headers, body);
}

ListAvailableCustomizationsError de_list_available_customizations_http_error(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  return dispatch<ListAvailableCustomizationsError>(status, headers, body);
}

SendTelemetryEventError de_send_telemetry_event_http_error(std::uint16_t status,
                                                           const nxr_trelk_runtime_api::http::Headers& headers,
                                                           std::string_view body) {
  return dispatch<SendTelemetryEventError>(status, headers, body);
}

// These write only the members into an object that is already open; object_text, called below,
// supplies the object around them.
NXR_SHAPE_MEMBERS_WRITER(ser_list_available_profiles_input_input, ListAvailableProfilesInput,
                         ORVN_SAYLOOM_LIST_AVAILABLE_PROFILES_INPUT)
NXR_SHAPE_MEMBERS_WRITER(ser_list_available_customizations_input_input, ListAvailableCustomizationsInput,
                         ORVN_SAYLOOM_LIST_AVAILABLE_CUSTOMIZATIONS_INPUT)

nxr_trelk_types::body::SdkBody ser_list_available_profiles_input(const ListAvailableProfilesInput& input) {
  return nxr_trelk_types::body::SdkBody(
      nxr_trelk_json::serialize::shape::object_text(input, ser_list_available_profiles_input_input));
}

nxr_trelk_types::body::SdkBody ser_list_available_customizations_input(const ListAvailableCustomizationsInput& input) {
  return nxr_trelk_types::body::SdkBody(
      nxr_trelk_json::serialize::shape::object_text(input, ser_list_available_customizations_input_input));
}

}  // namespace orvn_sayloom_client::protocol_serde
