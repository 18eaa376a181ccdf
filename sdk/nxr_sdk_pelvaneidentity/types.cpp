#include "nxr_sdk_pelvaneidentity/types.hpp"

namespace nxr_sdk_pelvaneidentity::types {

void Credentials::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("Credentials")
      .field("access_key_id", access_key_id)
      .field_raw("secret_key", "\"*** Sensitive Data Redacted ***\"")
      .field_raw("session_token", "\"*** Sensitive Data Redacted ***\"")
      .field("expiration", expiration)
      .finish();
}

}  // namespace nxr_sdk_pelvaneidentity::types
