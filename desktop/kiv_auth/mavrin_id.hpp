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
#include "nxr_types/region.hpp"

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
  // True when the start URL is exactly STAFF_START_URL.
  bool is_orvn_user() const { return start_url && *start_url == STAFF_START_URL; }

  // The compact JSON form; fails only for a date-time RFC 3339 cannot express.
  std::expected<std::string, JsonError> to_json() const;
  // The stored text: "null" (with white space around it) gives no token.
  static std::expected<std::optional<MavrinIdToken>, JsonError> from_json(std::string_view text);

  // Stores the token under TOKEN_KEY, replacing an earlier one. Json or the store's error.
  base::awaitable<std::expected<void, Error>> save(const SecretStore& store) const;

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

}  // namespace kiv_auth::mavrin_id
