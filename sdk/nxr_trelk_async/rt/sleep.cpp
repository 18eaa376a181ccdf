/*
 * Turns a relative duration into a fixed deadline on the current process clock and wraps the wait
 * for it in a Sleep.
 */
#include "nxr_trelk_async/rt/sleep.hpp"

#include "base/time.hpp"

namespace nxr_trelk_async::rt::sleep {

namespace {

// Owns the clock for as long as the wait exists.
base::awaitable<void> sleep_on(std::shared_ptr<base::Clock> clock, base::Instant deadline) {
  co_await clock->sleep_until(deadline);
}

}  // namespace

Sleep RuntimeSleep::sleep(std::chrono::nanoseconds duration) const {
  auto clock = base::current_clock();
  base::Instant now = clock->now();
  auto d = std::chrono::duration_cast<base::Duration>(duration);
  // Comparing with the range left after `now` avoids overflow in the addition: a longer duration
  // is clamped to Instant::max(), while a negative one gives a deadline already past.
  base::Instant deadline = d > base::Instant::max() - now ? base::Instant::max() : now + d;
  return Sleep(sleep_on(std::move(clock), deadline));
}

void SharedAsyncSleep::fmt_debug(base::DebugFormatter& f) const {
  f.debug_tuple("SharedAsyncSleep").field(*sleep_).finish();
}

std::optional<SharedAsyncSleep> default_async_sleep() { return SharedAsyncSleep(RuntimeSleep()); }

}  // namespace nxr_trelk_async::rt::sleep
