#pragma once
// Static credentials from the environment: "NXR_ACCESS_KEY_ID", "NXR_SECRET_ACCESS_KEY" (else
// "SECRET_ACCESS_KEY"), and optionally "NXR_SESSION_TOKEN" and "NXR_ACCOUNT_ID". A blank value
// (empty or only Unicode white space) counts as unset.
//
//   EnvironmentVariableCredentialsProvider provider(provider_config.env());
//   auto creds = provider.provide_credentials();   // always ready

#include "base/debug.hpp"
#include "nxr_credential_types/provider.hpp"
#include "nxr_types/os_shim_internal.hpp"

namespace nxr_config::environment::credentials {

using nxr_credential_types::credentials_impl::Credentials;
using nxr_credential_types::provider::CredentialsError;
using nxr_credential_types::provider::ProvideCredentials;
using nxr_types::os_shim_internal::Env;
namespace future = nxr_credential_types::provider::future;

class EnvironmentVariableCredentialsProvider final : public ProvideCredentials {
 public:
  // The process environment.
  EnvironmentVariableCredentialsProvider() = default;
  explicit EnvironmentVariableCredentialsProvider(Env env) : env_(std::move(env)) {}

  // Reads the variables afresh. Unset or blank required variables: not-loaded ("environment
  // variable not set"); a required value that is not UTF-8: Unhandled with the environment's
  // error. The access key id and the secret are taken as read, the token and the account id
  // trimmed; provider name "EnvironmentVariable", features [CredentialsEnvVars].
  future::CredentialsResult credentials() const;

  // EnvironmentVariableCredentialsProvider { env: Env(Real) }
  void fmt_debug(::base::DebugFormatter& f) const override;
  future::ProvideCredentials provide_credentials() const override { return credentials(); }

 private:
  Env env_;
};

}  // namespace nxr_config::environment::credentials
