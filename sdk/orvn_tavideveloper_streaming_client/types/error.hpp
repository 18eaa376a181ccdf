#pragma once
// The error shapes of the second chat-streaming client and the error of a streamed chat
// response. Each shape has a message, a reason or a response code where noted, and the
// response's metadata:
//
//   ThrottlingError e = ...;  e.to_string();   // "ThrottlingError: <message>"
//   ConflictError c = ...;  c.to_string();     // "ConflictError [ConflictException]: <message>"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nxr_trelk_types/error/operation_error.hpp"
#include "nxr_trelk_types/error/reason_error.hpp"

namespace orvn_tavideveloper_streaming_client::types::error {

// X(Type, "Code" or "" for none, Reason type, reason field name): one line per shape.
#define ORVN_TAVIDEVELOPER_STREAMING_ERROR_SHAPES(X)                                                   \
  X(AccessDeniedError, "", std::string, "reason")                                                    \
  X(InternalServerError, "", std::string, "reason")                                                  \
  X(ServiceQuotaExceededError, "", std::string, "reason")                                            \
  X(ThrottlingError, "", std::string, "reason")                                                      \
  X(ValidationError, "", std::string, "reason")                                                      \
  X(ResourceNotFoundError, "ResourceNotFoundException", ::nxr_trelk_types::error::reason_error::NoReason, "") \
  X(DryRunOperationError, "DryRunOperationException", std::int32_t, "response_code")                 \
  X(ConflictError, "ConflictException", std::string, "reason")
ORVN_TAVIDEVELOPER_STREAMING_ERROR_SHAPES(NXR_MESSAGE_ERROR_SHAPE)

// The error event of a streamed chat response: InternalServerError, then Unhandled.
class ChatResponseStreamError final
    : public nxr_trelk_types::error::operation_error::OperationError<ChatResponseStreamError, InternalServerError> {
 public:
  explicit ChatResponseStreamError(Kind kind) : OperationError(std::move(kind)) {}
};

}  // namespace orvn_tavideveloper_streaming_client::types::error
