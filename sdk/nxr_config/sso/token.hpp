#pragma once
// The bearer token of one single sign-on session: served from memory while it is comfortably
// valid, else read from the session's cache file, and renewed through the OIDC token service
// (CreateToken with the "refresh_token" grant) within five minutes of its expiry, at most once
// every 30 seconds; the renewed token is written back to the cache file.
//
//   auto provider = SsoTokenProvider::builder().session_name("dev").start_url(url)
//                       .region(Region::from_static("na-east-1")).configure(sdk_config)
//                       .build_with(env, fs);
//   auto token = co_await provider.provide_token().get();
//
// Copies share the in-memory token and the refresh bookkeeping. Renewals of one cache file are
// single-flight across the process: whoever renews holds the file's lock, and a provider that
// waited for it reads the renewed file instead of renewing again.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/zeroizing_string.hpp"
#include "nxr_config/sso/cache.hpp"
#include "nxr_credential_types/provider/token.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime/expiring_cache.hpp"
#include "nxr_types/region.hpp"
#include "nxr_types/sdk_config.hpp"

namespace nxr_config::sso::token {

using cache::CachedSsoToken;
using nxr_credential_types::provider::token::ProvideToken;
using nxr_credential_types::provider::token::TokenError;
using nxr_trelk_async::time::SharedTimeSource;
using nxr_types::region::Region;
using nxr_types::sdk_config::SdkConfig;
namespace future = nxr_credential_types::provider::future;

// What a renewal sends: the client registration and the refresh grant of the cached token.
struct CreateTokenRequest {
  std::string client_id;
  base::ZeroizingString client_secret;
  base::ZeroizingString refresh_token;
};

// What a renewal answers.
struct CreateTokenAnswer {
  std::optional<base::ZeroizingString> access_token;
  std::int32_t expires_in = 0;  // seconds
  std::optional<base::ZeroizingString> refresh_token;
};

// The OIDC token service's CreateToken with the "refresh_token" grant. `config` is the
// provider's service configuration with the session's region. A failed call (a service,
// transport or time-out error) is returned as the error, to be shown with its causes.
class RefreshSsoToken {
 public:
  virtual ~RefreshSsoToken() = default;
  virtual void fmt_debug(base::DebugFormatter& f) const = 0;
  virtual base::awaitable<std::expected<CreateTokenAnswer, base::BoxError>> create_token(SdkConfig config,
                                                                                         CreateTokenRequest request) const = 0;
};

// The renewal a provider uses unless its builder is given another: the OIDC client's
// CreateToken with the refresh-token grant.
std::shared_ptr<const RefreshSsoToken> default_refresher();

class SsoTokenProviderError {
 public:
  enum class Kind { BadExpirationTimeFromOidc, FailedToLoadToken, ExpiredToken };

  // "SSO OIDC responded with a negative expiration duration"
  static SsoTokenProviderError bad_expiration_time_from_oidc() { return SsoTokenProviderError(Kind::BadExpirationTimeFromOidc); }
  // "failed to load the cached SSO token"
  static SsoTokenProviderError failed_to_load_token(base::BoxError source) {
    return SsoTokenProviderError(Kind::FailedToLoadToken, std::move(source));
  }
  // "the SSO token has expired and cannot be refreshed", with the failed renewal as the cause
  // when there was one.
  static SsoTokenProviderError expired_token(std::optional<base::BoxError> refresh_failure = std::nullopt) {
    return SsoTokenProviderError(Kind::ExpiredToken, std::move(refresh_failure));
  }
  SsoTokenProviderError(cache::CachedSsoTokenError e) : SsoTokenProviderError(failed_to_load_token(std::move(e))) {}

  Kind kind() const { return kind_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  const base::DynError* source() const { return source_ ? source_->get() : nullptr; }
  // BadExpirationTimeFromOidc / FailedToLoadToken { source: .. } / ExpiredToken (with
  // { source: .. } when a renewal failed)
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit SsoTokenProviderError(Kind kind, std::optional<base::BoxError> source = std::nullopt)
      : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  std::optional<base::BoxError> source_;
};

class SsoTokenProvider final : public ProvideToken {
 public:
  class Builder;
  static Builder builder();

  // The token valid now by `time_source`: from memory, else from the cache file, renewed when
  // due. Every failure is a provider error over an SsoTokenProviderError.
  base::awaitable<std::expected<CachedSsoToken, TokenError>> resolve_token(SharedTimeSource time_source) const;

  // The access token and its expiry, on the clock of the service configuration.
  future::ProvideToken provide_token() const override;
  // SsoTokenProvider { inner: Inner { env, fs, region, session_name, start_url, sdk_config,
  // last_refresh_attempt }, token_cache: ExpiringCache { .. } }: no token is shown.
  void fmt_debug(base::DebugFormatter& f) const override;

  struct Inner;

 private:
  using TokenCache = nxr_trelk_runtime::expiring_cache::ExpiringCache<CachedSsoToken, SsoTokenProviderError>;
  SsoTokenProvider(std::shared_ptr<Inner> inner, TokenCache cache) : inner_(std::move(inner)), token_cache_(std::move(cache)) {}
  std::shared_ptr<Inner> inner_;
  TokenCache token_cache_;
};

class SsoTokenProvider::Builder {
 public:
  Builder session_name(std::string name) && {
    session_name_ = std::move(name);
    return std::move(*this);
  }
  Builder& set_session_name(std::optional<std::string> name) {
    session_name_ = std::move(name);
    return *this;
  }
  Builder start_url(std::string url) && {
    start_url_ = std::move(url);
    return std::move(*this);
  }
  Builder region(Region region) && {
    region_ = std::move(region);
    return std::move(*this);
  }
  // The service configuration of the OIDC client (a copy is kept).
  Builder configure(const SdkConfig& config) && {
    sdk_config_ = config;
    return std::move(*this);
  }
  // How tokens are renewed; default_refresher() when not given.
  Builder refresher(std::shared_ptr<const RefreshSsoToken> refresher) && {
    refresher_ = std::move(refresher);
    return std::move(*this);
  }
  // A missing region, session name, start URL or configuration (tested in that order) is a
  // programming error that stops the process.
  SsoTokenProvider build_with(cache::Env env, cache::Fs fs) &&;

 private:
  std::optional<std::string> session_name_;
  std::optional<std::string> start_url_;
  std::optional<Region> region_;
  std::optional<SdkConfig> sdk_config_;
  std::optional<std::shared_ptr<const RefreshSsoToken>> refresher_;
};

inline SsoTokenProvider::Builder SsoTokenProvider::builder() { return Builder(); }

}  // namespace nxr_config::sso::token

BASE_FMT_DISPLAY(nxr_config::sso::token::SsoTokenProviderError);
