#pragma once
// The errors of the ListCustomizations operation: the service's four shapes, then Unhandled (any other
// code, no code, or a response that cannot be read). InternalServerError reports the server-error
// retry kind, ThrottlingError the throttling kind, the others none.

#include "nxr_trelk_types/error/operation_error.hpp"
#include "orvn_brenvic_client/types/error.hpp"

namespace orvn_brenvic_client::operation::list_customizations {

class ListCustomizationsError final
    : public nxr_trelk_types::error::operation_error::OperationError<
          ListCustomizationsError, types::error::ValidationError, types::error::AccessDeniedError,
          types::error::InternalServerError, types::error::ThrottlingError> {
 public:
  explicit ListCustomizationsError(Kind kind) : OperationError(std::move(kind)) {}
};

}  // namespace orvn_brenvic_client::operation::list_customizations
