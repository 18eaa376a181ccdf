// The token lifecycle: load with refresh before expiry, refresh under the stored registration,
// save and removal.

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/sync.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_auth/mavrin_id/client.hpp"
#include "kiv_telemetry_core/lib.hpp"
#include "nxr_sdk_oidc/client.hpp"
#include "nxr_types/request_id.hpp"

namespace kiv_auth::mavrin_id {

namespace {

constexpr std::string_view log_target = "kiv_auth::mavrin_id";
constexpr std::string_view kRefreshGrant = "refresh_token";

using nxr_sdk_oidc::operation::create_token::CreateTokenError;
namespace oidc_errors = nxr_sdk_oidc::types::error;

// Held by the one refresh under way in the process.
base::AsyncMutex& refresh_mutex() {
  static auto* mutex = new base::AsyncMutex;  // never destroyed: waiters may outlive main
  return *mutex;
}

// The stored token with the exact text it was read from.
struct Stored {
  Secret text;
  MavrinIdToken token;
};

// Reads TOKEN_KEY: none when nothing or "null" is stored. With `log`, says so at debug level.
base::awaitable<std::expected<std::optional<Stored>, Error>> read_stored(const SecretStore& store, bool log) {
  auto stored = co_await store.get(TOKEN_KEY);
  if (!stored) {
    KIV_ERROR({{"err", stored.error().message()}}, "Error getting mavrin id token from keychain");
    co_return std::unexpected(std::move(stored.error()));
  }
  if (!*stored) {
    if (log) KIV_DEBUG("no secret found in the database");
    co_return std::optional<Stored>();
  }
  auto token = MavrinIdToken::from_json((*stored)->expose());
  if (!token) co_return std::unexpected(Error(std::move(token.error())));
  if (!*token) {
    if (log) KIV_DEBUG("secret stored in the database was empty");
    co_return std::optional<Stored>();
  }
  co_return std::optional<Stored>(Stored{std::move(**stored), std::move(**token)});
}

// The service refused the token or its client for good: only then is the stored token removed.
bool is_definite_rejection(const CreateTokenError& e) {
  return e.as<oidc_errors::InvalidGrantException>() || e.as<oidc_errors::ExpiredTokenException>() ||
         e.as<oidc_errors::InvalidClientException>() || e.as<oidc_errors::UnauthorizedClientException>() ||
         e.as<oidc_errors::AccessDeniedException>();
}

// Removes the stored token while it is still the one read (`text`); a failure is only logged.
base::awaitable<void> delete_read_token(const SecretStore& store, const Secret& text) {
  if (auto deleted = co_await store.delete_if(TOKEN_KEY, text.expose()); !deleted) {
    KIV_ERROR({{"err", base::debug_string(deleted.error())}}, "Failed to delete mavrin id token");
  }
}

kiv_telemetry_core::Event refresh_event(const MavrinIdToken& token, std::string request_id,
                                        kiv_telemetry_core::TelemetryResult result, std::optional<std::string> reason) {
  auto event = kiv_telemetry_core::Event::new_(kiv_telemetry_core::EventType(kiv_telemetry_core::EventType::RefreshCredentials{
      std::move(request_id), result, std::move(reason), std::string(oauth_flow_name(token.oauth_flow))}));
  event.credential_start_url = token.start_url.value_or(default_start_url());
  return event;
}

// A refresh's result and the event that reports it. The event is sent once the refresh lock is
// released, so an emitter that itself needs the token cannot wait on the refresh it reports.
struct Refreshed {
  std::expected<std::optional<MavrinIdToken>, Error> result;
  std::optional<kiv_telemetry_core::Event> event;
};

// The refresh of `stored`, under the refresh lock.
base::awaitable<Refreshed> refresh_locked(const Stored& stored, const nxr_sdk_oidc::client::Client& client,
                                          const SecretStore& store, const Region& region) {
  const MavrinIdToken& token = stored.token;
  using Result = std::expected<std::optional<MavrinIdToken>, Error>;
  if (!token.refresh_token) {
    KIV_WARN("no refresh token was found");
    co_await delete_read_token(store, stored.text);
    co_return Refreshed{Result(std::nullopt), std::nullopt};
  }
  KIV_TRACE("loading device registration from secret store");
  auto registration = co_await DeviceRegistration::load_from_secret_store(store, region);
  if (!registration) co_return Refreshed{Result(std::unexpected(std::move(registration.error()))), std::nullopt};
  if (!*registration) {
    KIV_WARN("Unable to refresh token: No registered client was found");
    co_return Refreshed{Result(std::nullopt), std::nullopt};
  }
  if ((*registration)->oauth_flow != token.oauth_flow) {
    KIV_WARN("Unable to refresh token: Stored client registration has oauth flow: {} but current access token has oauth flow: {}",
             oauth_flow_name((*registration)->oauth_flow), oauth_flow_name(token.oauth_flow));
    co_return Refreshed{Result(std::nullopt), std::nullopt};
  }
  KIV_DEBUG("Refreshing access token");
  auto sending = client.create_token()
                     .client_id((*registration)->client_id)
                     .client_secret((*registration)->client_secret)
                     .refresh_token(std::string(token.refresh_token->expose()))
                     .grant_type(std::string(kRefreshGrant))
                     .send();
  auto answer = co_await std::move(sending);
  if (answer) {
    auto fresh = MavrinIdToken::from_output(*answer, region, token.start_url, token.oauth_flow, token.scopes);
    if (!fresh) co_return Refreshed{Result(std::unexpected(std::move(fresh.error()))), std::nullopt};
    // An answer without a refresh token leaves the one the user has.
    if (!fresh->refresh_token) fresh->refresh_token = token.refresh_token;
    auto event = refresh_event(token, answer->request_id().value_or(""), kiv_telemetry_core::TelemetryResult::Succeeded,
                               std::nullopt);
    KIV_DEBUG("Refreshed access token, new token: {}", base::debug_string(*fresh));
    if (auto saved = co_await fresh->save(store); !saved) {
      KIV_ERROR({{"err", base::debug_string(saved.error())}}, "Failed to store mavrin id access token");
    }
    co_return Refreshed{Result(std::move(*fresh)), std::move(event)};
  }
  Error failure(std::move(answer.error()));
  const std::string context = failure.to_verbose_string();
  KIV_ERROR("Failed to refresh mavrin id access token: {}", context);
  std::optional<kiv_telemetry_core::Event> event;
  const auto* sdk = failure.as<error::CreateTokenSdkError>();
  if (const auto* service = sdk ? sdk->as_service_error() : nullptr) {
    event = refresh_event(token, std::string(nxr_types::request_id::request_id(*sdk).value_or("")),
                          kiv_telemetry_core::TelemetryResult::Failed, context);
    if (is_definite_rejection(service->err())) co_await delete_read_token(store, stored.text);
  }
  co_return Refreshed{Result(std::unexpected(std::move(failure))), std::move(event)};
}

base::awaitable<std::expected<std::optional<MavrinIdToken>, Error>> report(Refreshed refreshed) {
  if (refreshed.event) {
    auto sending = kiv_telemetry_core::send_event(std::move(*refreshed.event));
    co_await std::move(sending);
  }
  co_return std::move(refreshed.result);
}

}  // namespace

base::awaitable<std::expected<void, Error>> MavrinIdToken::delete_(const SecretStore& store) const {
  co_return co_await store.delete_(TOKEN_KEY);
}

base::awaitable<std::expected<std::optional<MavrinIdToken>, Error>> MavrinIdToken::load_stored(const SecretStore& store) {
  auto stored = co_await store.get(TOKEN_KEY);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return std::optional<MavrinIdToken>();
  auto token = MavrinIdToken::from_json((*stored)->expose());
  if (!token) co_return std::unexpected(Error(std::move(token.error())));
  co_return std::move(*token);
}

base::awaitable<std::expected<std::optional<MavrinIdToken>, Error>> MavrinIdToken::load(const SecretStore& store) {
  using Result = std::expected<std::optional<MavrinIdToken>, Error>;
  KIV_TRACE("loading mavrin id token from the secret store");
  auto first = co_await read_stored(store, true);
  if (!first) co_return std::unexpected(std::move(first.error()));
  if (!*first) co_return Result(std::nullopt);
  auto region = region_or_default((*first)->token.region);
  if (!region) co_return std::unexpected(std::move(region.error()));
  if (!(*first)->token.is_expired()) {
    KIV_TRACE({{"token", base::debug_string((*first)->token)}}, "found a valid token");
    co_return std::move((*first)->token);
  }

  // One refresh at a time: whoever waited here reads what the refresh before it stored.
  std::optional<base::AsyncMutex::Guard> guard(co_await refresh_mutex().lock());
  auto current = co_await read_stored(store, false);
  if (!current) co_return std::unexpected(std::move(current.error()));
  if (!*current) co_return Result(std::nullopt);
  region = region_or_default((*current)->token.region);
  if (!region) co_return std::unexpected(std::move(region.error()));
  if (!(*current)->token.is_expired()) {
    KIV_TRACE({{"token", base::debug_string((*current)->token)}}, "found a valid token");
    co_return std::move((*current)->token);
  }
  auto oidc = client(*region);
  auto refreshing = refresh_locked(**current, oidc, store, *region);
  auto refreshed = co_await std::move(refreshing);
  guard.reset();
  auto reporting = report(std::move(refreshed));
  co_return co_await std::move(reporting);
}

base::awaitable<std::expected<std::optional<MavrinIdToken>, Error>> MavrinIdToken::refresh(
    const nxr_sdk_oidc::client::Client& client, const SecretStore& store, const Region& region) const {
  auto text = to_json();
  if (!text) co_return std::unexpected(Error(std::move(text.error())));
  std::optional<base::AsyncMutex::Guard> guard(co_await refresh_mutex().lock());
  Stored stored{Secret(*text), *this};
  auto refreshing = refresh_locked(stored, client, store, region);
  auto refreshed = co_await std::move(refreshing);
  guard.reset();
  auto reporting = report(std::move(refreshed));
  co_return co_await std::move(reporting);
}

}  // namespace kiv_auth::mavrin_id
