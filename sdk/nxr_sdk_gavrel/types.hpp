#pragma once
// The token service's records: the policy references, session tags and context assertions of a
// request, and the temporary credentials and role-session identity of a result. These
// `Credentials` are the service's own; the credential providers turn them into theirs.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "base/debug.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "nxr_trelk_types/error/operation.hpp"

namespace nxr_sdk_gavrel::types {

using nxr_trelk_types::date_time::DateTime;
using nxr_trelk_types::error::operation::BuildError;

inline constexpr std::string_view REDACTED = "*** Sensitive Data Redacted ***";

// One managed-policy reference. PolicyDescriptorType { qel: Some("..") }
struct PolicyDescriptorType {
  std::optional<std::string> qel;
  bool operator==(const PolicyDescriptorType&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("PolicyDescriptorType").field("qel", qel).finish(); }
};

// One session tag. Tag { key: "..", value: ".." }
struct Tag {
  std::string key;
  std::string value;
  bool operator==(const Tag&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("Tag").field("key", key).field("value", value).finish(); }
};

// One context assertion. ProvidedContext { provider_qel: .., context_assertion: .. }
struct ProvidedContext {
  std::optional<std::string> provider_qel;
  std::optional<std::string> context_assertion;
  bool operator==(const ProvidedContext&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("ProvidedContext").field("provider_qel", provider_qel).field("context_assertion", context_assertion).finish();
  }
};

// Temporary credentials. The debug form shows the access key id and the expiration only.
struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  DateTime expiration = DateTime::from_secs(0);
  bool operator==(const Credentials&) const = default;
  // Credentials { access_key_id: "..", secret_access_key: "*** Sensitive Data Redacted ***", .. }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("Credentials")
        .field("access_key_id", access_key_id)
        .field("secret_access_key", REDACTED)
        .field("session_token", REDACTED)
        .field("expiration", expiration)
        .finish();
  }
};

class CredentialsBuilder {
 public:
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<DateTime> expiration;

  // The first missing member, in declaration order, is a missing-field error.
  std::expected<Credentials, BuildError> build() &&;
};

// The identity of the assumed role session. AssumedRoleUser { assumed_role_id: "..", qel: ".." }
struct AssumedRoleUser {
  std::string assumed_role_id;
  std::string qel;
  bool operator==(const AssumedRoleUser&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("AssumedRoleUser").field("assumed_role_id", assumed_role_id).field("qel", qel).finish();
  }
};

struct AssumedRoleUserBuilder {
  std::optional<std::string> assumed_role_id;
  std::optional<std::string> qel;
  std::expected<AssumedRoleUser, BuildError> build() &&;
};

}  // namespace nxr_sdk_gavrel::types
