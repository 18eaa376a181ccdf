/*
 * Supplies the process-wide clock and the waits built on it. The free functions take the current
 * clock from one shared slot, where an atomic flag lets the usual case, the system clock, skip the
 * mutex. A manual clock queues its sleepers by deadline and wakes them as it is advanced. An
 * Interval keeps the clock it was made with, so its deadlines and its waits share one time source.
 */
#include "base/time.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>

namespace base {

namespace {

struct ClockSlot {
  std::mutex mutex;
  std::shared_ptr<Clock> installed;  // null: the system clock
  std::atomic<bool> overridden{false};
};

ClockSlot& slot() {
  static ClockSlot* s = new ClockSlot();  // never destroyed: timers may run during teardown
  return *s;
}

const std::shared_ptr<Clock>& system_clock() {
  static auto* c = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *c;
}

}  // namespace

awaitable<void> SystemClock::sleep_until(Instant deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

awaitable<void> ManualClock::sleep_until(Instant deadline) {
  // Keeps the clock alive during the wait, since the mutex and the queue are its members.
  auto self = shared_from_this();
  {
    std::lock_guard lock(mutex_);
    if (deadline <= now_) co_return;
  }
  co_await detail::suspend(mutex_, sleepers_, [&](detail::Waiter* w) {
    // Checked again because advance() may have run since the lock above was released; a sleeper
    // queued after that would miss its wakeup.
    if (deadline <= now_) return false;
    w->key = deadline.time_since_epoch().count();
    sleepers_.insert_sorted(w);
    return true;
  });
}

void ManualClock::advance(Duration d) {
  // Declared before the lock, so it is destroyed after the mutex is released.
  detail::Wakeups wakeups;
  std::lock_guard lock(mutex_);
  now_ += d;
  const auto reached = now_.time_since_epoch().count();
  while (!sleepers_.empty() && sleepers_.front()->key <= reached) wakeups.add(sleepers_.pop_front());
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

std::shared_ptr<Clock> current_clock() {
  auto& s = slot();
  if (!s.overridden.load(std::memory_order_acquire)) return system_clock();
  std::lock_guard lock(s.mutex);
  return s.installed ? s.installed : system_clock();
}

Instant now() {
  if (!slot().overridden.load(std::memory_order_acquire)) return std::chrono::steady_clock::now();
  return current_clock()->now();
}

ScopedClock::ScopedClock(std::shared_ptr<Clock> clock) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  previous_ = std::move(s.installed);
  s.installed = std::move(clock);
  s.overridden.store(true, std::memory_order_release);
}

// Puts back what this object found, so nested scopes must end in reverse order of creation.
ScopedClock::~ScopedClock() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.installed = std::move(previous_);
  s.overridden.store(s.installed != nullptr, std::memory_order_release);
}

awaitable<void> sleep(Duration d) {
  auto clock = current_clock();
  co_await clock->sleep_until(clock->now() + d);
}

awaitable<void> sleep_until(Instant deadline) {
  auto clock = current_clock();
  co_await clock->sleep_until(deadline);
}

Interval::Interval(Duration period) : Interval(base::now(), period) {}

// A period of at least one unit keeps the division in tick() from dividing by zero.
Interval::Interval(Instant start, Duration period)
    : clock_(current_clock()), next_(start), period_(std::max(period, Duration(1))) {}

awaitable<Instant> Interval::tick() {
  co_await clock_->sleep_until(next_);
  // Woken but cancelled: keep the tick for the next call.
  if (detail::is_cancelled(co_await boost::asio::this_coro::cancellation_state)) detail::throw_aborted();
  Instant due = next_;
  Instant now = clock_->now();
  next_ = due + period_;
  // With a 5 s period, due 10 s and now 22 s: 12 / 5 + 1 = 3 periods, so the next tick is at 25 s.
  if (next_ <= now) next_ = due + period_ * ((now - due) / period_ + 1);
  co_return due;
}

void Interval::reset() { next_ = clock_->now() + period_; }

}  // namespace base
