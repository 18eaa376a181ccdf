/*
 * Generates four error classes and the reason enumerations they carry from macro tables. The
 * enumerations come first because the shape table names them as types. That table is expanded here
 * for the classes and again in protocol_serde for the declarations and definitions of their
 * readers, but the type lists of ListCustomizationsError and its dispatcher are written by hand
 * and must be kept in step.
 */
#pragma once
// The four error shapes the completion service may return from any operation of this client,
// with their reason enumerations and correction steps.
//
//   ThrottlingError::builder().message("slow down").reason(ThrottlingExceptionReason::Kind::DailyRequestCount)
//   e.to_string();   // "ThrottlingError [ThrottlingException]: slow down"

#include <optional>
#include <string_view>

#include "nxr_trelk_types/error/reason_error.hpp"
#include "nxr_trelk_types/retry.hpp"
#include "nxr_trelk_types/sealed_enum.hpp"
#include "orvn_brenvic_client/primitives/sealed_enum_unknown.hpp"

namespace orvn_brenvic_client::types {

using primitives::sealed_enum_unknown::UnknownVariantValue;

// The first column is the variant used in code, the second the exact text on the wire, so a
// variant can be renamed without touching the protocol but the string cannot.
#define ORVN_BRENVIC_ACCESS_DENIED_EXCEPTION_REASON(X)                                        \
  X(TemporarilySuspended, "TEMPORARILY_SUSPENDED")                                             \
  X(UnauthorizedCustomizationResourceAccess, "UNAUTHORIZED_CUSTOMIZATION_RESOURCE_ACCESS")     \
  X(UnauthorizedWorkspaceContextFeatureAccess, "UNAUTHORIZED_WORKSPACE_CONTEXT_FEATURE_ACCESS")
// Lives in the outer types namespace; the shape table, expanded in types::error, still finds it by
// its unqualified name.
NXR_SEALED_ENUM(AccessDeniedExceptionReason, ORVN_BRENVIC_ACCESS_DENIED_EXCEPTION_REASON)
#define ORVN_BRENVIC_INTERNAL_SERVER_EXCEPTION_REASON(X) X(ModelTemporarilyUnavailable, "MODEL_TEMPORARILY_UNAVAILABLE")
NXR_SEALED_ENUM(InternalServerExceptionReason, ORVN_BRENVIC_INTERNAL_SERVER_EXCEPTION_REASON)
#define ORVN_BRENVIC_THROTTLING_EXCEPTION_REASON(X)           \
  X(DailyRequestCount, "DAILY_REQUEST_COUNT")                  \
  X(InsufficientModelCapacity, "INSUFFICIENT_MODEL_CAPACITY")  \
  X(MonthlyRequestCount, "MONTHLY_REQUEST_COUNT")
NXR_SEALED_ENUM(ThrottlingExceptionReason, ORVN_BRENVIC_THROTTLING_EXCEPTION_REASON)
#define ORVN_BRENVIC_VALIDATION_EXCEPTION_REASON(X)                     \
  X(ContentLengthExceedsThreshold, "CONTENT_LENGTH_EXCEEDS_THRESHOLD")   \
  X(InvalidConversationId, "INVALID_CONVERSATION_ID")                    \
  X(InvalidKeystoreGrant, "INVALID_KEYSTORE_GRANT")
NXR_SEALED_ENUM(ValidationExceptionReason, ORVN_BRENVIC_VALIDATION_EXCEPTION_REASON)

}  // namespace orvn_brenvic_client::types

namespace orvn_brenvic_client::types::error {

using nxr_trelk_types::retry::ErrorKind;

// X(Type, "Code", Reason, retryable kind, snake_name): one line per shape.
#define ORVN_BRENVIC_ERROR_SHAPES(X)                                                                             \
  X(AccessDeniedError, "AccessDeniedException", AccessDeniedExceptionReason, std::nullopt, access_denied)        \
  X(InternalServerError, "InternalServerException", InternalServerExceptionReason, ErrorKind::ServerError,       \
    internal_server)                                                                                            \
  X(ThrottlingError, "ThrottlingException", ThrottlingExceptionReason, ErrorKind::ThrottlingError, throttling)    \
  X(ValidationError, "ValidationException", ValidationExceptionReason, std::nullopt, validation)

// The throttling row, for example, gives ThrottlingError with the code "ThrottlingException", its
// reason type and the throttling retry kind, while a row with std::nullopt gives no retry kind.
// The last column feeds the reader names: access_denied becomes
// de_access_denied_exception_json_err.
ORVN_BRENVIC_ERROR_SHAPES(NXR_REASON_ERROR_SHAPE)

}  // namespace orvn_brenvic_client::types::error
