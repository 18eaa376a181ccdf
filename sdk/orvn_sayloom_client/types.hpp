/*
 * Declares the data types that the profile and customization responses are read into. Each table
 * is expanded by a macro into an enumeration or into a record with a builder, and the same rows
 * also tell the readers which JSON key and which function to use. Enumerations come first, then
 * small records, then the records that hold them, since a row's type must be declared before the
 * record that uses it. Where a response lacks required fields, a corrector can fill the builder's
 * empty slots before build(), which would otherwise fail.
 */
#pragma once
// The records and enumerations of the bearer-token completion-service client, each from one
// field table: X(presence, field, Type, "jsonKey", reader). The tables are read by the records
// (nxr_trelk_types/shape.hpp) and by the JSON readers of protocol_serde; the readers named here
// are those of protocol_serde.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/debug.hpp"
#include "nxr_trelk_types/sealed_enum.hpp"
#include "nxr_trelk_types/shape.hpp"
#include "orvn_sayloom_client/primitives/sealed_enum_unknown.hpp"

namespace orvn_sayloom_client::types {

using primitives::sealed_enum_unknown::UnknownVariantValue;

// Each row pairs a C++ kind with its exact wire text. No case rule links the two:
// TransformationsWebApp is "TRANSFORMATIONS_WEBAPP", not "TRANSFORMATIONS_WEB_APP". Changing a
// text changes what the client recognises, while changing a kind affects C++ code and debug
// output.
#define ORVN_SAYLOOM_FUNCTIONALITY_NAME(X)        \
  X(Analysis, "ANALYSIS")                         \
  X(ChatCustomization, "CHAT_CUSTOMIZATION")      \
  X(Completions, "COMPLETIONS")                   \
  X(Conversations, "CONVERSATIONS")               \
  X(FeatureDevelopment, "FEATURE_DEVELOPMENT")    \
  X(TaskAssist, "TASK_ASSIST")                    \
  X(Transformations, "TRANSFORMATIONS")           \
  X(TransformationsWebApp, "TRANSFORMATIONS_WEBAPP")
// The class holds one of the listed kinds or Unknown with the received text. from("ANALYSIS")
// gives Kind::Analysis; from("analysis") gives Kind::Unknown, and as_str() still returns
// "analysis". A value added by the service thus survives reading, and code that switches on kind()
// has to handle Unknown. entries() lists the known kinds with their texts.
NXR_SEALED_ENUM(FunctionalityName, ORVN_SAYLOOM_FUNCTIONALITY_NAME)

#define ORVN_SAYLOOM_RECOMMENDATIONS_WITH_REFERENCES_PREFERENCE(X) X(Allow, "ALLOW") X(Block, "BLOCK")
NXR_SEALED_ENUM(RecommendationsWithReferencesPreference, ORVN_SAYLOOM_RECOMMENDATIONS_WITH_REFERENCES_PREFERENCE)

#define ORVN_SAYLOOM_RESOURCE_POLICY_EFFECT(X) X(Allow, "ALLOW") X(Deny, "DENY")
NXR_SEALED_ENUM(ResourcePolicyEffect, ORVN_SAYLOOM_RESOURCE_POLICY_EFFECT)

#define ORVN_SAYLOOM_OVERAGE_STATUS(X) X(Disabled, "DISABLED") X(Enabled, "ENABLED")
NXR_SEALED_ENUM(OverageStatus, ORVN_SAYLOOM_OVERAGE_STATUS)

#define ORVN_SAYLOOM_OPT_IN_FEATURE_TOGGLE(X) X(Off, "OFF") X(On, "ON")
NXR_SEALED_ENUM(OptInFeatureToggle, ORVN_SAYLOOM_OPT_IN_FEATURE_TOGGLE)

#define ORVN_SAYLOOM_PROFILE_STATUS(X)  \
  X(Active, "ACTIVE")                   \
  X(CreateFailed, "CREATE_FAILED")      \
  X(Creating, "CREATING")               \
  X(DeleteFailed, "DELETE_FAILED")      \
  X(Deleting, "DELETING")               \
  X(UpdateFailed, "UPDATE_FAILED")      \
  X(Updating, "UPDATING")
NXR_SEALED_ENUM(ProfileStatus, ORVN_SAYLOOM_PROFILE_STATUS)

#define ORVN_SAYLOOM_PROFILE_TYPE(X) X(Sayloom, "SAYLOOM") X(TaviDeveloper, "TAVI_DEVELOPER")
NXR_SEALED_ENUM(ProfileType, ORVN_SAYLOOM_PROFILE_TYPE)

// The single-sign-on identity source of a profile.
#define ORVN_SAYLOOM_SSO_IDENTITY_DETAILS(X)                              \
  X(REQ, instance_qel, std::string, "instanceQel", read_string)           \
  X(REQ, oidc_client_id, std::string, "oidcClientId", read_string)        \
  X(OPT, sso_region, std::string, "ssoRegion", read_string)
NXR_SHAPE_RECORD(SsoIdentityDetails, ORVN_SAYLOOM_SSO_IDENTITY_DETAILS)

// An outside identity provider.
#define ORVN_SAYLOOM_EXTERNAL_IDENTITY_DETAILS(X)                 \
  X(OPT, issuer_url, std::string, "issuerUrl", read_string)       \
  X(OPT, client_id, std::string, "clientId", read_string)         \
  X(OPT, scim_endpoint, std::string, "scimEndpoint", read_string)
NXR_SHAPE_RECORD(ExternalIdentityDetails, ORVN_SAYLOOM_EXTERNAL_IDENTITY_DETAILS)

// Exactly one of the identity sources; Unknown for a member of another name.
class IdentityDetails {
 public:
  // An empty marker: the name and content of the unrecognised member are not kept, so nothing here
  // can tell which one it was.
  struct Unknown {
    // std::variant compares its alternatives with ==, so the defaulted comparison of the whole
    // class depends on this one. Two markers are equal.
    bool operator==(const Unknown&) const = default;
  };
  // Not explicit, so a built record can be passed where an IdentityDetails is expected. It is
  // taken by value and moved on, so a caller that moves its record in avoids copying the strings.
  IdentityDetails(ExternalIdentityDetails v) : v_(std::move(v)) {}
  // The record type alone picks the alternative, which works because the two records are separate
  // classes.
  IdentityDetails(SsoIdentityDetails v) : v_(std::move(v)) {}
  // The way for outside code to make the Unknown state, as the constructor it uses is private.
  static IdentityDetails unknown() { return IdentityDetails(Unknown{}); }

  // Null when another alternative is held, so test the result before use. The pointer leads into
  // this object: it must not outlive it or be kept across an assignment to it.
  const ExternalIdentityDetails* as_external_identity_details() const { return std::get_if<ExternalIdentityDetails>(&v_); }
  const SsoIdentityDetails* as_sso_identity_details() const { return std::get_if<SsoIdentityDetails>(&v_); }
  // True for the marker only. An ExternalIdentityDetails with all its optional fields empty is
  // still a known source and gives false.
  bool is_unknown() const { return std::holds_alternative<Unknown>(v_); }
  // Values of different alternatives are unequal whatever they contain; with the same alternative,
  // the records are compared. Two Unknown values are equal even if they came from members of
  // different names.
  bool operator==(const IdentityDetails&) const = default;
  // ExternalIdentityDetails(..) / SsoIdentityDetails(..) / Unknown
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  // Private and explicit, so the marker does not turn into an IdentityDetails by an accidental
  // conversion outside the class.
  explicit IdentityDetails(Unknown u) : v_(u) {}
  // Since the class declares constructors of its own, it has no default one, and a value starts
  // with a source or with Unknown chosen on purpose. The type tests above go by type and not by
  // index, so the order of the alternatives does not matter to them.
  std::variant<ExternalIdentityDetails, SsoIdentityDetails, Unknown> v_;
};

// The commas of a row separate macro arguments, and angle brackets do not protect a comma inside
// them. read_enum<...> with one template argument is fine here; a type with two would split into
// extra arguments and needs an alias first.
#define ORVN_SAYLOOM_REFERENCE_TRACKER_CONFIGURATION(X)                                       \
  X(REQ, recommendations_with_references, RecommendationsWithReferencesPreference,            \
    "recommendationsWithReferences", read_enum<RecommendationsWithReferencesPreference>)
// With its single REQ slot empty, build() fails and names recommendations_with_references.
// reference_tracker_configuration_correct_errors, declared at the end, fills that slot when it is
// empty, so a builder passed through it can still build.
NXR_SHAPE_RECORD(ReferenceTrackerConfiguration, ORVN_SAYLOOM_REFERENCE_TRACKER_CONFIGURATION)

#define ORVN_SAYLOOM_RESOURCE_POLICY(X) X(REQ, effect, ResourcePolicyEffect, "effect", read_enum<ResourcePolicyEffect>)
NXR_SHAPE_RECORD(ResourcePolicy, ORVN_SAYLOOM_RESOURCE_POLICY)

#define ORVN_SAYLOOM_OVERAGE_CONFIGURATION(X) \
  X(REQ, overage_status, OverageStatus, "overageStatus", read_enum<OverageStatus>)
NXR_SHAPE_RECORD(OverageConfiguration, ORVN_SAYLOOM_OVERAGE_CONFIGURATION)

// One application attached to a profile.
#define ORVN_SAYLOOM_APPLICATION_PROPERTIES(X)                                              \
  X(REQ, tenant_id, std::string, "tenantId", read_string)                                   \
  X(REQ, application_qel, std::string, "applicationQel", read_string)                       \
  X(REQ, tenant_url, std::string, "tenantUrl", read_string)                                 \
  X(REQ, application_type, FunctionalityName, "applicationType", read_enum<FunctionalityName>)
NXR_SHAPE_RECORD(ApplicationProperties, ORVN_SAYLOOM_APPLICATION_PROPERTIES)

#define ORVN_SAYLOOM_PROMPT_LOGGING(X)                            \
  X(REQ, kelbox_uri, std::string, "kelboxUri", read_string)       \
  X(REQ, toggle, OptInFeatureToggle, "toggle", read_enum<OptInFeatureToggle>)
NXR_SHAPE_RECORD(PromptLogging, ORVN_SAYLOOM_PROMPT_LOGGING)

#define ORVN_SAYLOOM_BY_USER_ANALYTICS(X)                         \
  X(OPT, kelbox_uri, std::string, "kelboxUri", read_string)       \
  X(REQ, toggle, OptInFeatureToggle, "toggle", read_enum<OptInFeatureToggle>)
NXR_SHAPE_RECORD(ByUserAnalytics, ORVN_SAYLOOM_BY_USER_ANALYTICS)

#define ORVN_SAYLOOM_TOGGLE_ONLY(X) X(REQ, toggle, OptInFeatureToggle, "toggle", read_enum<OptInFeatureToggle>)
NXR_SHAPE_RECORD(DashboardAnalytics, ORVN_SAYLOOM_TOGGLE_ONLY)
NXR_SHAPE_RECORD(WorkspaceContext, ORVN_SAYLOOM_TOGGLE_ONLY)
NXR_SHAPE_RECORD(McpConfiguration, ORVN_SAYLOOM_TOGGLE_ONLY)

#define ORVN_SAYLOOM_NOTIFICATIONS_FEATURE(X)                     \
  X(REQ, feature, std::string, "feature", read_string)            \
  X(REQ, toggle, OptInFeatureToggle, "toggle", read_enum<OptInFeatureToggle>)
NXR_SHAPE_RECORD(NotificationsFeature, ORVN_SAYLOOM_NOTIFICATIONS_FEATURE)

using NotificationsFeatureList = std::vector<NotificationsFeature>;
using FunctionalityNameList = std::vector<FunctionalityName>;
using ApplicationPropertiesList = std::vector<ApplicationProperties>;

// The opt-in features of a profile; every field optional.
#define ORVN_SAYLOOM_OPT_IN_FEATURES(X)                                                              \
  X(OPT, prompt_logging, PromptLogging, "promptLogging", de_prompt_logging)                          \
  X(OPT, by_user_analytics, ByUserAnalytics, "byUserAnalytics", de_by_user_analytics)                \
  X(OPT, dashboard_analytics, DashboardAnalytics, "dashboardAnalytics", de_dashboard_analytics)      \
  X(OPT, notifications, NotificationsFeatureList, "notifications", de_notifications)                 \
  X(OPT, workspace_context, WorkspaceContext, "workspaceContext", de_workspace_context)              \
  X(OPT, overage_configuration, OverageConfiguration, "overageConfiguration", de_overage_configuration) \
  X(OPT, mcp_configuration, McpConfiguration, "mcpConfiguration", de_mcp_configuration)
// With no REQ row, build() succeeds even on an untouched builder, and no corrector is declared for
// this record. The nested records do have required slots, such as toggle, so each must be built,
// or corrected and built, before it can be set here. An unset feature is nullopt, which is
// different from a feature whose toggle is Off.
NXR_SHAPE_RECORD(OptInFeatures, ORVN_SAYLOOM_OPT_IN_FEATURES)

// A service profile.
#define ORVN_SAYLOOM_PROFILE(X)                                                                                   \
  X(REQ, qel, std::string, "qel", read_string)                                                                    \
  X(OPT, identity_details, IdentityDetails, "identityDetails", de_identity_details)                               \
  X(REQ, profile_name, std::string, "profileName", read_string)                                                   \
  X(OPT, description, std::string, "description", read_string)                                                   \
  X(OPT, reference_tracker_configuration, ReferenceTrackerConfiguration, "referenceTrackerConfiguration",          \
    de_reference_tracker_configuration)                                                                           \
  X(OPT, kms_key_qel, std::string, "kmsKeyQel", read_string)                                                      \
  X(OPT, active_functionalities, FunctionalityNameList, "activeFunctionalities", de_active_functionality_list)    \
  X(OPT, status, ProfileStatus, "status", read_enum<ProfileStatus>)                                               \
  X(OPT, error_details, std::string, "errorDetails", read_string)                                                 \
  X(OPT, resource_policy, ResourcePolicy, "resourcePolicy", de_resource_policy)                                   \
  X(OPT, profile_type, ProfileType, "profileType", read_enum<ProfileType>)                                        \
  X(OPT, opt_in_features, OptInFeatures, "optInFeatures", de_opt_in_features)                                     \
  X(OPT, permission_update_required, bool, "permissionUpdateRequired", read_bool)                                 \
  X(OPT, application_properties, ApplicationPropertiesList, "applicationProperties", de_application_properties_list)
NXR_SHAPE_RECORD(Profile, ORVN_SAYLOOM_PROFILE)

// A customization available to the caller.
#define ORVN_SAYLOOM_CUSTOMIZATION(X)                             \
  X(REQ, qel, std::string, "qel", read_string)                    \
  X(OPT, name, std::string, "name", read_string)                  \
  X(OPT, description, std::string, "description", read_string)    \
  X(OPT, model_id, std::string, "modelId", read_string)
NXR_SHAPE_RECORD(Customization, ORVN_SAYLOOM_CUSTOMIZATION)

// The request id every operation output carries, read from the response headers.
#define ORVN_SAYLOOM_OUTPUT_REQUEST_ID(X) X(OPT, request_id, std::string, "", none)

// The correctors: every empty required slot filled with its kind's default.
NXR_SHAPE_CORRECTOR(sso_identity_details_correct_errors, SsoIdentityDetails)
NXR_SHAPE_CORRECTOR(reference_tracker_configuration_correct_errors, ReferenceTrackerConfiguration)
NXR_SHAPE_CORRECTOR(resource_policy_correct_errors, ResourcePolicy)
NXR_SHAPE_CORRECTOR(overage_configuration_correct_errors, OverageConfiguration)
NXR_SHAPE_CORRECTOR(application_properties_correct_errors, ApplicationProperties)
NXR_SHAPE_CORRECTOR(prompt_logging_correct_errors, PromptLogging)
NXR_SHAPE_CORRECTOR(notifications_feature_correct_errors, NotificationsFeature)
NXR_SHAPE_CORRECTOR(by_user_analytics_correct_errors, ByUserAnalytics)
NXR_SHAPE_CORRECTOR(dashboard_analytics_correct_errors, DashboardAnalytics)
NXR_SHAPE_CORRECTOR(workspace_context_correct_errors, WorkspaceContext)
NXR_SHAPE_CORRECTOR(mcp_configuration_correct_errors, McpConfiguration)
NXR_SHAPE_CORRECTOR(profile_correct_errors, Profile)
NXR_SHAPE_CORRECTOR(customization_correct_errors, Customization)

}  // namespace orvn_sayloom_client::types
