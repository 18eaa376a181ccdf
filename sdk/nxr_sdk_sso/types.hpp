#pragma once
// The records of the portal's answers.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/debug.hpp"

namespace nxr_sdk_sso::types {

class RoleCredentialsBuilder;

// Short-lived credentials of one role. `expiration` counts milliseconds since the Unix epoch
// (0 when the answer gave none); every text may be absent. Never shown on its own: the only
// debug form that holds it (the output's) hides it whole.
struct RoleCredentials {
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::int64_t expiration = 0;

  static RoleCredentialsBuilder builder();
  bool operator==(const RoleCredentials&) const = default;
};

class RoleCredentialsBuilder {
 public:
  RoleCredentialsBuilder& set_access_key_id(std::optional<std::string> v) {
    value_.access_key_id = std::move(v);
    return *this;
  }
  RoleCredentialsBuilder& set_secret_access_key(std::optional<std::string> v) {
    value_.secret_access_key = std::move(v);
    return *this;
  }
  RoleCredentialsBuilder& set_session_token(std::optional<std::string> v) {
    value_.session_token = std::move(v);
    return *this;
  }
  RoleCredentialsBuilder& set_expiration(std::optional<std::int64_t> v) {
    value_.expiration = v.value_or(0);
    return *this;
  }
  RoleCredentials build() && { return std::move(value_); }

 private:
  RoleCredentials value_;
};

inline RoleCredentialsBuilder RoleCredentials::builder() { return RoleCredentialsBuilder(); }

}  // namespace nxr_sdk_sso::types
