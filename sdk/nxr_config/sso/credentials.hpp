#pragma once
// Role credentials from the single sign-on portal: the session's bearer token (from its
// SsoTokenProvider when the settings name an sso-session, else read from the cache file of the
// start URL as it is) goes to GetRoleCredentials for one account and role, and the answer becomes
// Credentials (provider "SSO", the configured account id, the CredentialsSso marker).
//
//   auto provider = SsoCredentialsProvider::new_(provider_config, SsoProviderConfig{...});
//   auto creds = co_await provider.provide_credentials().get();
//
// Nothing is kept between requests but what the token provider keeps; every failure is a
// provider error or unhandled, never not-loaded.

#include <memory>
#include <optional>
#include <string>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_config/sso/token.hpp"
#include "nxr_credential_types/provider.hpp"

namespace nxr_config::sso::credentials {

using nxr_credential_types::credentials_impl::Credentials;
using nxr_credential_types::provider::CredentialsError;
using nxr_credential_types::provider::ProvideCredentials;
using provider_config::ProviderConfig;
using provider_config::Region;
using provider_config::SdkConfig;
namespace future = nxr_credential_types::provider::future;

struct SsoProviderConfig {
  std::string account_id;
  std::string role_name;
  std::string start_url;
  Region region;
  std::optional<std::string> session_name;
  // SsoProviderConfig { account_id, role_name, start_url, region, session_name }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("SsoProviderConfig")
        .field("account_id", account_id)
        .field("role_name", role_name)
        .field("start_url", start_url)
        .field("region", region)
        .field("session_name", session_name)
        .finish();
  }
};

class SsoCredentialsProvider final : public ProvideCredentials {
 public:
  static SsoCredentialsProvider new_(const ProviderConfig& config, SsoProviderConfig sso_config);

  base::awaitable<future::CredentialsResult> credentials() const;
  future::ProvideCredentials provide_credentials() const override;
  // SsoCredentialsProvider { fs, env, sso_provider_config, sdk_config, token_provider, time_source }
  void fmt_debug(base::DebugFormatter& f) const override;

  struct Inner;

 private:
  explicit SsoCredentialsProvider(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const Inner> inner_;
};

}  // namespace nxr_config::sso::credentials
