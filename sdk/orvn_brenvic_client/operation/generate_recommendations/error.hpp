#pragma once
// The errors of the GenerateRecommendations operation, which this program never calls: the
// application's error names the type. The service's four shapes, then Unhandled.

#include "nxr_trelk_types/error/operation_error.hpp"
#include "orvn_brenvic_client/types/error.hpp"

namespace orvn_brenvic_client::operation::generate_recommendations {

class GenerateRecommendationsError final
    : public nxr_trelk_types::error::operation_error::OperationError<
          GenerateRecommendationsError, types::error::ValidationError, types::error::AccessDeniedError,
          types::error::ThrottlingError, types::error::InternalServerError> {
 public:
  explicit GenerateRecommendationsError(Kind kind) : OperationError(std::move(kind)) {}
};

}  // namespace orvn_brenvic_client::operation::generate_recommendations
