#pragma once
// The errors of the GenerateCompletions operation, which this program never calls: the
// application's error names the type. The service's four shapes, then Unhandled.

#include "nxr_trelk_types/error/operation_error.hpp"
#include "orvn_sayloom_client/types/error.hpp"

namespace orvn_sayloom_client::operation::generate_completions {

class GenerateCompletionsError final
    : public nxr_trelk_types::error::operation_error::OperationError<
          GenerateCompletionsError, types::error::ValidationError, types::error::AccessDeniedError,
          types::error::ThrottlingError, types::error::InternalServerError> {
 public:
  explicit GenerateCompletionsError(Kind kind) : OperationError(std::move(kind)) {}
};

}  // namespace orvn_sayloom_client::operation::generate_completions
