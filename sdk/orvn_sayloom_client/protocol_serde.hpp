#pragma once
// The readers of the bearer-token client's successful responses: every record, list and union
// of its profiles and customizations, each from its field table in types.hpp, and the readers of
// the ListAvailableProfiles and ListAvailableCustomizations bodies.
//
//   auto out = de_list_available_profiles_http_response(200, headers, body);   // the output or
//                                                                                // Unhandled(reading error)

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "nxr_trelk_json/deserialize.hpp"
#include "nxr_trelk_json/deserialize/error_shape.hpp"
#include "nxr_trelk_json/deserialize/shape.hpp"
#include "nxr_trelk_json/serialize.hpp"
#include "nxr_trelk_types/body.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "orvn_sayloom_client/operation/list_available_customizations.hpp"
#include "orvn_sayloom_client/operation/list_available_customizations/error.hpp"
#include "orvn_sayloom_client/operation/list_available_profiles.hpp"
#include "orvn_sayloom_client/operation/list_available_profiles/error.hpp"
#include "orvn_sayloom_client/types.hpp"
#include "orvn_sayloom_client/types/error.hpp"

namespace orvn_sayloom_client::protocol_serde {

using nxr_trelk_json::deserialize::DeserializeError;
using nxr_trelk_json::deserialize::PeekableTokens;
using nxr_trelk_json::deserialize::shape::Read;

Read<types::SsoIdentityDetails> de_sso_identity_details(PeekableTokens& tokens);
Read<types::ExternalIdentityDetails> de_external_identity_details(PeekableTokens& tokens);
// The one variant of an object: a null member does not count, "__type" is skipped, a second
// variant fails ("encountered mixed variants in union"), none ("Union did not contain a valid
// variant.").
Read<types::IdentityDetails> de_identity_details(PeekableTokens& tokens);
Read<types::ReferenceTrackerConfiguration> de_reference_tracker_configuration(PeekableTokens& tokens);
Read<types::ResourcePolicy> de_resource_policy(PeekableTokens& tokens);
Read<types::OverageConfiguration> de_overage_configuration(PeekableTokens& tokens);
Read<types::ApplicationProperties> de_application_properties(PeekableTokens& tokens);
Read<types::FunctionalityNameList> de_active_functionality_list(PeekableTokens& tokens);
Read<types::ApplicationPropertiesList> de_application_properties_list(PeekableTokens& tokens);
Read<types::PromptLogging> de_prompt_logging(PeekableTokens& tokens);
Read<types::ByUserAnalytics> de_by_user_analytics(PeekableTokens& tokens);
Read<types::DashboardAnalytics> de_dashboard_analytics(PeekableTokens& tokens);
Read<types::NotificationsFeature> de_notifications_feature(PeekableTokens& tokens);
Read<types::NotificationsFeatureList> de_notifications(PeekableTokens& tokens);
Read<types::WorkspaceContext> de_workspace_context(PeekableTokens& tokens);
Read<types::McpConfiguration> de_mcp_configuration(PeekableTokens& tokens);
Read<types::OptInFeatures> de_opt_in_features(PeekableTokens& tokens);
Read<types::Profile> de_profile(PeekableTokens& tokens);
Read<operation::list_available_profiles::ProfileList> de_profile_list(PeekableTokens& tokens);
Read<types::Customization> de_customization(PeekableTokens& tokens);
Read<operation::list_available_customizations::CustomizationList> de_customizations(PeekableTokens& tokens);

// The request bodies: the members that are set, in declaration order ("{}" with none).
void ser_list_available_profiles_input_input(nxr_trelk_json::serialize::JsonObjectWriter& obj,
                                             const operation::list_available_profiles::ListAvailableProfilesInput& input);
nxr_trelk_types::body::SdkBody ser_list_available_profiles_input(
    const operation::list_available_profiles::ListAvailableProfilesInput& input);
void ser_list_available_customizations_input_input(
    nxr_trelk_json::serialize::JsonObjectWriter& obj,
    const operation::list_available_customizations::ListAvailableCustomizationsInput& input);
nxr_trelk_types::body::SdkBody ser_list_available_customizations_input(
    const operation::list_available_customizations::ListAvailableCustomizationsInput& input);

// The body's members read into the builder (an empty body reads as "{}").
std::expected<operation::list_available_profiles::ListAvailableProfilesOutputBuilder, DeserializeError>
de_list_available_profiles(std::string_view body,
                           operation::list_available_profiles::ListAvailableProfilesOutputBuilder builder);
std::expected<operation::list_available_customizations::ListAvailableCustomizationsOutputBuilder, DeserializeError>
de_list_available_customizations(
    std::string_view body, operation::list_available_customizations::ListAvailableCustomizationsOutputBuilder builder);

// A 2xx response (the status is not consulted): the body, the headers' request id, the
// correction, the output; a reading or build error is the operation's unhandled error.
std::expected<operation::list_available_profiles::ListAvailableProfilesOutput,
              operation::list_available_profiles::ListAvailableProfilesError>
de_list_available_profiles_http_response(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                         std::string_view body);
std::expected<operation::list_available_customizations::ListAvailableCustomizationsOutput,
              operation::list_available_customizations::ListAvailableCustomizationsError>
de_list_available_customizations_http_response(std::uint16_t status,
                                               const nxr_trelk_runtime_api::http::Headers& headers,
                                               std::string_view body);

// The code and message of a failed response (the status is not consulted).
std::expected<nxr_trelk_types::error::metadata::Builder, DeserializeError> parse_http_error_metadata(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);

// "message" and "reason" of an error body into the builder: de_access_denied_exception_json_err,
// de_internal_server_exception_json_err, de_throttling_exception_json_err,
// de_validation_exception_json_err.
ORVN_SAYLOOM_ERROR_SHAPES(NXR_REASON_ERROR_READER_DECL)

// A response that is not a success as the operation's error; never fails.
operation::list_available_profiles::ListAvailableProfilesError de_list_available_profiles_http_error(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);
operation::list_available_customizations::ListAvailableCustomizationsError de_list_available_customizations_http_error(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);

}  // namespace orvn_sayloom_client::protocol_serde
