#pragma once
// Log-in records for tests: a stored token and a client registration with the values the fake
// OIDC service (testdata/login.hpp) knows.
//
//   auto t = kiv_auth::testdata::token(3600);                 // valid for an hour
//   co_await t.save(store);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kiv_auth/mavrin_id.hpp"
#include "kiv_auth/scope.hpp"

namespace kiv_auth::testdata {

// A token of the device-code flow expiring `expires_in` seconds from now.
inline mavrin_id::MavrinIdToken token(std::int64_t expires_in, std::optional<std::string> refresh = "stored-refresh",
                                      std::optional<std::string> region = std::string(mavrin_id::DEFAULT_REGION),
                                      std::optional<std::string> start_url = std::nullopt,
                                      mavrin_id::OAuthFlow flow = mavrin_id::OAuthFlow::DeviceCode) {
  mavrin_id::MavrinIdToken t;
  t.access_token = Secret("stored-access");
  t.expires_at = OffsetDateTime::now_utc().plus_seconds(expires_in);
  if (refresh) t.refresh_token = Secret(*refresh);
  t.region = std::move(region);
  t.start_url = std::move(start_url);
  t.oauth_flow = flow;
  t.scopes = scope::scopes();
  return t;
}

// The registration the fake service knows, of `flow`, for `region`, its secret expiring
// `expires_in` seconds from now (none: no expiry).
inline mavrin_id::DeviceRegistration registration(mavrin_id::OAuthFlow flow = mavrin_id::OAuthFlow::DeviceCode,
                                                  std::string region = std::string(mavrin_id::DEFAULT_REGION),
                                                  std::optional<std::int64_t> expires_in = 86400,
                                                  std::optional<std::vector<std::string>> scopes = scope::scopes()) {
  mavrin_id::DeviceRegistration r;
  r.client_id = "fake-client-id";
  r.client_secret = "fake-client-secret";
  if (expires_in) r.client_secret_expires_at = OffsetDateTime::now_utc().plus_seconds(*expires_in);
  r.region = std::move(region);
  r.oauth_flow = flow;
  r.scopes = std::move(scopes);
  return r;
}

}  // namespace kiv_auth::testdata
