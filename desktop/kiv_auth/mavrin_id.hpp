#pragma once
// The log-in records and their stored forms.
//
//   MavrinIdToken        the user's token; stored as compact JSON under "sayloom:odic:token"
//   DeviceRegistration   the OIDC client registration tokens are made and refreshed under;
//                        stored as compact JSON under "sayloom:odic:device-registration"
//   OAuthFlow            which log-in flow made a token or a registration
//   StartDeviceAuthorizationResponse
//                        a started device-code log-in, kept in the API's in-memory store in the
//                        compact record encoding (base/record_codec.hpp)
//
// The JSON forms are compact objects with every member in declaration order, an absent optional
// member written as null; date-times are RFC 3339 ("2025-01-31T09:15:02.123456789Z", trailing
// fraction zeros removed, "Z" for offset zero). Reading accepts members in any order, white
// space, and members it does not know; a member given twice, a required member missing, a wrong
// type or characters after the value are errors.
//
// A token or registration counts as expired when less than 60 seconds of it remain.
//
// The token lifecycle (mavrin_id/token.cpp): `MavrinIdToken::load` is the one way to get the
// current token. It reads the stored token again on every call and, when less than 60 seconds of
// it remain, refreshes it under the stored client registration (mavrin_id/registration.cpp) and
// stores the new one. Refreshes are single-flight in the process: a load that meets an expired
// token waits for any refresh under way and reads the store again before it sends one of its
// own. A stored token is removed only when the service definitely refused it (invalid grant,
// expired token, invalid or unauthorized client, access denied), and then only while the store
// still holds the token that was refused.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/debug.hpp"
#include "base/record_codec.hpp"
#include "kiv_auth/error.hpp"
#include "kiv_auth/mavrin_id/deployment.hpp"
#include "kiv_auth/offset_date_time.hpp"
#include "kiv_auth/secret_store/mod.hpp"
#include "kiv_settings/error.hpp"
#include "nxr_sdk_oidc/operation/create_token.hpp"
#include "nxr_sdk_oidc/operation/register_client.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_types/region.hpp"

namespace nxr_sdk_oidc::client {
class Client;
}  // namespace nxr_sdk_oidc::client

namespace kiv_auth::mavrin_id {

using kiv_settings::JsonError;
using nxr_types::region::Region;

inline constexpr std::string_view TOKEN_KEY = "sayloom:odic:token";
inline constexpr std::string_view DEVICE_REGISTRATION_KEY = "sayloom:odic:device-registration";

// The margin of the expiry test.
inline constexpr std::int64_t EXPIRY_MARGIN_SECS = 60;

enum class OAuthFlow { DeviceCode, PKCE };
// "DeviceCode", "PKCE" (also the written JSON texts).
std::string_view oauth_flow_name(OAuthFlow flow);
// "DeviceCode", "PKCE" or "Pkce".
std::optional<OAuthFlow> oauth_flow_from(std::string_view text);
void fmt_debug(base::DebugFormatter& f, OAuthFlow flow);

// True when `t` lies strictly before the current wall-clock time plus 60 seconds.
bool is_expired(const OffsetDateTime& t);

// Whose identity a token is: the personal developer identity, or the workforce identity service.
enum class TokenType { MavrinId, Vendrix };
void fmt_debug(base::DebugFormatter& f, TokenType type);

struct MavrinIdToken {
  Secret access_token;
  OffsetDateTime expires_at = OffsetDateTime::from_unix(0);
  std::optional<Secret> refresh_token;
  std::optional<std::string> region;
  std::optional<std::string> start_url;
  OAuthFlow oauth_flow = OAuthFlow::DeviceCode;
  std::optional<std::vector<std::string>> scopes;

  // A token from a CreateToken answer: expires expires_in seconds (with its sign) from now, at
  // offset zero. An answer without an access token is an invalid answer: OAuthCustomError.
  static std::expected<MavrinIdToken, Error> from_output(const nxr_sdk_oidc::operation::create_token::CreateTokenOutput& output,
                                                         const Region& region, std::optional<std::string> start_url,
                                                         OAuthFlow flow, std::optional<std::vector<std::string>> scopes);

  bool is_expired() const { return mavrin_id::is_expired(expires_at); }
  // True when the start URL is present and exactly the staff portal's start URL.
  bool is_orvn_user() const;
  // MavrinId without a start URL or with exactly the default one; Vendrix for any other (compared
  // byte for byte: a trailing slash or another letter case is another URL).
  TokenType token_type() const;

  // The compact JSON form; fails only for a date-time RFC 3339 cannot express.
  std::expected<std::string, JsonError> to_json() const;
  // The stored text: "null" (with white space around it) gives no token.
  static std::expected<std::optional<MavrinIdToken>, JsonError> from_json(std::string_view text);

  // Stores the token under TOKEN_KEY, replacing an earlier one. Json or the store's error.
  base::awaitable<std::expected<void, Error>> save(const SecretStore& store) const;
  // Removes TOKEN_KEY; a missing token is no error.
  base::awaitable<std::expected<void, Error>> delete_(const SecretStore& store) const;

  // The current token: the stored one while it is valid, else the refreshed one; none when
  // nothing usable is stored. The store's error, Json for an unreadable stored text, Security
  // for a stored region that is not a host label, or the refresh's error.
  static base::awaitable<std::expected<std::optional<MavrinIdToken>, Error>> load(const SecretStore& store);
  // The stored token as it is, expired or not: never refreshes, logs nothing.
  static base::awaitable<std::expected<std::optional<MavrinIdToken>, Error>> load_stored(const SecretStore& store);
  // The refresh of the token (named `refresh` beside the field `refresh_token`): exchanges the
  // refresh token for a new token under the stored registration of `region`,
  // reports the outcome as a RefreshCredentials event and stores the new token. None when no
  // refresh is possible (no refresh token: the stored token is removed; no usable registration,
  // or one of the other flow: it stays). A refused refresh is SdkCreateToken.
  base::awaitable<std::expected<std::optional<MavrinIdToken>, Error>> refresh(
      const nxr_sdk_oidc::client::Client& client, const SecretStore& store, const Region& region) const;

  bool operator==(const MavrinIdToken&) const = default;
  // MavrinIdToken { access_token: Secret, expires_at: .., refresh_token: Some(Secret), ... }
  void fmt_debug(base::DebugFormatter& f) const;
};

// No debug form: its client secret must never reach a log.
struct DeviceRegistration {
  std::string client_id;
  std::string client_secret;
  std::optional<OffsetDateTime> client_secret_expires_at;
  std::string region;
  OAuthFlow oauth_flow = OAuthFlow::DeviceCode;
  std::optional<std::vector<std::string>> scopes;

  // A registration from a RegisterClient answer. The secret's expiry (seconds since the epoch)
  // is kept only within the years -9999 to 9999. An answer without a client id or secret is an
  // invalid answer: OAuthCustomError.
  static std::expected<DeviceRegistration, Error> from_output(
      const nxr_sdk_oidc::operation::register_client::RegisterClientOutput& output, const Region& region,
      OAuthFlow flow, std::optional<std::vector<std::string>> scopes);

  std::expected<std::string, JsonError> to_json() const;
  static std::expected<DeviceRegistration, JsonError> from_json(std::string_view text);

  // Stores the registration under DEVICE_REGISTRATION_KEY, replacing an earlier one.
  base::awaitable<std::expected<void, Error>> save(const SecretStore& store) const;

  // True when its client secret has an expiry with 60 seconds or more left and its region is
  // exactly `region`'s text (flow and scopes play no part).
  bool is_usable_for(const Region& region) const;
  // The stored registration when it is usable for `region`; otherwise (also when nothing is
  // stored) the key is removed and none is returned. The store's error, or Json for a stored
  // value that is not a registration (which stays).
  static base::awaitable<std::expected<std::optional<DeviceRegistration>, Error>> load_from_secret_store(
      const SecretStore& store, const Region& region);

  bool operator==(const DeviceRegistration&) const = default;
};

struct StartDeviceAuthorizationResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::int32_t expires_in = 0;
  std::int32_t interval = 0;
  std::string region;
  std::string start_url;

  auto kv_fields() {
    return std::tie(device_code, user_code, verification_uri, verification_uri_complete, expires_in, interval, region,
                    start_url);
  }
  auto kv_fields() const {
    return std::tie(device_code, user_code, verification_uri, verification_uri_complete, expires_in, interval, region,
                    start_url);
  }

  base::record_codec::Bytes to_bytes() const { return base::record_codec::serialize(*this); }
  static std::expected<StartDeviceAuthorizationResponse, base::record_codec::SerializationError> from_bytes(
      std::span<const std::uint8_t> bytes) {
    return base::record_codec::deserialize<StartDeviceAuthorizationResponse>(bytes);
  }

  bool operator==(const StartDeviceAuthorizationResponse&) const = default;
};

// The device-code log-in (mavrin_id/device_code.cpp).
//
//   auto started = co_await start_device_authorization(store, start_url, region);
//   // show started->response.user_code and verification_uri_complete; keep started->client
//   auto poll = co_await poll_create_token(store, device_code, start_url, region, client);
//
// A poll uses the client that started the authorization (kept by the caller in process memory)
// and never registers one.

// The client registration used for the device-code flow: the stored one when it is usable for
// `region`, of the device-code flow and with exactly the log-in scopes; otherwise a new public
// client is registered and stored (a failed store is only logged).
base::awaitable<std::expected<DeviceRegistration, Error>> init_device_code_registration(
    const nxr_sdk_oidc::client::Client& client, const SecretStore& store, const Region& region);

struct StartedDeviceAuthorization {
  StartDeviceAuthorizationResponse response;
  // The client the authorization was started under: every poll of it uses this one.
  DeviceRegistration client;
};

// Starts a device authorization for the start URL and region (the defaults when absent; a
// region that is not one host label is refused before anything is sent).
base::awaitable<std::expected<StartedDeviceAuthorization, Error>> start_device_authorization(
    const SecretStore& store, std::optional<std::string> start_url, std::optional<std::string> region);

// The outcome of one poll.
struct PollCreateToken {
  enum class Kind { Pending, Complete, Error };
  Kind kind = Kind::Pending;
  // Pending because the service asked to slow down: wait this much longer between polls.
  std::optional<std::chrono::seconds> slow_down;
  // The failure of an Error.
  std::optional<kiv_auth::Error> error;

  static PollCreateToken pending(std::optional<std::chrono::seconds> slow_down = std::nullopt) {
    return {Kind::Pending, slow_down, std::nullopt};
  }
  static PollCreateToken complete() { return {Kind::Complete, std::nullopt, std::nullopt}; }
  static PollCreateToken failed(kiv_auth::Error e) { return {Kind::Error, std::nullopt, std::move(e)}; }
  // Pending, Pending { slow_down: 5s }, Complete, Error(..)
  void fmt_debug(base::DebugFormatter& f) const;
};

// The seconds a slow-down answer adds to the polling interval.
inline constexpr std::chrono::seconds SLOW_DOWN_INTERVAL_STEP{5};

// One CreateToken with the device-code grant under `client`. Complete once the token is stored
// (a failure to store it is an Error carrying that failure); Pending while the user has not
// approved, or after a slow-down answer; Error for any other failure. Never registers.
base::awaitable<PollCreateToken> poll_create_token(const SecretStore& store, std::string device_code,
                                                   std::optional<std::string> start_url,
                                                   std::optional<std::string> region, const DeviceRegistration& client);

// The log-in state (mavrin_id/state.cpp). Each call opens the secret store and reads the stored
// token again; nothing is kept between calls.

// The current token (MavrinIdToken::load over a fresh store): none when nobody is logged in.
base::awaitable<std::expected<std::optional<MavrinIdToken>, Error>> mavrin_id_token();

// True when a usable token can be loaded (which may refresh and store it). Never fails: no token
// logs "not logged in - no valid token found" at info level, a failure logs "failed to try to
// load a mavrin id token" at warn level with the error in `err`.
base::awaitable<bool> is_logged_in();

// Removes the stored token and client registration and the state key "api.sayloom.profile". All
// three are attempted once the store opened; the first failure in that order is the result.
base::awaitable<std::expected<void, Error>> logout();

// The bearer identity of the completion-service clients: the stored access token (loaded, and
// refreshed when expired, when the identity is awaited), expiring with the token. No token is
// the error NoToken ("No token"), so the call fails before anything is sent.
class BearerResolver final : public nxr_trelk_runtime_api::client::identity::ResolveIdentity {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("BearerResolver"); }
  // Deferred: nothing is read until the future is awaited. The components and bag are not used.
  nxr_trelk_runtime_api::client::identity::IdentityFuture resolve_identity(
      const nxr_trelk_runtime_api::client::identity::RuntimeComponents& components,
      const nxr_trelk_runtime_api::client::identity::ConfigBag& bag) const override;
};

}  // namespace kiv_auth::mavrin_id
