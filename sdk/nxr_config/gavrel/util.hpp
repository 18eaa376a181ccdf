#pragma once
// What every provider that assumes a role through the token service shares: the service's answer
// turned into Credentials, and the role session name used when none is configured.
//
//   auto creds = into_credentials(std::move(out.credentials), std::move(out.assumed_role_user),
//                                 "AssumeRoleProvider");
//   default_session_name("assume-role-from-profile", now);   // "assume-role-from-profile-1700000000123"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_credential_types/provider/error.hpp"
#include "nxr_sdk_gavrel/types.hpp"

namespace nxr_config::gavrel::util {

using nxr_credential_types::credentials_impl::Credentials;
using nxr_credential_types::provider::error::CredentialsError;
using SystemTime = std::chrono::system_clock::time_point;

// The answer's credentials (all three texts non-empty) with the answer's expiry and, when the
// assumed-role user is known, the account id: the fifth ':'-separated component of its qel.
// Every failure is Unhandled: "Gavrel credentials must be defined" (no record, or one with an
// empty key id, secret or token), "credential expiration time cannot be represented by a
// SystemTime", "QEL must have 6 components delimited by `:`". `provider_name` is a static text.
std::expected<Credentials, CredentialsError> into_credentials(std::optional<nxr_sdk_gavrel::types::Credentials> credentials,
                                                              std::optional<nxr_sdk_gavrel::types::AssumedRoleUser> user,
                                                              std::string_view provider_name);

// `base`, "-" and the whole milliseconds from the epoch to `now` (0 for a time before it).
std::string default_session_name(std::string_view base, SystemTime now);

}  // namespace nxr_config::gavrel::util
