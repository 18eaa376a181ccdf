// The device-code log-in: the client registration it runs under, the start and the polls.

#include "base/log.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_auth/mavrin_id/client.hpp"
#include "kiv_auth/scope.hpp"
#include "nxr_sdk_oidc/client.hpp"

namespace kiv_auth::mavrin_id {

namespace {

constexpr std::string_view log_target = "kiv_auth::mavrin_id";
constexpr std::string_view kClientName = "Orvane Tavi Developer for command line";
constexpr std::string_view kClientType = "public";
constexpr std::string_view kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

}  // namespace

void PollCreateToken::fmt_debug(base::DebugFormatter& f) const {
  switch (kind) {
    case Kind::Pending:
      if (slow_down) {
        f.debug_struct("Pending").field("slow_down", *slow_down).finish();
      } else {
        f.write("Pending");
      }
      return;
    case Kind::Complete: f.write("Complete"); return;
    case Kind::Error: f.debug_tuple("Error").field(*error).finish(); return;
  }
}

base::awaitable<std::expected<DeviceRegistration, Error>> init_device_code_registration(
    const nxr_sdk_oidc::client::Client& client, const SecretStore& store, const Region& region) {
  auto stored = co_await DeviceRegistration::load_from_secret_store(store, region);
  if (!stored) {
    KIV_ERROR({{"err", base::debug_string(stored.error())}}, "Failed to read device registration from keychain");
  } else if (*stored && (*stored)->oauth_flow == OAuthFlow::DeviceCode) {
    if ((*stored)->scopes && scope::is_scopes(*(*stored)->scopes)) co_return std::move(**stored);
    KIV_WARN("Invalid scopes in device registration, ignoring");
  }
  auto builder = client.register_client().client_name(std::string(kClientName)).client_type(std::string(kClientType));
  for (const auto& s : scope::SCOPES) builder.scopes(std::string(s));
  auto sending = std::move(builder).send();
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(Error(std::move(answer.error())));
  auto registration = DeviceRegistration::from_output(*answer, region, OAuthFlow::DeviceCode, scope::scopes());
  if (!registration) co_return std::unexpected(std::move(registration.error()));
  if (auto saved = co_await registration->save(store); !saved) {
    KIV_ERROR({{"err", base::debug_string(saved.error())}}, "Failed to write device registration to keychain");
  }
  co_return std::move(*registration);
}

base::awaitable<std::expected<StartedDeviceAuthorization, Error>> start_device_authorization(
    const SecretStore& store, std::optional<std::string> start_url, std::optional<std::string> region_text) {
  auto region = region_or_default(region_text);
  if (!region) co_return std::unexpected(std::move(region.error()));
  const auto oidc = client(*region);
  auto registering = init_device_code_registration(oidc, store, *region);
  auto registration = co_await std::move(registering);
  if (!registration) co_return std::unexpected(std::move(registration.error()));
  std::string url = start_url ? std::move(*start_url) : default_start_url();
  auto sending = oidc.start_device_authorization()
                     .client_id(registration->client_id)
                     .client_secret(registration->client_secret)
                     .start_url(url)
                     .send();
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(Error(std::move(answer.error())));
  StartDeviceAuthorizationResponse response;
  response.device_code = answer->device_code.value_or("");
  response.user_code = answer->user_code.value_or("");
  response.verification_uri = answer->verification_uri.value_or("");
  response.verification_uri_complete = answer->verification_uri_complete.value_or("");
  response.expires_in = answer->expires_in;
  response.interval = answer->interval;
  response.region = region->to_string();
  response.start_url = std::move(url);
  co_return StartedDeviceAuthorization{std::move(response), std::move(*registration)};
}

base::awaitable<PollCreateToken> poll_create_token(const SecretStore& store, std::string device_code,
                                                   std::optional<std::string> start_url,
                                                   std::optional<std::string> region_text,
                                                   const DeviceRegistration& registration) {
  auto region = region_or_default(region_text);
  if (!region) co_return PollCreateToken::failed(std::move(region.error()));
  const auto oidc = client(*region);
  auto sending = oidc.create_token()
                     .grant_type(std::string(kDeviceCodeGrant))
                     .device_code(std::move(device_code))
                     .client_id(registration.client_id)
                     .client_secret(registration.client_secret)
                     .send();
  auto answer = co_await std::move(sending);
  if (answer) {
    auto token = MavrinIdToken::from_output(*answer, *region, std::move(start_url), OAuthFlow::DeviceCode,
                                            registration.scopes);
    if (!token) co_return PollCreateToken::failed(std::move(token.error()));
    // The log-in is complete only once its token is stored: a token that is not there logs
    // nobody in.
    if (auto saved = co_await token->save(store); !saved) {
      KIV_ERROR({{"err", base::debug_string(saved.error())}}, "Failed to store mavrin id token");
      co_return PollCreateToken::failed(std::move(saved.error()));
    }
    co_return PollCreateToken::complete();
  }
  if (const auto* service = answer.error().as_service_error()) {
    if (service->err().is_authorization_pending_exception()) co_return PollCreateToken::pending();
    if (service->err().is_slow_down_exception()) co_return PollCreateToken::pending(SLOW_DOWN_INTERVAL_STEP);
  }
  KIV_ERROR({{"err", base::debug_string(answer.error())}}, "Failed to poll for mavrin id token");
  co_return PollCreateToken::failed(Error(std::move(answer.error())));
}

}  // namespace kiv_auth::mavrin_id
