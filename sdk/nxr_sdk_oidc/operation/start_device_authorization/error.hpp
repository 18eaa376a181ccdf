#pragma once
// The errors of the StartDeviceAuthorization operation: its modelled shapes, in alphabetical order, then
// Unhandled (any other code, no code, or a response that cannot be read).

#include "nxr_sdk_oidc/error.hpp"
#include "nxr_sdk_oidc/types/error.hpp"

namespace nxr_sdk_oidc::operation::start_device_authorization {

class StartDeviceAuthorizationError final
    : public error::OperationError<StartDeviceAuthorizationError,
        types::error::InternalServerException,
        types::error::InvalidClientException,
        types::error::InvalidRequestException,
        types::error::SlowDownException,
        types::error::UnauthorizedClientException> {
 public:
  explicit StartDeviceAuthorizationError(Kind kind) : OperationError(std::move(kind)) {}
};

}  // namespace nxr_sdk_oidc::operation::start_device_authorization
