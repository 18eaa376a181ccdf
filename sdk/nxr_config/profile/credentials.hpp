#pragma once
// Credentials of the profile selected in the shared config files, and the error of reading
// credentials or tokens from those profiles.
//
//   auto provider = ProfileFileCredentialsProvider::builder().configure(provider_config).build();
//   auto creds = co_await provider.provide_credentials().get();
//
//   ProfileFileError::missing_profile("dev", "could not find source profile dev referenced from the root profile")
//   err.message();   // "profile `dev` was not defined: could not find source profile dev ..."
//
// On its first request the provider reads the profile set, resolves the selected profile into a
// base source and the roles to assume, and builds their providers; that outcome (or its error)
// is kept for the provider's life. Every request then asks the base again and assumes every
// role again, the role nearest the base first; the credentials end their feature list with
// CredentialsProfile. No profile, or a profile without credential keys, is not-loaded.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_credential_types/provider.hpp"
#include "nxr_runtime/env_config/error.hpp"
#include "nxr_runtime/env_config/section.hpp"

namespace nxr_config::profile::credentials {

using nxr_runtime::env_config::error::EnvConfigFileLoadError;
using nxr_runtime::env_config::section::Profile;

class ProfileFileError {
 public:
  enum class Kind {
    InvalidProfile,
    NoProfilesDefined,
    ProfileDidNotContainCredentials,
    CredentialLoop,
    InvalidCredentialSource,
    MissingProfile,
    UnknownProvider,
    MissingSsoSession,
    InvalidSsoConfig,
    TokenProviderConfig,
  };

  // "invalid profile: " + the load error.
  static ProfileFileError invalid_profile(EnvConfigFileLoadError error);
  // "No profiles were defined"
  static ProfileFileError no_profiles_defined() { return ProfileFileError(Kind::NoProfilesDefined); }
  // "profile `P` did not contain credential information"
  static ProfileFileError profile_did_not_contain_credentials(std::string profile);
  // "profile formed an infinite loop. first we loaded ["A", "B"], then attempted to reload A"
  static ProfileFileError credential_loop(std::vector<std::string> profiles, std::string next);
  // "invalid credential source in `P`: MESSAGE"
  static ProfileFileError invalid_credential_source(std::string profile, std::string message);
  // "profile `P` was not defined: MESSAGE"
  static ProfileFileError missing_profile(std::string profile, std::string message);
  // MissingProfile with "`KEY` was missing".
  static ProfileFileError missing_field(const Profile& profile, std::string_view key);
  // "profile referenced `NAME` provider but that provider is not supported"
  static ProfileFileError unknown_provider(std::string name);
  // "sso-session named `S` (referenced by profile `P`) was not found"
  static ProfileFileError missing_sso_session(std::string profile, std::string sso_session);
  // "profile `P` has invalid SSO config: MESSAGE"
  static ProfileFileError invalid_sso_config(std::string profile, std::string message);
  // "selected profile will resolve an access token instead of credentials ..."
  static ProfileFileError token_provider_config() { return ProfileFileError(Kind::TokenProviderConfig); }

  Kind kind() const { return kind_; }
  const std::string& profile() const { return profile_; }
  const std::string& error_message() const { return message_; }
  const std::vector<std::string>& profiles() const { return profiles_; }

  std::string message() const;
  std::string to_string() const { return message(); }
  // The load error of InvalidProfile; nothing for the others.
  const base::DynError* source() const;
  // The kind's name, then its fields in record form (InvalidProfile in tuple form).
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit ProfileFileError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string profile_;  // also the name of UnknownProvider
  std::string message_;  // also the session of MissingSsoSession, the next name of CredentialLoop
  std::vector<std::string> profiles_;
  std::optional<base::TypedBoxError<EnvConfigFileLoadError>> load_error_;
};

namespace future = nxr_credential_types::provider::future;

class ProfileFileCredentialsProvider final : public nxr_credential_types::provider::ProvideCredentials {
 public:
  class Builder;
  static Builder builder();

  // The profile files cannot be loaded, or the profile is set up wrongly: InvalidConfiguration
  // "ProfileFile provider could not be built: …" for the first request, Unhandled "profile file
  // credentials provider initialization error already taken" for every later one. A failing base
  // or role step: ProviderError with its error (after a warning).
  base::awaitable<future::CredentialsResult> load_credentials() const;
  future::ProvideCredentials provide_credentials() const override { return load_credentials(); }
  // ProfileFileCredentialsProvider { config: Config { factory, provider_config }, inner_provider: .. }
  void fmt_debug(base::DebugFormatter& f) const override;

  struct Inner;

 private:
  explicit ProfileFileCredentialsProvider(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

class ProfileFileCredentialsProvider::Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& config) && {
    provider_config_ = config;
    return std::move(*this);
  }
  Builder profile_name(std::string name) && {
    profile_name_ = std::move(name);
    return std::move(*this);
  }
  Builder profile_files(provider_config::EnvConfigFiles files) && {
    profile_files_ = std::move(files);
    return std::move(*this);
  }
  // The default provider configuration when none was given. Builds the named sources
  // "Environment", "Kv7InstanceMetadata" and "ZltContainer"; reads nothing, sends nothing.
  ProfileFileCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> provider_config_;
  std::optional<std::string> profile_name_;
  std::optional<provider_config::EnvConfigFiles> profile_files_;
};

inline ProfileFileCredentialsProvider::Builder ProfileFileCredentialsProvider::builder() { return Builder(); }

}  // namespace nxr_config::profile::credentials

BASE_FMT_DISPLAY(nxr_config::profile::credentials::ProfileFileError);
