/*
 * Passes the class itself and six shapes to the shared OperationError base, which supplies
 * everything beyond the constructor.
 */
#pragma once
// The errors of the GenerateAssistantResponse operation: its six shapes, then Unhandled.

#include "nxr_trelk_types/error/operation_error.hpp"
#include "orvn_sayloom_streaming_client/types/error.hpp"

namespace orvn_sayloom_streaming_client::operation::generate_assistant_response {

class GenerateAssistantResponseError final
    : public nxr_trelk_types::error::operation_error::OperationError<
          GenerateAssistantResponseError, types::error::ServiceQuotaExceededError, types::error::ServiceUnavailableError,
          types::error::ThrottlingError, types::error::ValidationError, types::error::AccessDeniedError,
          types::error::InternalServerError> {
 public:
  // Takes the Kind by value and moves it on to the base; explicit stops a bare Kind from
  // converting to this error silently.
  explicit GenerateAssistantResponseError(Kind kind) : OperationError(std::move(kind)) {}
};

}  // namespace orvn_sayloom_streaming_client::operation::generate_assistant_response
