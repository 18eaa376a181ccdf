#include "nxr_config/sso/token.hpp"

#include <utility>
#include <variant>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/sync.hpp"
#include "nxr_runtime/fs_util.hpp"
#include "nxr_sdk_oidc/client.hpp"
#include "nxr_trelk_types/date_time.hpp"

namespace nxr_config::sso::token {

namespace {

constexpr std::string_view log_target = "nxr_config::sso::token";
using namespace std::chrono_literals;
using cache::SystemTime;
using nxr_trelk_types::date_time::DateTime;

constexpr auto kBufferTime = 300s;      // the in-memory token is given up this long before its expiry
constexpr auto kExpiresSoon = 300s;     // and from then on a renewal is due
constexpr auto kMinRefreshInterval = 30s;

using LoadResult = std::expected<std::pair<CachedSsoToken, SystemTime>, SsoTokenProviderError>;

// One lock per cache file in the process: renewals of one file never overlap.
std::shared_ptr<base::AsyncMutex> refresh_lock(const std::string& path) {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& locks = *new base::ShardedMap<std::string, std::shared_ptr<base::AsyncMutex>>();
  return locks.with_or_insert(
      path, [] { return std::make_shared<base::AsyncMutex>(); }, [](const std::shared_ptr<base::AsyncMutex>& m) { return m; });
}

struct Decision {
  bool expired;
  bool expires_soon;
  bool min_time_passed;
  bool registration_expired;
  bool refreshable;
  bool will_refresh;
};

// How a renewal ended when it did not fail outright.
struct Renewed {
  CachedSsoToken token;
};
struct NotRenewed {
  base::BoxError why;
};
using RefreshOutcome = std::variant<Renewed, NotRenewed>;

}  // namespace

struct SsoTokenProvider::Inner {
  Inner(cache::Env env, cache::Fs fs, Region region, std::string session_name, std::string start_url, SdkConfig sdk_config,
        std::shared_ptr<const RefreshSsoToken> refresher)
      : env(std::move(env)),
        fs(std::move(fs)),
        region(std::move(region)),
        session_name(std::move(session_name)),
        start_url(std::move(start_url)),
        sdk_config(std::move(sdk_config)),
        refresher(std::move(refresher)) {}

  cache::Env env;
  cache::Fs fs;
  Region region;
  std::string session_name;
  std::string start_url;
  SdkConfig sdk_config;
  std::shared_ptr<const RefreshSsoToken> refresher;
  mutable std::mutex last_refresh_mutex;
  std::optional<SystemTime> last_refresh_attempt;

  std::optional<SystemTime> last_attempt() const {
    std::lock_guard lock(last_refresh_mutex);
    return last_refresh_attempt;
  }
  void set_last_attempt(SystemTime now) {
    std::lock_guard lock(last_refresh_mutex);
    last_refresh_attempt = now;
  }

  Decision decide(const CachedSsoToken& token, SystemTime now) const {
    Decision d{};
    d.expired = token.expires_at <= now;
    d.expires_soon = token.expires_at - kExpiresSoon <= now;
    auto last = last_attempt();
    d.min_time_passed = !last || now - *last >= kMinRefreshInterval;
    d.registration_expired = !token.registration_expires_at || *token.registration_expires_at <= now;
    d.refreshable = token.refreshable() && !d.registration_expired && d.min_time_passed;
    d.will_refresh = d.expires_soon && d.refreshable;
    KIV_DEBUG({{"expired", d.expired},
               {"expires_soon", d.expires_soon},
               {"min_time_passed", d.min_time_passed},
               {"registration_expired", d.registration_expired},
               {"refreshable", d.refreshable},
               {"will_refresh", d.will_refresh}},
              "cached SSO token refresh decision");
    return d;
  }

  void fmt_debug(base::DebugFormatter& f) const {
    struct LastAttempt {
      std::optional<SystemTime> at;
      void fmt_debug(base::DebugFormatter& f) const {
        if (!at) {
          f.write("None");
        } else {
          f.debug_tuple("Some").field(DateTime::from_system_time(*at)).finish();
        }
      }
    };
    f.debug_struct("Inner")
        .field("env", env)
        .field("fs", fs)
        .field("region", region)
        .field("session_name", session_name)
        .field("start_url", start_url)
        .field("sdk_config", sdk_config)
        .field("last_refresh_attempt", LastAttempt{last_attempt()})
        .finish();
  }
};

namespace {

using Inner = SsoTokenProvider::Inner;

// A renewal of `token` at `now`. Errors are those that end the load.
base::awaitable<std::expected<RefreshOutcome, SsoTokenProviderError>> refresh_cached_token(std::shared_ptr<Inner> inner,
                                                                                           CachedSsoToken token,
                                                                                           SystemTime now) {
  auto config = inner->sdk_config.to_builder().region(inner->region).build();
  std::expected<CreateTokenAnswer, base::BoxError> answer =
      std::unexpected(base::BoxError::msg("no OIDC client is available to renew SSO tokens with"));
  if (inner->refresher) {
    auto call = inner->refresher->create_token(
        std::move(config), CreateTokenRequest{*token.client_id, *token.client_secret, *token.refresh_token});
    answer = co_await std::move(call);
  }
  if (!answer) {
    KIV_DEBUG("call to SSO OIDC CreateToken for SSO token refresh failed: {}", base::DisplayErrorContext(answer.error()));
    co_return RefreshOutcome(NotRenewed{std::move(answer).error()});
  }
  if (!answer->access_token) {
    KIV_DEBUG("SSO OIDC CreateToken responded without an access token");
    co_return RefreshOutcome(NotRenewed{base::BoxError::msg("SSO OIDC CreateToken responded without an access token")});
  }
  if (answer->expires_in < 0) co_return std::unexpected(SsoTokenProviderError::bad_expiration_time_from_oidc());

  CachedSsoToken renewed{std::move(*answer->access_token),
                         token.client_id,
                         token.client_secret,
                         now + std::chrono::seconds(answer->expires_in),
                         answer->refresh_token ? std::move(*answer->refresh_token) : std::move(*token.refresh_token),
                         inner->region.to_string(),
                         token.registration_expires_at,
                         inner->start_url};
  auto saving = cache::save_cached_token(inner->env, inner->fs, inner->session_name, renewed);
  auto saved = co_await std::move(saving);
  if (!saved) {
    // The service has issued the token (and may have retired the old refresh token): it is used
    // from memory even though the file keeps the old one.
    auto home = nxr_runtime::fs_util::home_dir(inner->env, nxr_runtime::fs_util::Os::real());
    KIV_WARN({{"path", home ? cache::cached_token_path(inner->session_name, *home) : std::string()},
              {"error", base::DisplayErrorContext(saved.error())}},
             "failed to save the refreshed SSO token; it is used from memory only");
  } else {
    KIV_DEBUG("saved refreshed SSO token");
  }
  co_return RefreshOutcome(Renewed{std::move(renewed)});
}

base::awaitable<LoadResult> load_token(std::shared_ptr<Inner> inner, SharedTimeSource time_source) {
  KIV_DEBUG("expiring cache asked for an updated SSO token");
  auto loading = cache::load_cached_token(inner->env, inner->fs, inner->session_name);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(SsoTokenProviderError(std::move(loaded).error()));
  KIV_DEBUG("loaded cached SSO token");
  SystemTime now = time_source.now();
  Decision decision = inner->decide(*loaded, now);

  std::optional<base::AsyncMutex::Guard> held;
  if (decision.will_refresh) {
    // Renewals of this file are single-flight: whoever held the lock before may have renewed
    // it, so the file is read again under the lock and the decision taken afresh.
    auto home = nxr_runtime::fs_util::home_dir(inner->env, nxr_runtime::fs_util::Os::real());
    auto lock = refresh_lock(home ? cache::cached_token_path(inner->session_name, *home) : inner->session_name);
    auto locking = lock->lock();
    held.emplace(co_await std::move(locking));
    auto again = cache::load_cached_token(inner->env, inner->fs, inner->session_name);
    loaded = co_await std::move(again);
    if (!loaded) co_return std::unexpected(SsoTokenProviderError(std::move(loaded).error()));
    now = time_source.now();
    decision = inner->decide(*loaded, now);
  }

  if (decision.expired && !decision.refreshable) {
    KIV_DEBUG("cached SSO token is expired and cannot be refreshed");
    co_return std::unexpected(SsoTokenProviderError::expired_token());
  }
  if (decision.will_refresh) {
    KIV_DEBUG("attempting to refresh SSO token");
    auto refreshing = refresh_cached_token(inner, *loaded, now);
    auto outcome = co_await std::move(refreshing);
    if (!outcome) {
      // A negative lifetime from the service: a token that is still valid is used until the
      // next attempt may run.
      if (decision.expired) co_return std::unexpected(std::move(outcome).error());
      KIV_WARN({{"error", base::DisplayErrorContext(outcome.error())}}, "SSO token refresh failed; using the cached SSO token");
      inner->set_last_attempt(now);
      SystemTime expiry = loaded->expires_at;
      co_return std::pair(std::move(*loaded), expiry);
    }
    inner->set_last_attempt(now);
    if (auto* renewed = std::get_if<Renewed>(&*outcome)) {
      SystemTime expiry = renewed->token.expires_at;
      co_return std::pair(std::move(renewed->token), expiry);
    }
    // Not renewed: a dead token is never handed out as if it were good.
    if (decision.expired) co_return std::unexpected(SsoTokenProviderError::expired_token(std::move(std::get<NotRenewed>(*outcome).why)));
  }
  SystemTime expiry = loaded->expires_at;
  co_return std::pair(std::move(*loaded), expiry);
}

base::awaitable<future::TokenResult> provide(SsoTokenProvider provider, SharedTimeSource time_source) {
  auto resolving = provider.resolve_token(std::move(time_source));
  auto token = co_await std::move(resolving);
  if (!token) co_return std::unexpected(std::move(token).error());
  co_return future::TokenResult(nxr_credential_types::provider::token::Token(token->access_token.view(), token->expires_at));
}

}  // namespace

namespace {

// CreateToken of the OIDC client, with a client made for the one renewal from the provider's
// service configuration.
class OidcRefresher final : public RefreshSsoToken {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("OidcRefresher"); }

  base::awaitable<std::expected<CreateTokenAnswer, base::BoxError>> create_token(SdkConfig config,
                                                                                 CreateTokenRequest request) const override {
    std::optional<nxr_sdk_oidc::client::Client> client;
    try {
      client.emplace(nxr_sdk_oidc::client::Client::new_(config));
    } catch (const std::logic_error& e) {
      // A configuration the client refuses (e.g. no behaviour version) fails this renewal only.
      co_return std::unexpected(base::BoxError::msg(e.what()));
    }
    auto calling = client->create_token()
                       .client_id(std::move(request.client_id))
                       .client_secret(std::string(request.client_secret.view()))
                       .grant_type("refresh_token")
                       .refresh_token(std::string(request.refresh_token.view()))
                       .send();
    auto answer = co_await std::move(calling);
    if (!answer) co_return std::unexpected(base::BoxError(std::move(answer).error()));
    CreateTokenAnswer out;
    if (answer->access_token) out.access_token.emplace(*answer->access_token);
    out.expires_in = answer->expires_in;
    if (answer->refresh_token) out.refresh_token.emplace(*answer->refresh_token);
    co_return out;
  }
};

}  // namespace

std::shared_ptr<const RefreshSsoToken> default_refresher() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& refresher = *new auto(std::make_shared<const OidcRefresher>());
  return refresher;
}

std::string SsoTokenProviderError::message() const {
  switch (kind_) {
    case Kind::BadExpirationTimeFromOidc:
      return "SSO OIDC responded with a negative expiration duration";
    case Kind::FailedToLoadToken:
      return "failed to load the cached SSO token";
    case Kind::ExpiredToken:
      break;
  }
  return "the SSO token has expired and cannot be refreshed";
}

void SsoTokenProviderError::fmt_debug(base::DebugFormatter& f) const {
  struct Source {
    const base::DynError* e;
    void fmt_debug(base::DebugFormatter& f) const { e->fmt_debug(f); }
  };
  switch (kind_) {
    case Kind::BadExpirationTimeFromOidc:
      f.write("BadExpirationTimeFromOidc");
      return;
    case Kind::FailedToLoadToken:
      f.debug_struct("FailedToLoadToken").field("source", Source{source()}).finish();
      return;
    case Kind::ExpiredToken:
      break;
  }
  if (source_) {
    f.debug_struct("ExpiredToken").field("source", Source{source()}).finish();
  } else {
    f.write("ExpiredToken");
  }
}

SsoTokenProvider SsoTokenProvider::Builder::build_with(cache::Env env, cache::Fs fs) && {
  if (!region_) base::panic("region is required");
  if (!session_name_) base::panic("session_name is required");
  if (!start_url_) base::panic("start_url is required");
  if (!sdk_config_) base::panic("sdk_config is required");
  auto inner = std::make_shared<Inner>(std::move(env), std::move(fs), std::move(*region_), std::move(*session_name_),
                                       std::move(*start_url_), std::move(*sdk_config_),
                                       refresher_ ? std::move(*refresher_) : default_refresher());
  return SsoTokenProvider(std::move(inner), TokenCache(kBufferTime));
}

base::awaitable<std::expected<CachedSsoToken, TokenError>> SsoTokenProvider::resolve_token(SharedTimeSource time_source) const {
  // Copies, so that the work survives the provider it was asked of.
  std::shared_ptr<Inner> inner = inner_;
  TokenCache token_cache = token_cache_;
  auto checking = token_cache.yield_or_clear_if_expired(time_source.now());
  if (auto hit = co_await std::move(checking)) {
    KIV_DEBUG("using cached SSO token");
    co_return std::move(*hit);
  }
  auto loading = token_cache.get_or_load([inner, time_source] { return load_token(inner, time_source); });
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(TokenError::provider_error(std::move(loaded).error()));
  co_return std::move(*loaded);
}

future::ProvideToken SsoTokenProvider::provide_token() const {
  const auto& time_source = inner_->sdk_config.time_source();
  if (!time_source) base::panic("a time source required by SsoTokenProvider");
  return provide(*this, *time_source);
}

void SsoTokenProvider::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("SsoTokenProvider").field("inner", *inner_).field("token_cache", token_cache_).finish();
}

}  // namespace nxr_config::sso::token
