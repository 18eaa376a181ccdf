#include "nxr_config/profile/credentials.hpp"

#include <map>
#include <vector>

#include "base/log.hpp"
#include "base/log_async.hpp"
#include "nxr_config/credential_process.hpp"
#include "nxr_config/environment/credentials.hpp"
#include "nxr_config/profile/cell.hpp"
#include "nxr_config/profile/credentials/exec.hpp"
#include "nxr_config/profile/credentials/repr.hpp"
#include "nxr_config/vorl/credentials.hpp"
#include "nxr_config/zlt.hpp"
#include "nxr_credential_types/credential_feature.hpp"

namespace nxr_config::profile::credentials {

ProfileFileError ProfileFileError::invalid_profile(EnvConfigFileLoadError error) {
  ProfileFileError e(Kind::InvalidProfile);
  e.load_error_.emplace(std::move(error));
  return e;
}

ProfileFileError ProfileFileError::profile_did_not_contain_credentials(std::string profile) {
  ProfileFileError e(Kind::ProfileDidNotContainCredentials);
  e.profile_ = std::move(profile);
  return e;
}

ProfileFileError ProfileFileError::credential_loop(std::vector<std::string> profiles, std::string next) {
  ProfileFileError e(Kind::CredentialLoop);
  e.profiles_ = std::move(profiles);
  e.message_ = std::move(next);
  return e;
}

ProfileFileError ProfileFileError::invalid_credential_source(std::string profile, std::string message) {
  ProfileFileError e(Kind::InvalidCredentialSource);
  e.profile_ = std::move(profile);
  e.message_ = std::move(message);
  return e;
}

ProfileFileError ProfileFileError::missing_profile(std::string profile, std::string message) {
  ProfileFileError e(Kind::MissingProfile);
  e.profile_ = std::move(profile);
  e.message_ = std::move(message);
  return e;
}

ProfileFileError ProfileFileError::missing_field(const Profile& profile, std::string_view key) {
  return missing_profile(profile.name(), "`" + std::string(key) + "` was missing");
}

ProfileFileError ProfileFileError::unknown_provider(std::string name) {
  ProfileFileError e(Kind::UnknownProvider);
  e.profile_ = std::move(name);
  return e;
}

ProfileFileError ProfileFileError::missing_sso_session(std::string profile, std::string sso_session) {
  ProfileFileError e(Kind::MissingSsoSession);
  e.profile_ = std::move(profile);
  e.message_ = std::move(sso_session);
  return e;
}

ProfileFileError ProfileFileError::invalid_sso_config(std::string profile, std::string message) {
  ProfileFileError e(Kind::InvalidSsoConfig);
  e.profile_ = std::move(profile);
  e.message_ = std::move(message);
  return e;
}

std::string ProfileFileError::message() const {
  switch (kind_) {
    case Kind::InvalidProfile:
      return "invalid profile: " + load_error_->message();
    case Kind::NoProfilesDefined:
      return "No profiles were defined";
    case Kind::ProfileDidNotContainCredentials:
      return "profile `" + profile_ + "` did not contain credential information";
    case Kind::CredentialLoop:
      return "profile formed an infinite loop. first we loaded " + base::debug_string(profiles_) +
             ", then attempted to reload " + message_;
    case Kind::InvalidCredentialSource:
      return "invalid credential source in `" + profile_ + "`: " + message_;
    case Kind::MissingProfile:
      return "profile `" + profile_ + "` was not defined: " + message_;
    case Kind::UnknownProvider:
      return "profile referenced `" + profile_ + "` provider but that provider is not supported";
    case Kind::MissingSsoSession:
      return "sso-session named `" + message_ + "` (referenced by profile `" + profile_ + "`) was not found";
    case Kind::InvalidSsoConfig:
      return "profile `" + profile_ + "` has invalid SSO config: " + message_;
    case Kind::TokenProviderConfig:
      break;
  }
  return "selected profile will resolve an access token instead of credentials since it doesn't have `sso_account_id` "
         "and `sso_role_name` set. Specify both `sso_account_id` and `sso_role_name` to let this profile resolve "
         "credentials.";
}

const base::DynError* ProfileFileError::source() const {
  return load_error_ ? &load_error_->as_dyn() : nullptr;
}

void ProfileFileError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::InvalidProfile:
      f.debug_tuple("InvalidProfile").field(load_error_->get()).finish();
      return;
    case Kind::NoProfilesDefined:
      f.write("NoProfilesDefined");
      return;
    case Kind::ProfileDidNotContainCredentials:
      f.debug_struct("ProfileDidNotContainCredentials").field("profile", profile_).finish();
      return;
    case Kind::CredentialLoop:
      f.debug_struct("CredentialLoop").field("profiles", profiles_).field("next", message_).finish();
      return;
    case Kind::InvalidCredentialSource:
      f.debug_struct("InvalidCredentialSource").field("profile", profile_).field("message", message_).finish();
      return;
    case Kind::MissingProfile:
      f.debug_struct("MissingProfile").field("profile", profile_).field("message", message_).finish();
      return;
    case Kind::UnknownProvider:
      f.debug_struct("UnknownProvider").field("name", profile_).finish();
      return;
    case Kind::MissingSsoSession:
      f.debug_struct("MissingSsoSession").field("profile", profile_).field("sso_session", message_).finish();
      return;
    case Kind::InvalidSsoConfig:
      f.debug_struct("InvalidSsoConfig").field("profile", profile_).field("message", message_).finish();
      return;
    case Kind::TokenProviderConfig:
      break;
  }
  f.write("TokenProviderConfig");
}

namespace {

constexpr std::string_view log_target = "nxr_config::profile::credentials";
using exec::NamedProviderFactory;
using exec::ProviderChain;
using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_credential_types::credentials_impl::Credentials;
using nxr_credential_types::provider::CredentialsError;
using nxr_credential_types::provider::ProvideCredentials;
using provider_config::ProviderConfig;

// What building the chain needs.
struct Config {
  NamedProviderFactory factory;
  ProviderConfig provider_config;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("Config").field("factory", factory).field("provider_config", provider_config).finish();
  }
};

// The chain built on the first request; none when the profile is not set up for credentials.
struct ChainProvider {
  std::shared_ptr<const Config> config;
  std::shared_ptr<const ProviderChain> chain;
  void fmt_debug(base::DebugFormatter& f) const {
    auto s = f.debug_struct("ChainProvider");
    s.field("config", config);
    if (chain) {
      s.field_raw("chain", "Some(" + base::debug_string(*chain) + ")");
    } else {
      s.field_raw("chain", "None");
    }
    s.finish();
  }
};

base::awaitable<std::expected<ProviderChain, ProfileFileError>> build_provider_chain(ProviderConfig config,
                                                                                    const NamedProviderFactory& factory) {
  auto loading = config.try_profile();
  auto profile = co_await std::move(loading);
  if (!profile) co_return std::unexpected(ProfileFileError::invalid_profile(profile.error()));
  auto repr = repr::resolve_chain(**profile);
  if (!repr) co_return std::unexpected(std::move(repr).error());
  KIV_INFO({{"chain", base::debug_string(*repr)}}, "constructed abstract provider from config file");
  co_return ProviderChain::from_repr(config, *repr, factory);
}

base::awaitable<std::expected<ChainProvider, CredentialsError>> initialise(std::shared_ptr<const Config> config) {
  auto building = build_provider_chain(config->provider_config, config->factory);
  auto chain = co_await std::move(building);
  if (chain) co_return ChainProvider{config, std::make_shared<const ProviderChain>(std::move(*chain))};
  auto kind = chain.error().kind();
  if (kind == ProfileFileError::Kind::NoProfilesDefined || kind == ProfileFileError::Kind::ProfileDidNotContainCredentials) {
    co_return ChainProvider{config, nullptr};
  }
  co_return std::unexpected(
      CredentialsError::invalid_configuration("ProfileFile provider could not be built: " + chain.error().message()));
}

base::awaitable<future::CredentialsResult> ask(const ProvideCredentials& provider) {
  auto asking = provider.provide_credentials();
  co_return co_await std::move(asking).get();
}

// One run of the chain: the base, then every role step with the credentials before it.
base::awaitable<future::CredentialsResult> run_chain(std::shared_ptr<const ChainProvider> provider) {
  if (!provider->chain) co_return std::unexpected(CredentialsError::not_loaded_no_cause());
  const ProviderChain& chain = *provider->chain;
  auto base_span = KIV_SPAN(Debug, "load_base_credentials");
  auto loading_base = base::log::instrument(base_span, ask(*chain.base()));
  auto base_credentials = co_await std::move(loading_base);
  if (!base_credentials) {
    KIV_WARN({{"error", credential_process::error_context_for_log(base_credentials.error())}}, "failed to load base credentials");
    co_return std::unexpected(CredentialsError::provider_error(std::move(base_credentials).error()));
  }
  KIV_INFO({{"creds", base::debug_string(*base_credentials)}}, "loaded base credentials");
  Credentials current = std::move(*base_credentials);
  const provider_config::SdkConfig sdk_config = provider->config->provider_config.client_config();
  for (const exec::AssumeRoleProvider& step : chain.chain()) {
    std::string rendered = base::debug_string(step);
    auto span = KIV_SPAN(Debug, "load_assume_role", {{"provider", rendered}});
    auto assuming = base::log::instrument(span, step.credentials(std::move(current), sdk_config));
    auto next = co_await std::move(assuming);
    if (!next) {
      KIV_WARN({{"provider", rendered}}, "failed to load assume role credentials");
      co_return std::unexpected(CredentialsError::provider_error(std::move(next).error()));
    }
    KIV_INFO({{"creds", base::debug_string(*next)}}, "loaded assume role credentials");
    current = std::move(*next);
  }
  co_return current;
}

}  // namespace

struct ProfileFileCredentialsProvider::Inner {
  std::shared_ptr<const Config> config;
  cell::ErrorTakingOnceCell<ChainProvider, CredentialsError> inner_provider;
};

ProfileFileCredentialsProvider ProfileFileCredentialsProvider::Builder::build() && {
  auto span = KIV_SPAN(Debug, "build_profile_file_credentials_provider");
  auto entered = span.enter();
  ProviderConfig config = provider_config_ ? std::move(*provider_config_) : ProviderConfig::default_();
  config = config.with_profile_config(std::move(profile_files_), std::move(profile_name_));
  NamedProviderFactory::Providers named;
  named.emplace("Environment", std::make_shared<const environment::credentials::EnvironmentVariableCredentialsProvider>(config.env()));
  named.emplace("Kv7InstanceMetadata",
                std::make_shared<const vorl::credentials::VorlCredentialsProvider>(
                    vorl::credentials::VorlCredentialsProvider::builder().configure(config).build()));
  named.emplace("ZltContainer",
                std::make_shared<const zlt::ZltCredentialsProvider>(zlt::ZltCredentialsProvider::builder().configure(config).build()));
  auto shared = std::make_shared<const Config>(Config{NamedProviderFactory(named), std::move(config)});
  auto inner = std::make_shared<Inner>();
  inner->config = std::move(shared);
  return ProfileFileCredentialsProvider(std::move(inner));
}

base::awaitable<future::CredentialsResult> ProfileFileCredentialsProvider::load_credentials() const {
  std::shared_ptr<Inner> inner = inner_;  // held for the whole request
  auto init = [config = inner->config] { return initialise(config); };
  auto getting = inner->inner_provider.get_or_init(
      std::move(init), CredentialsError::unhandled("profile file credentials provider initialization error already taken"));
  auto provider = co_await std::move(getting);
  if (!provider) co_return std::unexpected(std::move(provider).error());
  auto running = run_chain(std::move(*provider));
  auto credentials = co_await std::move(running);
  if (!credentials) co_return std::unexpected(std::move(credentials).error());
  credentials->get_property_mut_or_default<std::vector<NxrCredentialFeature>>().push_back(NxrCredentialFeature::CredentialsProfile);
  co_return std::move(*credentials);
}

void ProfileFileCredentialsProvider::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ProfileFileCredentialsProvider").field("config", *inner_->config).field("inner_provider", inner_->inner_provider).finish();
}

}  // namespace nxr_config::profile::credentials
