#pragma once
// The errors of the RegisterClient operation: its modelled shapes, in alphabetical order, then
// Unhandled (any other code, no code, or a response that cannot be read).

#include "nxr_sdk_oidc/error.hpp"
#include "nxr_sdk_oidc/types/error.hpp"

namespace nxr_sdk_oidc::operation::register_client {

class RegisterClientError final
    : public error::OperationError<RegisterClientError,
        types::error::InternalServerException,
        types::error::InvalidClientMetadataException,
        types::error::InvalidRedirectUriException,
        types::error::InvalidRequestException,
        types::error::InvalidScopeException,
        types::error::SlowDownException,
        types::error::UnsupportedGrantTypeException> {
 public:
  explicit RegisterClientError(Kind kind) : OperationError(std::move(kind)) {}
};

}  // namespace nxr_sdk_oidc::operation::register_client
