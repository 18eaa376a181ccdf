#pragma once
// STAND-IN for the token lifecycle of the log-in store (kiv_auth: token load, log-in state and
// log-out), which is not built yet: the log-in check of start-up, the log-out that the local
// server calls, and the token the spec scheme reads (the token record itself is the real one,
// kiv_auth/mavrin_id.hpp). Its secret store can never be opened, so nobody is logged in (the
// dashboard shows onboarding and the popup starts disabled) and log-out does nothing and
// succeeds, which is what the real one does when the store cannot be opened. The log-in store
// replaces this file; the names and the signatures stay.
//
// Two knobs exist only in this stand-in, so that the whole program can be tested in its logged-in
// and slow-check states before the token store exists: "TAVI_STANDIN_LOGGED_IN" set to "1" makes
// the check's answer true, and "TAVI_STANDIN_LOGIN_DELAY_MS" delays every answer by that many
// milliseconds (the real check may refresh a token over the network).

#include <expected>
#include <optional>
#include <string>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_auth/mavrin_id.hpp"

namespace kiv_auth::mavrin_id {

// True when a valid log-in token can be loaded; never fails.
base::awaitable<bool> is_logged_in();

// The stored token, refreshed first when expired; nothing when nobody is logged in (always,
// here).
base::awaitable<std::expected<std::optional<MavrinIdToken>, base::Error>> mavrin_id_token();

// Deletes the stored token and device registration and removes the state key
// "api.sayloom.profile"; the first failure of those is the result.
base::awaitable<std::expected<void, base::Error>> logout();

}  // namespace kiv_auth::mavrin_id
