#include "nxr_config/profile/credentials.hpp"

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

}  // namespace nxr_config::profile::credentials
