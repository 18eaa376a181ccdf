#pragma once
// The text of an enumeration value this client does not know, kept as received.

#include "nxr_trelk_types/sealed_enum.hpp"

namespace orvn_sayloom_client::primitives::sealed_enum_unknown {

using nxr_trelk_types::sealed_enum::UnknownVariantValue;

}  // namespace orvn_sayloom_client::primitives::sealed_enum_unknown
