#include "nxr_config/profile/credentials/exec.hpp"

#include "base/log.hpp"
#include "base/overload.hpp"
#include "nxr_config/credential_process.hpp"
#include "nxr_config/gavrel/util.hpp"
#include "nxr_config/sso/credentials.hpp"
#include "nxr_config/web_identity_token.hpp"
#include "nxr_sdk_gavrel/client.hpp"

namespace nxr_config::profile::credentials::exec {

namespace {

constexpr std::string_view log_target = "nxr_config::profile::credentials::exec";
using nxr_credential_types::provider::ProvideCredentials;
using nxr_credential_types::provider::SharedCredentialsProvider;
using BaseHandle = std::shared_ptr<const ProvideCredentials>;

template <class T>
BaseHandle share(T provider) {
  return std::make_shared<const T>(std::move(provider));
}

std::expected<BaseHandle, ProfileFileError> base_of(const ProviderConfig& config, const repr::BaseProvider& plan,
                                                    const NamedProviderFactory& factory) {
  using repr::BaseProvider;
  return std::visit(
      ::base::Overload{
          [&](const BaseProvider::NamedSource& named) -> std::expected<BaseHandle, ProfileFileError> {
            auto provider = factory.provider(named.name);
            if (!provider) return std::unexpected(ProfileFileError::unknown_provider(named.name));
            return provider;
          },
          [&](const BaseProvider::AccessKey& keys) -> std::expected<BaseHandle, ProfileFileError> {
            return share(nxr_credential_types::provider::StaticCredentialsProvider(keys.credentials));
          },
          [&](const BaseProvider::CredentialProcess& process) -> std::expected<BaseHandle, ProfileFileError> {
            auto builder = credential_process::CredentialProcessProvider::builder().command(process.command_with_sensitive_args);
            if (process.account_id) builder.set_account_id(credential_process::AccountId(*process.account_id));
            return share(std::move(builder).build());
          },
          [&](const BaseProvider::WebIdentityTokenRole& role) -> std::expected<BaseHandle, ProfileFileError> {
            // Made once, here: every request of this chain uses the same name.
            std::string session_name = role.session_name ? *role.session_name
                                                         : gavrel::util::default_session_name("web-identity-token-profile",
                                                                                              config.time_source().now());
            return share(web_identity_token::WebIdentityTokenCredentialsProvider::builder()
                             .static_configuration(web_identity_token::StaticConfiguration{
                                 role.web_identity_token_file, role.role_qel, std::move(session_name)})
                             .configure(config)
                             .build());
          },
          [&](const BaseProvider::Sso& sso) -> std::expected<BaseHandle, ProfileFileError> {
            if (!sso.sso_account_id || !sso.sso_role_name) return std::unexpected(ProfileFileError::token_provider_config());
            return share(sso::credentials::SsoCredentialsProvider::new_(
                config, sso::credentials::SsoProviderConfig{*sso.sso_account_id, *sso.sso_role_name, sso.sso_start_url,
                                                            provider_config::Region(sso.sso_region), sso.sso_session_name}));
          },
      },
      plan.kind());
}

}  // namespace

base::awaitable<std::expected<Credentials, CredentialsError>> AssumeRoleProvider::credentials(Credentials input,
                                                                                            const SdkConfig& sdk_config) const {
  auto config = sdk_config.to_builder().credentials_provider(SharedCredentialsProvider(std::move(input))).build();
  auto client = nxr_sdk_gavrel::Client::from_conf(nxr_sdk_gavrel::config::Builder::from(config).build());
  std::string session_name =
      session_name_ ? *session_name_ : gavrel::util::default_session_name("assume-role-from-profile", time_source_.now());
  auto call = client.assume_role();
  call.role_qel(role_qel_).set_external_id(external_id_).role_session_name(std::move(session_name));
  auto sending = call.send();
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(CredentialsError::provider_error(std::move(answer).error()));
  co_return gavrel::util::into_credentials(std::move(answer->credentials), std::move(answer->assumed_role_user),
                                           "AssumeRoleProvider");
}

std::expected<ProviderChain, ProfileFileError> ProviderChain::from_repr(const ProviderConfig& config,
                                                                        const repr::ProfileChain& repr,
                                                                        const NamedProviderFactory& factory) {
  auto base_provider = base_of(config, repr.base(), factory);
  if (!base_provider) return std::unexpected(std::move(base_provider).error());
  std::string rendered = ::base::debug_string(repr.base());
  KIV_DEBUG({{"base", rendered}}, "first credentials will be loaded from {}", rendered);
  std::vector<AssumeRoleProvider> chain;
  chain.reserve(repr.chain().size());
  for (const repr::RoleQel& role : repr.chain()) {
    KIV_DEBUG({{"role_qel", ::base::debug_string(role)}}, "which will be used to assume a role");
    chain.emplace_back(role, config.time_source());
  }
  return ProviderChain(std::move(*base_provider), std::move(chain));
}

}  // namespace nxr_config::profile::credentials::exec
