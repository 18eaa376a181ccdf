#include "nxr_config/profile/credentials/repr.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/log.hpp"
#include "base/overload.hpp"

namespace nxr_config::profile::credentials::repr {

namespace {

constexpr std::string_view log_target = "nxr_config::profile::credentials::repr";

std::optional<std::string> owned(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// A role step: a profile with "role_qel" and no "web_identity_token_file".
std::optional<RoleQel> role_qel_from_profile(const Profile& profile) {
  if (profile.get("web_identity_token_file")) return std::nullopt;
  auto role = profile.get("role_qel");
  if (!role) return std::nullopt;
  return RoleQel{std::string(*role), owned(profile.get("external_id")), owned(profile.get("role_session_name"))};
}

std::expected<std::optional<BaseProvider>, ProfileFileError> web_identity_token_from_profile(const Profile& profile) {
  auto role = profile.get("role_qel");
  auto token_file = profile.get("web_identity_token_file");
  if (role && token_file) {
    return BaseProvider(BaseProvider::WebIdentityTokenRole{std::string(*role), std::string(*token_file),
                                                            owned(profile.get("role_session_name"))});
  }
  if (token_file) {
    return std::unexpected(ProfileFileError::invalid_credential_source(
        profile.name(), "`web_identity_token_file` was specified but `role_qel` was missing"));
  }
  return std::nullopt;
}

std::expected<std::optional<BaseProvider>, ProfileFileError> sso_from_profile(const EnvConfigSections& set,
                                                                               const Profile& profile) {
  auto account_id = profile.get("sso_account_id");
  auto region = profile.get("sso_region");
  auto role_name = profile.get("sso_role_name");
  auto start_url = profile.get("sso_start_url");
  auto session_name = profile.get("sso_session");
  if (!account_id && !region && !role_name && !start_url && !session_name) return std::nullopt;
  if (session_name) {
    for (std::string_view key : {"sso_start_url", "sso_region"}) {
      if (profile.get(key)) {
        return std::unexpected(ProfileFileError::invalid_sso_config(
            profile.name(),
            "`" + std::string(key) + "` can only be specified in the [sso-session] config when a session name is given"));
      }
    }
    const auto* session = set.sso_session(*session_name);
    if (session == nullptr) {
      return std::unexpected(ProfileFileError::missing_sso_session(profile.name(), std::string(*session_name)));
    }
    start_url = session->get("sso_start_url");
    region = session->get("sso_region");
  }
  if (account_id && !role_name) {
    return std::unexpected(
        ProfileFileError::invalid_sso_config(profile.name(), "if `sso_account_id` is set, then `sso_role_name` must also be set"));
  }
  if (role_name && !account_id) {
    return std::unexpected(
        ProfileFileError::invalid_sso_config(profile.name(), "if `sso_role_name` is set, then `sso_account_id` must also be set"));
  }
  if (!region) return std::unexpected(ProfileFileError::missing_field(profile, "sso_region"));
  if (!start_url) return std::unexpected(ProfileFileError::missing_field(profile, "sso_start_url"));
  return BaseProvider(BaseProvider::Sso{owned(session_name), std::string(*region), std::string(*start_url), owned(account_id),
                                         owned(role_name)});
}

}  // namespace

void BaseProvider::fmt_debug(base::DebugFormatter& f) const {
  std::visit(base::Overload{
                 [&](const BaseProvider::NamedSource& s) { f.debug_tuple("NamedSource").field(s.name).finish(); },
                 [&](const BaseProvider::AccessKey& k) { f.debug_tuple("AccessKey").field(k.credentials).finish(); },
                 [&](const BaseProvider::WebIdentityTokenRole& w) {
                   f.debug_struct("WebIdentityTokenRole")
                       .field("role_qel", w.role_qel)
                       .field("web_identity_token_file", w.web_identity_token_file)
                       .field("session_name", w.session_name)
                       .finish();
                 },
                 [&](const BaseProvider::Sso& s) {
                   f.debug_struct("Sso")
                       .field("sso_session_name", s.sso_session_name)
                       .field("sso_region", s.sso_region)
                       .field("sso_start_url", s.sso_start_url)
                       .field("sso_account_id", s.sso_account_id)
                       .field("sso_role_name", s.sso_role_name)
                       .finish();
                 },
                 [&](const BaseProvider::CredentialProcess& p) {
                   f.debug_struct("CredentialProcess")
                       .field("command_with_sensitive_args", p.command_with_sensitive_args)
                       .field("account_id", p.account_id)
                       .finish();
                 },
             },
             kind_);
}

std::expected<Credentials, ProfileFileError> static_creds_from_profile(const Profile& profile) {
  auto access_key_id = profile.get("nxr_access_key_id");
  auto secret_access_key = profile.get("nxr_secret_access_key");
  auto session_token = profile.get("nxr_session_token");
  if (!access_key_id && !secret_access_key && !session_token) {
    return std::unexpected(ProfileFileError::profile_did_not_contain_credentials(profile.name()));
  }
  if (!access_key_id) {
    return std::unexpected(ProfileFileError::invalid_credential_source(profile.name(), "profile missing nxr_access_key_id"));
  }
  if (!secret_access_key) {
    return std::unexpected(ProfileFileError::invalid_credential_source(profile.name(), "profile missing nxr_secret_access_key"));
  }
  auto builder = Credentials::builder().access_key_id(*access_key_id).secret_access_key(*secret_access_key).provider_name(
      "ProfileFile");
  builder.set_session_token(session_token);
  if (auto account_id = profile.get("nxr_account_id")) builder = std::move(builder).account_id(*account_id);
  return std::move(builder).build();
}

std::expected<BaseProvider, ProfileFileError> base_provider(const EnvConfigSections& set, const Profile& profile) {
  if (auto source = profile.get("credential_source")) return BaseProvider(BaseProvider::NamedSource{std::string(*source)});
  auto web_identity = web_identity_token_from_profile(profile);
  if (!web_identity) return std::unexpected(std::move(web_identity).error());
  if (*web_identity) return std::move(**web_identity);
  auto sso = sso_from_profile(set, profile);
  if (!sso) return std::unexpected(std::move(sso).error());
  if (*sso) return std::move(**sso);
  if (auto command = profile.get("credential_process")) {
    return BaseProvider(
        BaseProvider::CredentialProcess{CommandWithSensitiveArgs(std::string(*command)), owned(profile.get("nxr_account_id"))});
  }
  auto creds = static_creds_from_profile(profile);
  if (!creds) return std::unexpected(std::move(creds).error());
  return BaseProvider(BaseProvider::AccessKey{std::move(*creds)});
}

std::expected<ProfileChain, ProfileFileError> resolve_chain(const EnvConfigSections& set) {
  if (set.profiles().empty()) return std::unexpected(ProfileFileError::no_profiles_defined());
  const std::string& selected = set.selected_profile();
  if (selected == "default" && set.get_profile("default") == nullptr) {
    KIV_DEBUG("No default profile defined");
    return std::unexpected(ProfileFileError::no_profiles_defined());
  }
  // Names are views into the profile set. The hash set finds a loop at once however long the
  // chain; the list keeps the visiting order for the error.
  std::string_view current = selected;
  std::vector<std::string_view> visited;
  std::unordered_set<std::string_view> seen;
  std::vector<RoleQel> roles;
  for (;;) {
    const Profile* profile = set.get_profile(current);
    if (profile == nullptr) {
      const std::string from = visited.empty() ? std::string("the root profile") : std::string(visited.back());
      return std::unexpected(ProfileFileError::missing_profile(
          std::string(current), "could not find source profile " + std::string(current) + " referenced from " + from));
    }
    if (seen.contains(current)) {
      return std::unexpected(
          ProfileFileError::credential_loop(std::vector<std::string>(visited.begin(), visited.end()), std::string(current)));
    }
    visited.push_back(current);
    seen.insert(current);

    // A source profile's own static keys win over anything else it holds.
    if (visited.size() > 1) {
      if (auto creds = static_creds_from_profile(*profile)) {
        std::reverse(roles.begin(), roles.end());
        return ProfileChain(BaseProvider::AccessKey{std::move(*creds)}, std::move(roles));
      }
    }
    auto role = role_qel_from_profile(*profile);
    if (!role) {
      auto base = base_provider(set, *profile);
      if (!base) {
        if (visited.size() == 1) return std::unexpected(std::move(base).error());
        return std::unexpected(ProfileFileError::invalid_credential_source(
            profile->name(), "could not load source profile: " + base.error().message()));
      }
      std::reverse(roles.begin(), roles.end());
      return ProfileChain(std::move(*base), std::move(roles));
    }
    auto source_profile = profile->get("source_profile");
    auto credential_source = profile->get("credential_source");
    if (source_profile && credential_source) {
      return std::unexpected(ProfileFileError::invalid_credential_source(
          profile->name(), "profile contained both source_profile and credential_source. Only one or the other can be defined"));
    }
    if (!source_profile && !credential_source) {
      return std::unexpected(ProfileFileError::invalid_credential_source(
          profile->name(), "profile must contain `source_profile` or `credential_source` but neither were defined"));
    }
    roles.push_back(std::move(*role));
    if (credential_source || *source_profile == profile->name()) {
      // A named source or a self reference: this profile's own base, its error unwrapped.
      auto base = base_provider(set, *profile);
      if (!base) return std::unexpected(std::move(base).error());
      std::reverse(roles.begin(), roles.end());
      return ProfileChain(std::move(*base), std::move(roles));
    }
    current = *source_profile;
  }
}

}  // namespace nxr_config::profile::credentials::repr
