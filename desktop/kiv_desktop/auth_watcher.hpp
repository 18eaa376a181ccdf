#pragma once
// The auth watcher: once an hour, a user who completed onboarding but is no longer logged in is
// recorded in the state key "desktop.auth-watcher.logged-in" (written false, never true).

#include <chrono>

#include "base/awaitable.hpp"
#include "base/time.hpp"

namespace kiv_desktop::auth_watcher {

constexpr std::string_view log_target = "kiv_desktop::auth_watcher";

inline constexpr std::chrono::seconds PERIOD{3600};

// One check: reads "desktop.completedOnboarding" (default false) from the state table and, when
// it is true, asks whether the user is logged in; a logged-out user gets the key written false.
base::awaitable<void> check_once();

// Checks at once, then again `period` after the end of each check, for ever.
base::awaitable<void> auth_watcher_task(base::Duration period);

// Spawns the task with the period of an hour and returns at once.
void spawn_auth_watcher();

}  // namespace kiv_desktop::auth_watcher
