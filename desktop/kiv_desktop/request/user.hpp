#pragma once
// The log-in and log-out callbacks of the pages: after a browser log-in the tray is reloaded for
// the log-in state there is now; a log-out removes the stored log-in, brings the dashboard back
// to its start page and reloads the tray as logged out.

#include "base/awaitable.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/request/mod.hpp"

namespace kiv_desktop::request::user {

// ReloadTray with whether a token is stored now (a failed log-in leaves the tray logged out).
base::awaitable<void> logged_in(event::Proxy proxy);

// Logs out, then sends the dashboard Batch[NavigateRelative "/", Show] and ReloadTray(false),
// whatever the log-out gave. A failed log-out is logged and answered as an error with its text.
base::awaitable<RequestResult> logout(event::Proxy proxy);

}  // namespace kiv_desktop::request::user
