#pragma once
// Time: an injectable clock, sleeps, a repeating interval, timeouts and a two-way select.
//
//   co_await base::sleep(std::chrono::seconds(5));
//   auto r = co_await base::timeout(std::chrono::seconds(3), rx.recv());   // expected<T, Elapsed>
//   auto w = co_await base::select(rx.recv(), shutdown.recv());            // variant of both
//   base::Interval ping(std::chrono::seconds(5));                          // first tick at once
//   for (;;) { co_await ping.tick(); ... }
//
// Everything here reads the process-wide clock: the system's steady clock, or a ManualClock
// installed by a test with base::ScopedClock (time then only moves when the test advances it).
//
// Cancellation. select and timeout run both operations as child tasks and, once one has
// finished, cancel the other and wait for it to stop at its suspension point; nothing is left
// running detached. A cut-short channel receive loses no value (base/channel.hpp). An operation
// that cannot be cancelled, such as base::spawn_blocking, makes select and timeout wait until it
// finishes on its own: the timeout still reports Elapsed, but only then.
//
// Prefer these over `a || b` from awaitable_operators: on the multi-threaded runtime `||`
// delivers the cancellation from whichever thread finished first, concurrently with the loser.

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/detail/parallel.hpp"
#include "base/detail/wait_queue.hpp"

namespace base {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// A source of monotonic time and of timed waits.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Completes once now() has reached `deadline` (at once when it already has). Cancellable.
  virtual awaitable<void> sleep_until(Instant deadline) = 0;
};

// std::chrono::steady_clock, with Asio timers on the awaiting coroutine's executor.
class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  awaitable<void> sleep_until(Instant deadline) override;
};

// A clock for tests that only moves when told to. It starts at the real steady time of its
// creation. Create it with std::make_shared.
class ManualClock final : public Clock, public std::enable_shared_from_this<ManualClock> {
 public:
  ManualClock() : now_(std::chrono::steady_clock::now()) {}

  Instant now() const override;
  awaitable<void> sleep_until(Instant deadline) override;

  // Moves time forward by `d` and wakes, in deadline order, every sleeper whose deadline is
  // reached. Sleepers resume on their own executors after this returns; they see the new time.
  void advance(Duration d);
  // Number of coroutines sleeping on this clock now (tests wait for it before advancing).
  std::size_t sleepers() const;

 private:
  mutable std::mutex mutex_;
  Instant now_;
  detail::WaitQueue sleepers_;  // sorted by deadline
};

// Wall-clock time for tests that moves with a ManualClock: a fixed starting point plus how far
// the clock has been advanced since this object was made. One advance() then moves sleeps and
// wall time together.
class ManualSystemTime {
 public:
  ManualSystemTime(std::shared_ptr<ManualClock> clock, std::chrono::system_clock::time_point start)
      : clock_(std::move(clock)), start_(start), origin_(clock_->now()) {}

  std::chrono::system_clock::time_point now() const {
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock_->now() - origin_);
  }
  const std::shared_ptr<ManualClock>& clock() const { return clock_; }

 private:
  std::shared_ptr<ManualClock> clock_;
  std::chrono::system_clock::time_point start_;
  Instant origin_;
};

// The clock in use: the system clock unless a ScopedClock has installed another.
std::shared_ptr<Clock> current_clock();
Instant now();

// Installs `clock` process-wide for the life of this object, then restores the previous one.
// Operations that captured the previous clock (a sleep in progress, an Interval) keep it.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

awaitable<void> sleep(Duration d);
awaitable<void> sleep_until(Instant deadline);

// A repeating timer. The first tick completes at once (at its start); then one tick per
// period. When ticks are missed because the owner was late, they are skipped: the next
// deadline is the next multiple of the period after now, on the grid of the start time.
class Interval {
 public:
  explicit Interval(Duration period);
  Interval(Instant start, Duration period);

  // Waits for the next tick and returns the instant it was due. Cancel-safe: a cut-short tick
  // leaves the schedule as it was.
  awaitable<Instant> tick();
  // The next tick is due one period from now.
  void reset();
  Duration period() const { return period_; }

 private:
  std::shared_ptr<Clock> clock_;
  Instant next_;
  Duration period_;
};

// A timeout's failure.
class Elapsed {
 public:
  std::string message() const { return "deadline has elapsed"; }
  void fmt_debug(DebugFormatter& f) const { f.write("Elapsed(())"); }
  bool operator==(const Elapsed&) const = default;
};

// Runs `a` and `b` side by side. The first to finish wins: its value (std::monostate for void)
// is returned, or its exception rethrown; the other is cancelled and awaited to its end, and
// whatever it produced is dropped. On a tie `a` is preferred only by being started first.
template <class A, class B>
awaitable<std::variant<detail::ValueOf<A>, detail::ValueOf<B>>> select(awaitable<A> a, awaitable<B> b) {
  auto group = co_await detail::run_group(detail::GroupMode::FirstWins, std::move(a), std::move(b));
  using Result = std::variant<detail::ValueOf<A>, detail::ValueOf<B>>;
  // The exception is taken out of the group, which may outlive the caller's catch on another
  // thread (its children's handlers let go of it last).
  if (*group->first == 0) {
    auto& o = std::get<0>(group->outcomes);
    if (o.error) std::rethrow_exception(std::exchange(o.error, nullptr));
    co_return Result(std::in_place_index<0>, std::move(*o.value));
  }
  auto& o = std::get<1>(group->outcomes);
  if (o.error) std::rethrow_exception(std::exchange(o.error, nullptr));
  co_return Result(std::in_place_index<1>, std::move(*o.value));
}

// Runs `op` until `deadline`, a wait that completes when time is up (a sleep made earlier, on
// any clock), finishes first. An operation that is ready at once succeeds even when the
// deadline has already passed: `op` is started first, and the deadline is not started at all
// when `op` finished without waiting.
template <class T>
awaitable<std::expected<T, Elapsed>> timeout_with(awaitable<void> deadline, awaitable<T> op) {
  auto r = co_await select(std::move(op), std::move(deadline));
  if (r.index() == 1) co_return std::unexpected(Elapsed{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, Elapsed>{};
  } else {
    co_return std::move(std::get<0>(r));
  }
}

// Runs `op` for at most `limit`. An operation that is ready at once succeeds even with a zero
// limit. See the note on cancellation at the top of this header.
template <class T>
awaitable<std::expected<T, Elapsed>> timeout(Duration limit, awaitable<T> op) {
  return timeout_with(sleep(limit), std::move(op));
}

}  // namespace base
