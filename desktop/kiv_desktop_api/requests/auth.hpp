#pragma once
// The log-in requests of the dashboard: the log-in status, the device-code log-in (a start, then
// polls until the user approved in the browser) and the browser log-in (a start, then a finish
// that waits for it, or a cancel). The OAuth work is kiv_auth's; these handlers keep the
// device-code log-ins between their requests and run the browser log-in in the background.
//
//   status          -> authed, and the token's kind, start URL and region
//   start device    -> code, url, auth_request_id (a version-4 UUID), expires_in, interval
//   poll            -> COMPLETE (the token is stored), PENDING, or ERROR with error/error_verbose
//   start PKCE      -> auth_request_id, url;  finish PKCE -> ok or the failure;  cancel -> ok
//
// A started device-code log-in keeps its authorization record in the key-value store under
// ("mavrin-id-data", auth_request_id), and the client it started under in process memory (never
// in the page). Both go once a poll gives COMPLETE or ERROR, and once the device code's
// expires_in has passed (a poll then gives ERROR without asking the service).

#include <cstddef>
#include <string_view>

#include "base/awaitable.hpp"
#include "kiv_auth/pkce.hpp"
#include "kiv_desktop_api/kv.hpp"
#include "kiv_desktop_api/requests/mod.hpp"
#include "kiv_desktop_api/requests/pkce_state.hpp"

namespace kiv_desktop_api::requests::auth {

// The first text of a device-code log-in's key.
inline constexpr std::string_view MAVRIN_ID_DATA_KEY = "mavrin-id-data";
// The answer to a start URL without region or a region without start URL.
inline constexpr std::string_view BOTH_OR_NEITHER = "start_url and region must both be specified or both be omitted";

// Never fails: a token that cannot be loaded answers authed false.
base::awaitable<RequestResult> status(::kiv::AuthStatusRequest request);

base::awaitable<RequestResult> mavrin_id_start_device_authorization(
    ::kiv::AuthMavrinIdStartDeviceAuthorizationRequest request, kv::KVStore& store);

// A failed poll is a successful request with POLL_STATUS_ERROR; an id without a live log-in is
// an error reply.
base::awaitable<RequestResult> mavrin_id_poll_create_token(::kiv::AuthMavrinIdPollCreateTokenRequest request,
                                                           kv::KVStore& store);

// The device-code log-ins in progress (started, neither completed, failed nor expired).
std::size_t device_logins_in_progress();

using ProgramPkceState = PkceState<kiv_auth::pkce::PkceRegistration, kiv_auth::pkce::PkceClient>;

// The process-wide browser log-in state, made (with its task) on first use; it lasts until the
// process ends.
ProgramPkceState& PKCE_REGISTRATION();

base::awaitable<RequestResult> start_pkce_authorization(::kiv::AuthStartPkceAuthorizationRequest request);
// The dispatcher runs the host's logged-in callback after this, whatever it gave.
base::awaitable<RequestResult> finish_pkce_authorization(::kiv::AuthFinishPkceAuthorizationRequest request);
base::awaitable<RequestResult> cancel_pkce_authorization(::kiv::AuthCancelPkceAuthorizationRequest request);

}  // namespace kiv_desktop_api::requests::auth
