#pragma once
// What the OIDC client's errors share: the operation errors' common form of the generated clients
// (nxr_trelk_types/error/operation_error.hpp) under the client's own names.

#include "nxr_trelk_types/error/operation_error.hpp"

namespace nxr_sdk_oidc::error {

using nxr_trelk_types::error::metadata::ErrorMetadata;

namespace sealed_unhandled {
using nxr_trelk_types::error::operation_error::Unhandled;
}  // namespace sealed_unhandled

using nxr_trelk_types::error::operation_error::unhandled_text;
using sealed_unhandled::Unhandled;
template <class Derived, class... Shapes>
using OperationError = nxr_trelk_types::error::operation_error::OperationError<Derived, Shapes...>;

}  // namespace nxr_sdk_oidc::error
