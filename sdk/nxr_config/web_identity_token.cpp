#include "nxr_config/web_identity_token.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/zeroizing_string.hpp"
#include "nxr_config/gavrel/util.hpp"
#include "nxr_credential_types/credential_feature.hpp"
#include "nxr_sdk_gavrel/client.hpp"

namespace nxr_config::web_identity_token {

struct WebIdentityTokenCredentialsProvider::Inner {
  Source source;
  provider_config::SharedTimeSource time_source;
  provider_config::Fs fs;
  nxr_sdk_gavrel::Client gavrel_client;
  std::optional<std::string> policy;
  std::optional<std::vector<PolicyDescriptorType>> policy_qels;
};

namespace {

constexpr std::string_view log_target = "nxr_config::web_identity_token";
using nxr_credential_types::credential_feature::NxrCredentialFeature;
using Inner = WebIdentityTokenCredentialsProvider::Inner;

// The settings of this request, in order: the token file, the role, the session name.
std::expected<StaticConfiguration, CredentialsError> source_of(const Inner& inner) {
  if (const auto* fixed = std::get_if<StaticConfiguration>(&inner.source.value)) return *fixed;
  const Env& env = std::get<Env>(inner.source.value);
  auto token_file = env.get(ENV_VAR_TOKEN_FILE);
  if (!token_file) {
    return std::unexpected(CredentialsError::not_loaded("$" + std::string(ENV_VAR_TOKEN_FILE) + " was not set"));
  }
  auto role = env.get(ENV_VAR_ROLE_QEL);
  if (!role) return std::unexpected(CredentialsError::invalid_configuration("NXR_ROLE_QEL environment variable must be set"));
  auto session = env.get(ENV_VAR_SESSION_NAME);
  std::string session_name =
      session ? std::move(*session) : gavrel::util::default_session_name("web-identity-token", inner.time_source.now());
  return StaticConfiguration{std::move(*token_file), std::move(*role), std::move(session_name)};
}

base::awaitable<future::CredentialsResult> load_credentials(std::shared_ptr<const Inner> inner) {
  auto settings = source_of(*inner);
  if (!settings) co_return std::unexpected(std::move(settings).error());

  auto reading = inner->fs.read_regular(settings->web_identity_token_file, provider_config::kMaxTokenFileBytes);
  auto bytes = co_await std::move(reading);
  if (!bytes) co_return std::unexpected(CredentialsError::provider_error(std::move(bytes).error()));
  base::WipeOnExit wipe_token(*bytes);
  // As stored: nothing is trimmed.
  if (!base::utf8::is_valid(*bytes)) co_return std::unexpected(CredentialsError::unhandled("WebIdentityToken was not valid UTF-8"));

  auto call = inner->gavrel_client.assume_role_with_web_identity();
  call.role_qel(settings->role_qel)
      .role_session_name(settings->session_name)
      .web_identity_token(*bytes)
      .set_policy(inner->policy)
      .set_policy_qels(inner->policy_qels);
  auto sending = call.send();
  auto answer = co_await std::move(sending);
  if (!answer) {
    KIV_WARN({{"error", base::DisplayErrorContext(answer.error())}}, "Gavrel returned an error assuming web identity role");
    co_return std::unexpected(CredentialsError::provider_error(std::move(answer).error()));
  }
  auto credentials =
      gavrel::util::into_credentials(std::move(answer->credentials), std::move(answer->assumed_role_user), "WebIdentityToken");
  if (!credentials) co_return std::unexpected(std::move(credentials).error());
  credentials->get_property_mut_or_default<std::vector<NxrCredentialFeature>>().push_back(
      NxrCredentialFeature::CredentialsProfileGavrelWebIdToken);
  co_return std::move(*credentials);
}

}  // namespace

WebIdentityTokenCredentialsProvider WebIdentityTokenCredentialsProvider::Builder::build() && {
  ProviderConfig config = config_ ? std::move(*config_) : ProviderConfig::default_();
  Source source = source_ ? std::move(*source_) : Source{config.env()};
  auto client = nxr_sdk_gavrel::Client::from_conf(nxr_sdk_gavrel::config::Builder::from(config.client_config()).build());
  auto inner = std::make_shared<const Inner>(Inner{std::move(source), config.time_source(), config.fs(), std::move(client),
                                                   std::move(policy_), std::move(policy_qels_)});
  return WebIdentityTokenCredentialsProvider(std::move(inner));
}

base::awaitable<future::CredentialsResult> WebIdentityTokenCredentialsProvider::credentials() const {
  return load_credentials(inner_);
}

void WebIdentityTokenCredentialsProvider::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("WebIdentityTokenCredentialsProvider")
      .field("source", inner_->source)
      .field("time_source", inner_->time_source)
      .field("fs", inner_->fs)
      .field("gavrel_client", inner_->gavrel_client)
      .field("policy", inner_->policy)
      .field("policy_qels", inner_->policy_qels)
      .finish();
}

}  // namespace nxr_config::web_identity_token
