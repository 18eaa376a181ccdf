#pragma once
// The four errors the portal's model names, each a message and the answer's error metadata:
//
//   auto e = UnauthorizedException::builder().message("expired").meta(metadata).build();
//   e.to_string();   // "UnauthorizedException: expired"
//
// Their body reader takes "message" (lower case only; a string or null) from the error
// document; without one the metadata's message is taken.

#include <string_view>

#include "nxr_trelk_types/error/message_error.hpp"

namespace nxr_sdk_sso::types::error {

using nxr_trelk_types::error::message_error::MessageError;

struct InvalidRequestExceptionTag {
  static constexpr std::string_view name = "InvalidRequestException";
};
struct ResourceNotFoundExceptionTag {
  static constexpr std::string_view name = "ResourceNotFoundException";
};
struct TooManyRequestsExceptionTag {
  static constexpr std::string_view name = "TooManyRequestsException";
};
struct UnauthorizedExceptionTag {
  static constexpr std::string_view name = "UnauthorizedException";
};

using InvalidRequestException = MessageError<InvalidRequestExceptionTag>;
using ResourceNotFoundException = MessageError<ResourceNotFoundExceptionTag>;
using TooManyRequestsException = MessageError<TooManyRequestsExceptionTag>;
using UnauthorizedException = MessageError<UnauthorizedExceptionTag>;

}  // namespace nxr_sdk_sso::types::error
