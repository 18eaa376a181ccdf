/*
 * Turns a single sign-on token into role credentials by one call to the portal. Construction
 * gathers the settings, file system, environment, SDK configuration and clock into one immutable
 * shared state, with a token provider when a session is named. Each request then runs the same
 * coroutine over that state: get the token, build a client, ask for the role, check the answer and
 * build the credentials. Failures to get a token or an answer become provider errors that keep
 * their cause, while an unusable answer becomes an unhandled error.
 */
#include "nxr_config/sso/credentials.hpp"

#include <vector>

#include "nxr_credential_types/credential_feature.hpp"
#include "nxr_sdk_sso/client.hpp"
#include "nxr_trelk_runtime/client/identity/cache.hpp"
#include "nxr_trelk_types/date_time.hpp"

namespace nxr_config::sso::credentials {

// Copies of a provider share one const Inner, so no request can change what another sees through
// it. token_provider is set exactly when the settings have a session name; fs and env serve the
// direct cache read otherwise.
struct SsoCredentialsProvider::Inner {
  cache::Fs fs;
  cache::Env env;
  SsoProviderConfig sso_provider_config;
  SdkConfig sdk_config;
  std::optional<token::SsoTokenProvider> token_provider;
  provider_config::SharedTimeSource time_source;
};

namespace {

using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_trelk_types::date_time::DateTime;

// The shared pointer is taken by value so that the coroutine frame owns a reference: settings
// stays valid across every suspension, even if the provider is destroyed while the request is
// running.
base::awaitable<future::CredentialsResult> load_sso_credentials(std::shared_ptr<const SsoCredentialsProvider::Inner> inner) {
  const SsoProviderConfig& settings = inner->sso_provider_config;
  std::optional<base::ZeroizingString> access_token;
  if (inner->token_provider) {
    auto resolving = inner->token_provider->resolve_token(inner->time_source);
    auto token = co_await std::move(resolving);
    if (!token) co_return std::unexpected(CredentialsError::provider_error(std::move(token).error()));
    access_token = std::move(token->access_token);
  } else {
    // Read as it is: an expired token is still sent, and the portal decides.
    auto loading = cache::load_cached_token(inner->env, inner->fs, settings.start_url);
    auto token = co_await std::move(loading);
    if (!token) co_return std::unexpected(CredentialsError::provider_error(std::move(token).error()));
    access_token = std::move(token->access_token);
  }

  // A new client for every request, whose identity cache keeps nothing.
  auto config = inner->sdk_config.to_builder()
                    .region(settings.region)
                    .identity_cache(nxr_trelk_runtime::client::identity::cache::IdentityCache::no_cache())
                    .build();
  auto client = nxr_sdk_sso::Client::new_(config);
  auto calling = client.get_role_credentials()
                     .role_name(settings.role_name)
                     .access_token(std::string(access_token->view()))
                     .account_id(settings.account_id)
                     .send();
  auto answer = co_await std::move(calling);
  if (!answer) co_return std::unexpected(CredentialsError::provider_error(std::move(answer).error()));

  // A successful reply may still carry no credentials, for example when roleCredentials is null,
  // so this is checked before the dereference.
  if (!answer->role_credentials) co_return std::unexpected(CredentialsError::unhandled("SSO did not return credentials"));
  const auto& role = *answer->role_credentials;
  // An empty key is no key: it is never handed out as credentials.
  if (!role.access_key_id || role.access_key_id->empty()) {
    co_return std::unexpected(CredentialsError::unhandled("no access key id in response"));
  }
  if (!role.secret_access_key || role.secret_access_key->empty()) {
    co_return std::unexpected(CredentialsError::unhandled("no secret key in response"));
  }
  // The expiration counts milliseconds since 1970 and may be negative: -1 is one millisecond
  // before the epoch. It is not compared with the current time, so credentials that have already
  // expired are still returned.
  auto expiry = DateTime::from_millis(role.expiration).to_system_time();
  if (!expiry) {
    co_return std::unexpected(
        CredentialsError::unhandled("expiration could not be converted into a system time: " + expiry.error().message()));
  }
  auto builder = Credentials::builder()
                     .access_key_id(*role.access_key_id)
                     .secret_access_key(*role.secret_access_key)
                     .account_id(settings.account_id)
                     .expiry(*expiry)
                     .provider_name("SSO");
  // The session token is optional; without one the credentials are still returned and the field
  // stays unset.
  if (role.session_token) builder.set_session_token(*role.session_token);
  Credentials credentials = std::move(builder).build();
  // The list of features is created empty if there is none yet, and the marker is appended to it.
  credentials.get_property_mut_or_default<std::vector<NxrCredentialFeature>>().push_back(NxrCredentialFeature::CredentialsSso);
  co_return credentials;
}

}  // namespace

SsoCredentialsProvider SsoCredentialsProvider::new_(const ProviderConfig& config, SsoProviderConfig sso_config) {
  SdkConfig sdk_config = config.client_config();
  std::optional<token::SsoTokenProvider> token_provider;
  // The token provider is built from sso_config and sdk_config, so this must come before both are
  // moved into Inner below.
  if (sso_config.session_name) {
    token_provider.emplace(token::SsoTokenProvider::builder()
                               .session_name(*sso_config.session_name)
                               .start_url(sso_config.start_url)
                               .region(sso_config.region)
                               .configure(sdk_config)
                               .build_with(config.env(), config.fs()));
  }
  // The values follow the member order of Inner, so a new member there needs its value at the same
  // position here.
  auto inner = std::make_shared<const Inner>(Inner{config.fs(), config.env(), std::move(sso_config), std::move(sdk_config),
                                                   std::move(token_provider), config.time_source()});
  return SsoCredentialsProvider(std::move(inner));
}

// Each call copies inner_ into a new coroutine, so calls share the settings but no progress or
// result.
base::awaitable<future::CredentialsResult> SsoCredentialsProvider::credentials() const { return load_sso_credentials(inner_); }

future::ProvideCredentials SsoCredentialsProvider::provide_credentials() const { return credentials(); }

void SsoCredentialsProvider::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("SsoCredentialsProvider")
      .field("fs", inner_->fs)
      .field("env", inner_->env)
      .field("sso_provider_config", inner_->sso_provider_config)
      .field("sdk_config", inner_->sdk_config)
      .field("token_provider", inner_->token_provider)
      .field("time_source", inner_->time_source)
      .finish();
}

}  // namespace nxr_config::sso::credentials
