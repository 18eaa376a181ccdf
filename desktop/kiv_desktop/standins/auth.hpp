#pragma once
// STAND-IN for the log-in store (kiv_auth), which is not built yet: only the log-out that the
// local server calls. Its secret store can never be opened, so log-out does nothing and
// succeeds, which is what the real one does when the store cannot be opened. The log-in store
// replaces this file; the name and the signature stay.

#include <expected>

#include "base/awaitable.hpp"
#include "base/error.hpp"

namespace kiv_auth::mavrin_id {

// Deletes the stored token and device registration and removes the state key
// "api.sayloom.profile"; the first failure of those is the result.
base::awaitable<std::expected<void, base::Error>> logout();

}  // namespace kiv_auth::mavrin_id
