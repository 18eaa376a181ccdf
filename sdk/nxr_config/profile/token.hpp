#pragma once
// The bearer token of the selected profile, when that profile signs in through an sso-session:
// on its first request it reads the profile set, resolves the selected profile's chain and, when
// the chain's base names an sso-session, builds that session's SsoTokenProvider; every later
// request goes straight to it. What the first request settled is kept for the provider's life.
//
//   auto provider = ProfileFileTokenProvider::builder().configure(provider_config).build();
//   auto token = co_await provider.provide_token().get();   // Token or TokenError

#include <memory>
#include <optional>
#include <string>

#include "base/debug.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_config/sso/token.hpp"
#include "nxr_credential_types/provider/token.hpp"

namespace nxr_config::profile::token {

using nxr_credential_types::provider::token::ProvideToken;
using nxr_credential_types::provider::token::TokenError;
using provider_config::EnvConfigFiles;
using provider_config::ProviderConfig;
using provider_config::SdkConfig;
namespace future = nxr_credential_types::provider::future;

class ProfileFileTokenProvider final : public ProvideToken {
 public:
  class Builder;
  static Builder builder();

  // A profile without single sign-on (static keys, a role, no profile at all) is not set up
  // here, for this request and every later one (the not-loaded kind); an invalid profile set or
  // sso-session is a configuration error for the first request, and an unhandled error after.
  future::ProvideToken provide_token() const override;
  // ProfileFileTokenProvider { sdk_config: .., provider_config: .., inner_provider: .. }
  void fmt_debug(base::DebugFormatter& f) const override;

  struct Inner;

 private:
  explicit ProfileFileTokenProvider(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

class ProfileFileTokenProvider::Builder {
 public:
  Builder configure(const ProviderConfig& config) && {
    provider_config_ = config;
    return std::move(*this);
  }
  Builder profile_name(std::string name) && {
    profile_name_ = std::move(name);
    return std::move(*this);
  }
  Builder profile_files(EnvConfigFiles files) && {
    profile_files_ = std::move(files);
    return std::move(*this);
  }
  // The default provider configuration when none was given.
  ProfileFileTokenProvider build() &&;

 private:
  std::optional<ProviderConfig> provider_config_;
  std::optional<std::string> profile_name_;
  std::optional<EnvConfigFiles> profile_files_;
};

inline ProfileFileTokenProvider::Builder ProfileFileTokenProvider::builder() { return Builder(); }

}  // namespace nxr_config::profile::token
