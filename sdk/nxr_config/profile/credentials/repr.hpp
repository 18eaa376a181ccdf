#pragma once
// The plan for the credentials of the selected profile: one base source and the roles to assume
// with its credentials, the role nearest the base first. Pure: it reads the parsed profile set,
// follows "source_profile" until a base turns up (stopping at the first loop), and contacts
// nothing. The plan owns its texts, so it may outlive the profile set.
//
//   auto chain = resolve_chain(sections);   // ProfileChain or ProfileFileError
//   chain->base();                          // BaseProvider: NamedSource, AccessKey, ...
//   chain->chain();                         // [RoleQel, ...]

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/debug.hpp"
#include "nxr_config/profile/credentials.hpp"
#include "nxr_config/sensitive_command.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_runtime/env_config/section.hpp"

namespace nxr_config::profile::credentials::repr {

using nxr_credential_types::credentials_impl::Credentials;
using nxr_runtime::env_config::section::EnvConfigSections;
using sensitive_command::CommandWithSensitiveArgs;

// One role to assume.
struct RoleQel {
  std::string role_qel;
  std::optional<std::string> external_id;
  std::optional<std::string> session_name;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("RoleQel").field("role_qel", role_qel).field("external_id", external_id).field("session_name", session_name).finish();
  }
};


// Where the first credentials come from. Debug: NamedSource("x"), AccessKey(Credentials {..}),
// the others in record form; a command shows only its first word.
class BaseProvider {
 public:
  // A built-in source named by "credential_source" (checked when providers are built).
  struct NamedSource {
    std::string name;
  };
  // Static keys.
  struct AccessKey {
    Credentials credentials;
  };
  struct WebIdentityTokenRole {
    std::string role_qel;
    std::string web_identity_token_file;
    std::optional<std::string> session_name;
  };
  struct Sso {
    std::optional<std::string> sso_session_name;
    std::string sso_region;
    std::string sso_start_url;
    std::optional<std::string> sso_account_id;
    std::optional<std::string> sso_role_name;
  };
  struct CredentialProcess {
    CommandWithSensitiveArgs command_with_sensitive_args;
    std::optional<std::string> account_id;
  };

  using Kind = std::variant<NamedSource, AccessKey, WebIdentityTokenRole, Sso, CredentialProcess>;
  template <class T>
    requires std::is_constructible_v<Kind, T>
  BaseProvider(T kind) : kind_(std::move(kind)) {}

  const Kind& kind() const { return kind_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&kind_);
  }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
};

class ProfileChain {
 public:
  ProfileChain(BaseProvider base, std::vector<RoleQel> chain) : base_(std::move(base)), chain_(std::move(chain)) {}
  const BaseProvider& base() const { return base_; }
  // First element first: each is assumed with what the step before it produced.
  const std::vector<RoleQel>& chain() const { return chain_; }
  // ProfileChain { base: .., chain: [..] }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("ProfileChain").field("base", base_).field("chain", chain_).finish();
  }

 private:
  BaseProvider base_;
  std::vector<RoleQel> chain_;
};

std::expected<ProfileChain, ProfileFileError> resolve_chain(const EnvConfigSections& profile_set);
// What one profile provides by itself: a named source, a web-identity role, single sign-on, a
// process or its static keys, tested in that order.
std::expected<BaseProvider, ProfileFileError> base_provider(const EnvConfigSections& profile_set, const Profile& profile);
// The profile's static keys (provider name "ProfileFile").
std::expected<Credentials, ProfileFileError> static_creds_from_profile(const Profile& profile);

}  // namespace nxr_config::profile::credentials::repr
