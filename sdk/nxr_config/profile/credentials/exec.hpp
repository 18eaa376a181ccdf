#pragma once
// The working form of a profile's credential plan: the base provider, and one AssumeRole step
// per role, the role nearest the base first.
//
//   auto chain = ProviderChain::from_repr(provider_config, profile_chain, factory);
//   auto creds = co_await chain->base()->provide_credentials().get();
//   for (const auto& step : chain->chain()) creds = co_await step.credentials(*creds, sdk_config);

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_config/profile/credentials.hpp"
#include "nxr_config/profile/credentials/exec/named.hpp"
#include "nxr_config/profile/credentials/repr.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_credential_types/provider.hpp"

namespace nxr_config::profile::credentials::exec {

using named::NamedProviderFactory;
using nxr_credential_types::credentials_impl::Credentials;
using nxr_credential_types::provider::CredentialsError;
using provider_config::ProviderConfig;
using provider_config::SdkConfig;
using provider_config::SharedTimeSource;

// One role of the chain, assumed with the credentials the step before it produced.
class AssumeRoleProvider {
 public:
  AssumeRoleProvider(const repr::RoleQel& role, SharedTimeSource time_source)
      : role_qel_(role.role_qel),
        external_id_(role.external_id),
        session_name_(role.session_name),
        time_source_(std::move(time_source)) {}

  // One AssumeRole call, signed with `input`, through a new token-service client made from
  // `sdk_config` with `input` as its credentials: RoleQel, ExternalId when configured, and the
  // configured session name or a new "assume-role-from-profile-<ms>". A failed call is a
  // ProviderError; the answer goes through into_credentials ("AssumeRoleProvider").
  base::awaitable<std::expected<Credentials, CredentialsError>> credentials(Credentials input, const SdkConfig& sdk_config) const;

  // AssumeRoleProvider { role_qel, external_id, session_name, time_source }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("AssumeRoleProvider")
        .field("role_qel", role_qel_)
        .field("external_id", external_id_)
        .field("session_name", session_name_)
        .field("time_source", time_source_)
        .finish();
  }

 private:
  std::string role_qel_;
  std::optional<std::string> external_id_;
  std::optional<std::string> session_name_;
  SharedTimeSource time_source_;
};

class ProviderChain {
 public:
  ProviderChain(std::shared_ptr<const nxr_credential_types::provider::ProvideCredentials> base, std::vector<AssumeRoleProvider> chain)
      : base_(std::move(base)), chain_(std::move(chain)) {}

  // The providers of a resolved plan. An unknown "credential_source" is UnknownProvider, an SSO
  // base without account id or role name TokenProviderConfig.
  static std::expected<ProviderChain, ProfileFileError> from_repr(const ProviderConfig& config, const repr::ProfileChain& repr,
                                                                  const NamedProviderFactory& factory);

  const std::shared_ptr<const nxr_credential_types::provider::ProvideCredentials>& base() const { return base_; }
  const std::vector<AssumeRoleProvider>& chain() const { return chain_; }

  // ProviderChain { base: .., chain: [..] }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("ProviderChain").field("base", base_).field("chain", chain_).finish(); }

 private:
  std::shared_ptr<const nxr_credential_types::provider::ProvideCredentials> base_;
  std::vector<AssumeRoleProvider> chain_;
};

}  // namespace nxr_config::profile::credentials::exec
