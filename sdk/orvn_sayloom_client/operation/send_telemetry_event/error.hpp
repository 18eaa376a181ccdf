#pragma once
// The errors of the SendTelemetryEvent operation: the service's four shapes, then Unhandled (any other
// code, no code, or a response that cannot be read). InternalServerError reports the server-error
// retry kind, ThrottlingError the throttling kind, the others none.

#include "nxr_trelk_types/error/operation_error.hpp"
#include "orvn_sayloom_client/types/error.hpp"

namespace orvn_sayloom_client::operation::send_telemetry_event {

class SendTelemetryEventError final
    : public nxr_trelk_types::error::operation_error::OperationError<
          SendTelemetryEventError, types::error::ValidationError, types::error::AccessDeniedError,
          types::error::InternalServerError, types::error::ThrottlingError> {
 public:
  explicit SendTelemetryEventError(Kind kind) : OperationError(std::move(kind)) {}
};

}  // namespace orvn_sayloom_client::operation::send_telemetry_event
