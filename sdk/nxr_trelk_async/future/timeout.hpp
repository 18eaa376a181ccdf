#pragma once
// The deadline future: an operation raced against a Sleep.
//
//   auto r = co_await timeout(fetch(), sleep_impl.sleep(5s));   // expected<T, TimedOutError>
//
// An operation that is ready at once wins even against a sleep that has already run out. When
// the sleep wins, the operation is cancelled and awaited to its end; cancelling the awaiting
// task cancels both. Nothing is left running.

#include <expected>
#include <string>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/time.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"

namespace nxr_trelk_async::future::timeout {

class TimedOutError {
 public:
  std::string message() const { return "timed out"; }
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const { f.write("TimedOutError"); }
  bool operator==(const TimedOutError&) const = default;
};

template <class T>
base::awaitable<std::expected<T, TimedOutError>> timeout(base::awaitable<T> op, rt::sleep::Sleep sleep) {
  auto r = co_await base::timeout_with(std::move(sleep).wait(), std::move(op));
  if (!r) co_return std::unexpected(TimedOutError{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, TimedOutError>{};
  } else {
    co_return std::move(*r);
  }
}

}  // namespace nxr_trelk_async::future::timeout

BASE_FMT_DISPLAY(nxr_trelk_async::future::timeout::TimedOutError);
