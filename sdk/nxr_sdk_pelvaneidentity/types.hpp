#pragma once
// The records of the identity-pool service's answers: the temporary credentials of an identity.

#include <optional>
#include <string>
#include <utility>

#include "base/debug.hpp"
#include "nxr_trelk_types/date_time.hpp"

namespace nxr_sdk_pelvaneidentity::types {

class CredentialsBuilder;

// Every field may be absent. `expiration` is an instant (epoch seconds on the wire).
struct Credentials {
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_key;
  std::optional<std::string> session_token;
  std::optional<nxr_trelk_types::date_time::DateTime> expiration;

  static CredentialsBuilder builder();
  bool operator==(const Credentials&) const = default;
  // Credentials { access_key_id: Some(".."), secret_key: "*** Sensitive Data Redacted ***",
  // session_token: "*** Sensitive Data Redacted ***", expiration: Some(..) }
  void fmt_debug(::base::DebugFormatter& f) const;
};

class CredentialsBuilder {
 public:
  CredentialsBuilder& set_access_key_id(std::optional<std::string> v) {
    value_.access_key_id = std::move(v);
    return *this;
  }
  CredentialsBuilder& set_secret_key(std::optional<std::string> v) {
    value_.secret_key = std::move(v);
    return *this;
  }
  CredentialsBuilder& set_session_token(std::optional<std::string> v) {
    value_.session_token = std::move(v);
    return *this;
  }
  CredentialsBuilder& set_expiration(std::optional<nxr_trelk_types::date_time::DateTime> v) {
    value_.expiration = v;
    return *this;
  }
  Credentials build() && { return std::move(value_); }

 private:
  Credentials value_;
};

inline CredentialsBuilder Credentials::builder() { return CredentialsBuilder(); }

}  // namespace nxr_sdk_pelvaneidentity::types
