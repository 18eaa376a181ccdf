/*
 * Gives the OperationError base the class itself and eight shapes; from_shape, generic and source
 * are inherited, not declared here.
 */
#pragma once
// The errors of the SendMessage operation: its eight shapes, then Unhandled.

#include "nxr_trelk_types/error/operation_error.hpp"
#include "orvn_tavideveloper_streaming_client/types/error.hpp"

namespace orvn_tavideveloper_streaming_client::operation::send_message {

class SendMessageError final
    : public nxr_trelk_types::error::operation_error::OperationError<
          SendMessageError, types::error::ServiceQuotaExceededError, types::error::ThrottlingError,
          types::error::DryRunOperationError, types::error::ValidationError, types::error::AccessDeniedError,
          types::error::ConflictError, types::error::InternalServerError, types::error::ResourceNotFoundError> {
 public:
  // The base can be named without its template arguments because a class knows its base by the
  // injected name OperationError.
  explicit SendMessageError(Kind kind) : OperationError(std::move(kind)) {}
};

}  // namespace orvn_tavideveloper_streaming_client::operation::send_message
