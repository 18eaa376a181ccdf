#pragma once
// The errors of the CreateToken operation: its modelled shapes, in alphabetical order, then
// Unhandled (any other code, no code, or a response that cannot be read).

#include "nxr_sdk_oidc/error.hpp"
#include "nxr_sdk_oidc/types/error.hpp"

namespace nxr_sdk_oidc::operation::create_token {

class CreateTokenError final
    : public error::OperationError<CreateTokenError,
        types::error::AccessDeniedException,
        types::error::AuthorizationPendingException,
        types::error::ExpiredTokenException,
        types::error::InternalServerException,
        types::error::InvalidClientException,
        types::error::InvalidGrantException,
        types::error::InvalidRequestException,
        types::error::InvalidScopeException,
        types::error::SlowDownException,
        types::error::UnauthorizedClientException,
        types::error::UnsupportedGrantTypeException> {
 public:
  explicit CreateTokenError(Kind kind) : OperationError(std::move(kind)) {}
  // The device-code poll waits on this one.
  bool is_authorization_pending_exception() const { return as<types::error::AuthorizationPendingException>() != nullptr; }
  // The token refresh backs off on this one.
  bool is_slow_down_exception() const { return as<types::error::SlowDownException>() != nullptr; }
};

}  // namespace nxr_sdk_oidc::operation::create_token
