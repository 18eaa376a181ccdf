#pragma once
// Credentials for a role in exchange for a web identity token read from a file: the token goes,
// with the role and a role session name, to the token service's AssumeRoleWithWebIdentity (sent
// unsigned). The three settings come from "NXR_WEB_IDENTITY_TOKEN_FILE", "NXR_ROLE_QEL" and
// "NXR_ROLE_SESSION_NAME" (read on every request) or from a static configuration given by a
// profile. The file is read on every request and sent exactly as stored (a trailing newline
// too); the token is never held by the provider and never reaches a log.
//
//   auto provider = WebIdentityTokenCredentialsProvider::builder().configure(provider_config).build();
//   auto creds = co_await provider.provide_credentials().get();   // provider "WebIdentityToken"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_credential_types/provider.hpp"
#include "nxr_sdk_gavrel/types.hpp"

namespace nxr_config::web_identity_token {

using nxr_credential_types::provider::CredentialsError;
using nxr_credential_types::provider::ProvideCredentials;
using nxr_sdk_gavrel::types::PolicyDescriptorType;
using provider_config::Env;
using provider_config::ProviderConfig;
namespace future = nxr_credential_types::provider::future;

inline constexpr std::string_view ENV_VAR_TOKEN_FILE = "NXR_WEB_IDENTITY_TOKEN_FILE";
inline constexpr std::string_view ENV_VAR_ROLE_QEL = "NXR_ROLE_QEL";
inline constexpr std::string_view ENV_VAR_SESSION_NAME = "NXR_ROLE_SESSION_NAME";

struct StaticConfiguration {
  std::filesystem::path web_identity_token_file;
  std::string role_qel;
  // Used unchanged.
  std::string session_name;
  // StaticConfiguration { web_identity_token_file: "..", role_qel: "..", session_name: ".." }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("StaticConfiguration")
        .field("web_identity_token_file", web_identity_token_file.string())
        .field("role_qel", role_qel)
        .field("session_name", session_name)
        .finish();
  }
};

// Where the settings come from. Env(Env(..)) or Static(StaticConfiguration { .. }).
struct Source {
  std::variant<Env, StaticConfiguration> value;
  void fmt_debug(base::DebugFormatter& f) const {
    if (const auto* env = std::get_if<Env>(&value)) {
      f.debug_tuple("Env").field(*env).finish();
    } else {
      f.debug_tuple("Static").field(std::get<StaticConfiguration>(value)).finish();
    }
  }
};

class WebIdentityTokenCredentialsProvider final : public ProvideCredentials {
 public:
  class Builder;
  static Builder builder();

  // One request: the settings (from the environment, when that is the source), the token file,
  // one call of the token service. The token-file variable unset: not-loaded
  // ("$NXR_WEB_IDENTITY_TOKEN_FILE was not set"); the role variable unset: InvalidConfiguration;
  // an unreadable file or a failed call: ProviderError; a token that is not UTF-8: Unhandled.
  // The credentials end their feature list with CredentialsProfileGavrelWebIdToken.
  base::awaitable<future::CredentialsResult> credentials() const;
  future::ProvideCredentials provide_credentials() const override { return credentials(); }
  // WebIdentityTokenCredentialsProvider { source, time_source, fs, gavrel_client, policy, policy_qels }
  void fmt_debug(base::DebugFormatter& f) const override;

  struct Inner;

 private:
  explicit WebIdentityTokenCredentialsProvider(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const Inner> inner_;
};

class WebIdentityTokenCredentialsProvider::Builder {
 public:
  Builder configure(const ProviderConfig& config) && {
    config_ = config;
    return std::move(*this);
  }
  // The settings of a profile; the environment is then never read for them.
  Builder static_configuration(StaticConfiguration config) && {
    source_ = Source{std::move(config)};
    return std::move(*this);
  }
  Builder& set_policy(std::optional<std::string> policy) {
    policy_ = std::move(policy);
    return *this;
  }
  Builder& set_policy_qels(std::optional<std::vector<PolicyDescriptorType>> policy_qels) {
    policy_qels_ = std::move(policy_qels);
    return *this;
  }
  // The default provider configuration when none was given, and its environment as the source
  // when none was set. Makes the token-service client from the configuration's client_config;
  // sends nothing and never fails.
  WebIdentityTokenCredentialsProvider build() &&;

 private:
  std::optional<ProviderConfig> config_;
  std::optional<Source> source_;
  std::optional<std::string> policy_;
  std::optional<std::vector<PolicyDescriptorType>> policy_qels_;
};

inline WebIdentityTokenCredentialsProvider::Builder WebIdentityTokenCredentialsProvider::builder() { return Builder(); }

}  // namespace nxr_config::web_identity_token
