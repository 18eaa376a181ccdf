#pragma once
// STAND-IN for the RegisterClient operation of the OIDC client, which is not built yet: only its
// output record, so that the log-in records can be made from an answer. The operation itself
// (input, builders, serializer, deserializer, send) replaces this file; the record's name,
// fields and debug form stay.

#include <cstdint>
#include <optional>
#include <string>

#include "base/debug.hpp"

namespace nxr_sdk_oidc::operation::register_client {

struct RegisterClientOutput {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::int64_t client_id_issued_at = 0;
  std::int64_t client_secret_expires_at = 0;
  std::optional<std::string> authorization_endpoint;
  std::optional<std::string> token_endpoint;
  std::optional<std::string> _request_id;

  const std::optional<std::string>& request_id() const { return _request_id; }
  // The client secret always shows as "*** Sensitive Data Redacted ***".
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("RegisterClientOutput")
        .field("client_id", client_id)
        .field_raw("client_secret", "\"*** Sensitive Data Redacted ***\"")
        .field("client_id_issued_at", client_id_issued_at)
        .field("client_secret_expires_at", client_secret_expires_at)
        .field("authorization_endpoint", authorization_endpoint)
        .field("token_endpoint", token_endpoint)
        .field("_request_id", _request_id)
        .finish();
  }
};

}  // namespace nxr_sdk_oidc::operation::register_client
