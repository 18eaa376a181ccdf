#pragma once
// STAND-IN for the CreateToken operation of the OIDC client, which is not built yet: only its
// output record, so that the log-in records can be made from an answer. The operation itself
// (input, builders, serializer, deserializer, send) replaces this file; the record's name,
// fields and debug form stay.

#include <cstdint>
#include <optional>
#include <string>

#include "base/debug.hpp"

namespace nxr_sdk_oidc::operation::create_token {

struct CreateTokenOutput {
  std::optional<std::string> access_token;
  std::optional<std::string> token_type;
  std::int32_t expires_in = 0;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::string> _request_id;

  const std::optional<std::string>& request_id() const { return _request_id; }
  // The tokens always show as "*** Sensitive Data Redacted ***".
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("CreateTokenOutput")
        .field_raw("access_token", "\"*** Sensitive Data Redacted ***\"")
        .field("token_type", token_type)
        .field("expires_in", expires_in)
        .field_raw("refresh_token", "\"*** Sensitive Data Redacted ***\"")
        .field_raw("id_token", "\"*** Sensitive Data Redacted ***\"")
        .field("_request_id", _request_id)
        .finish();
  }
};

}  // namespace nxr_sdk_oidc::operation::create_token
