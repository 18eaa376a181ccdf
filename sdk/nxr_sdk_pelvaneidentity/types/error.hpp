#pragma once
// The nine exceptions the identity-pool service's model names, each a message and the answer's
// error metadata; the error code of each is its name:
//
//   auto e = NotAuthorizedException::builder().message("no").meta(metadata).build();
//   e.to_string();   // "NotAuthorizedException: no"
//
// Their body reader takes "message" (lower case only; a string or null) from the error
// document; without one the metadata's message is taken.

#include <string_view>

#include "nxr_trelk_types/error/message_error.hpp"

namespace nxr_sdk_pelvaneidentity::types::error {

using nxr_trelk_types::error::message_error::MessageError;
using nxr_trelk_types::error::message_error::MessageErrorBuilder;

// X(Type, snake_name) for each of the nine, in alphabetical order.
#define NXR_PELVANE_EXCEPTIONS(X)                                                             \
  X(ExternalServiceException, external_service_exception)                                     \
  X(InternalErrorException, internal_error_exception)                                         \
  X(InvalidIdentityPoolConfigurationException, invalid_identity_pool_configuration_exception) \
  X(InvalidParameterException, invalid_parameter_exception)                                   \
  X(LimitExceededException, limit_exceeded_exception)                                         \
  X(NotAuthorizedException, not_authorized_exception)                                         \
  X(ResourceConflictException, resource_conflict_exception)                                   \
  X(ResourceNotFoundException, resource_not_found_exception)                                  \
  X(TooManyRequestsException, too_many_requests_exception)

#define NXR_PELVANE_EXCEPTION_TYPE_(Type, snake)       \
  struct Type##Tag {                                   \
    static constexpr std::string_view name = #Type;    \
  };                                                   \
  using Type = MessageError<Type##Tag>;                \
  using Type##Builder = MessageErrorBuilder<Type##Tag>;
NXR_PELVANE_EXCEPTIONS(NXR_PELVANE_EXCEPTION_TYPE_)
#undef NXR_PELVANE_EXCEPTION_TYPE_

}  // namespace nxr_sdk_pelvaneidentity::types::error
