#pragma once
// Waits and writes for signal handlers and for the paths that end a process: nothing here
// allocates or takes a lock.

#include <time.h>
#include <unistd.h>

#include <string_view>

#include "base/file.hpp"

namespace test_support::signal_safe {

// Milliseconds on the monotonic clock, from a start of the kernel's choosing.
inline long long monotonic_milliseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Waits, a millisecond at a time, until `done()` holds or `limit_ms` have passed on the
// monotonic clock (however a sleep is cut short or drawn out); whether it held.
template <class Done>
bool wait_until(Done done, long long limit_ms) {
  const long long until = monotonic_milliseconds() + limit_ms;
  while (!done()) {
    if (monotonic_milliseconds() >= until) return false;
    const struct timespec a_moment {0, 1'000'000};
    ::nanosleep(&a_moment, nullptr);
  }
  return true;
}

// Writes all of `text` to `fd`, however the writes are cut; gives up where one fails.
inline void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = base::file::retry_after_signal([&] { return ::write(fd, text.data(), text.size()); });
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace test_support::signal_safe
