// The log-in state: the current token, the logged-in test, the bearer identity and log-out.

#include "base/log.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_settings/state.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"

namespace kiv_auth::mavrin_id {

namespace {

constexpr std::string_view log_target = "kiv_auth::mavrin_id";
constexpr std::string_view kProfileStateKey = "api.sayloom.profile";

using nxr_trelk_runtime_api::client::identity::Identity;

std::chrono::system_clock::time_point system_time(const OffsetDateTime& t) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(t.unix_seconds()) + std::chrono::nanoseconds(t.nanosecond())));
}

base::awaitable<std::expected<Identity, base::BoxError>> resolve_bearer() {
  auto store = co_await SecretStore::new_();
  if (!store) co_return std::unexpected(base::BoxError(std::move(store.error())));
  auto loading = MavrinIdToken::load(*store);
  auto token = co_await std::move(loading);
  if (!token) co_return std::unexpected(base::BoxError(std::move(token.error())));
  if (!*token) co_return std::unexpected(base::BoxError(Error::no_token()));
  const auto expiry = system_time((*token)->expires_at);
  nxr_trelk_runtime_api::client::identity::http::Token bearer((*token)->access_token.expose(), expiry);
  co_return Identity(std::move(bearer), expiry);
}

}  // namespace

void fmt_debug(base::DebugFormatter& f, TokenType type) { f.write(type == TokenType::MavrinId ? "MavrinId" : "Vendrix"); }

TokenType MavrinIdToken::token_type() const {
  if (!start_url || *start_url == deployment()->default_start_url) return TokenType::MavrinId;
  return TokenType::Vendrix;
}

base::awaitable<std::expected<std::optional<MavrinIdToken>, Error>> mavrin_id_token() {
  auto store = co_await SecretStore::new_();
  if (!store) co_return std::unexpected(std::move(store.error()));
  auto loading = MavrinIdToken::load(*store);
  co_return co_await std::move(loading);
}

base::awaitable<bool> is_logged_in() {
  auto token = co_await mavrin_id_token();
  if (token && *token) co_return true;
  if (token) {
    KIV_INFO("not logged in - no valid token found");
  } else {
    KIV_WARN({{"err", base::debug_string(token.error())}}, "failed to try to load a mavrin id token");
  }
  co_return false;
}

base::awaitable<std::expected<void, Error>> logout() {
  auto store = co_await SecretStore::new_();
  if (!store) co_return std::unexpected(std::move(store.error()));
  auto token = co_await store->delete_(TOKEN_KEY);
  auto registration = co_await store->delete_(DEVICE_REGISTRATION_KEY);
  auto profile = kiv_settings::state::remove_value(kProfileStateKey);
  if (!token) co_return std::unexpected(std::move(token.error()));
  if (!registration) co_return std::unexpected(std::move(registration.error()));
  if (!profile) co_return std::unexpected(Error(std::move(profile.error())));
  co_return std::expected<void, Error>{};
}

nxr_trelk_runtime_api::client::identity::IdentityFuture BearerResolver::resolve_identity(
    const nxr_trelk_runtime_api::client::identity::RuntimeComponents&,
    const nxr_trelk_runtime_api::client::identity::ConfigBag&) const {
  return nxr_trelk_runtime_api::client::identity::IdentityFuture(resolve_bearer());
}

}  // namespace kiv_auth::mavrin_id
