/*
 * Polls the log-in in an endless task and records a logged-out user in the state table.
 */
#include "kiv_desktop/auth_watcher.hpp"

#include "base/runtime.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_settings/state.hpp"

namespace kiv_desktop::auth_watcher {

base::awaitable<void> check_once() {
  kiv_settings::state::State state;
  // A value that is not a boolean, such as the text "true", counts as false.
  if (!state.get_bool_or("desktop.completedOnboarding", false)) co_return;
  auto check = kiv_auth::mavrin_id::is_logged_in();
  bool logged_in = co_await std::move(check);
  // A failed write is tried again at the next check.
  if (!logged_in) (void)kiv_settings::state::set_value("desktop.auth-watcher.logged-in", false);
}

base::awaitable<void> auth_watcher_task(base::Duration period) {
  for (;;) {
    auto check = check_once();
    co_await std::move(check);
    // Counted from the end of the check: after one of 5 seconds, the next starts 3605 seconds
    // after the last.
    auto pause = base::sleep(period);
    co_await std::move(pause);
  }
}

void spawn_auth_watcher() { base::spawn(auth_watcher_task(PERIOD), "auth-watcher"); }

}  // namespace kiv_desktop::auth_watcher
