/*
 * Turns builders with optional members into complete records, or into an error that names the
 * first absent member. The strings are moved out, so a builder is spent after a successful build.
 */
#include "nxr_sdk_gavrel/types.hpp"

namespace nxr_sdk_gavrel::types {

namespace {
BuildError missing(std::string_view field, std::string_view record) {
  return BuildError::missing_field(field, std::string(field) + " was not specified but it is required when building " +
                                              std::string(record));
}
}  // namespace

std::expected<Credentials, BuildError> CredentialsBuilder::build() && {
  // All checks come before the first move, so a failed build leaves the builder's values intact.
  // An empty string counts as present; only an unset member is missing.
  if (!access_key_id) return std::unexpected(missing("access_key_id", "Credentials"));
  if (!secret_access_key) return std::unexpected(missing("secret_access_key", "Credentials"));
  if (!session_token) return std::unexpected(missing("session_token", "Credentials"));
  if (!expiration) return std::unexpected(missing("expiration", "Credentials"));
  return Credentials{std::move(*access_key_id), std::move(*secret_access_key), std::move(*session_token), *expiration};
}

std::expected<AssumedRoleUser, BuildError> AssumedRoleUserBuilder::build() && {
  if (!assumed_role_id) return std::unexpected(missing("assumed_role_id", "AssumedRoleUser"));
  if (!qel) return std::unexpected(missing("qel", "AssumedRoleUser"));
  return AssumedRoleUser{std::move(*assumed_role_id), std::move(*qel)};
}

}  // namespace nxr_sdk_gavrel::types
