#include "orvn_sayloom_client/types.hpp"

namespace orvn_sayloom_client::types {

void IdentityDetails::fmt_debug(::base::DebugFormatter& f) const {
  if (const auto* e = as_external_identity_details()) {
    f.debug_tuple("ExternalIdentityDetails").field(*e).finish();
  } else if (const auto* s = as_sso_identity_details()) {
    f.debug_tuple("SsoIdentityDetails").field(*s).finish();
  } else {
    f.write("Unknown");
  }
}

}  // namespace orvn_sayloom_client::types
