#pragma once
// The common form of this client's operation errors (nxr_trelk_types/error/operation_error.hpp)
// under the client's own names.

#include "nxr_trelk_types/error/operation_error.hpp"

namespace orvn_brenvic_client::error {

namespace sealed_unhandled {
using nxr_trelk_types::error::operation_error::Unhandled;
}  // namespace sealed_unhandled

}  // namespace orvn_brenvic_client::error
