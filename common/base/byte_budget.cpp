/*
 * Counts the bytes in use against a capacity under one mutex and queues the tasks whose amount
 * does not fit. acquire tries try_acquire first, then suspends through arm, which either takes the
 * bytes after all or queues the waiter with its amount in key. Giving bytes back, changing the
 * capacity or a waiter leaving the queue runs grant, which charges a waiter's bytes before waking
 * it.
 */
#include "base/byte_budget.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace base {

ByteBudget::ByteBudget(std::size_t capacity) : capacity_(capacity) {
  // A waiter at the front that gives up may let the ones behind it in.
  queue_.set_on_removed([](void* self, detail::Wakeups& wakeups) { static_cast<ByteBudget*>(self)->grant(wakeups); },
                        this);
}

void ByteBudget::take(std::size_t bytes) {
  in_use_ += bytes;
  peak_ = std::max(peak_, in_use_);
}

void ByteBudget::grant(detail::Wakeups& wakeups) {
  while (detail::Waiter* w = queue_.front()) {
    auto bytes = static_cast<std::size_t>(w->key);
    // Stops at the first waiter that does not fit, even if a later one would; this keeps the
    // order.
    if (!fits(bytes)) return;
    take(bytes);
    queue_.wake_one(wakeups, true);
  }
}

bool ByteBudget::arm(detail::Waiter* w, std::size_t bytes) {
  // Tested again because the mutex was free between try_acquire and here, so bytes may have come
  // back meanwhile.
  if (queue_.empty() && fits(bytes)) {
    take(bytes);
    w->granted = true;
    return false;
  }
  w->key = static_cast<std::int64_t>(bytes);
  queue_.push_back(w);
  return true;
}

awaitable<ByteBudget::Held> ByteBudget::acquire(std::size_t bytes) {
  if (auto held = try_acquire(bytes)) co_return std::move(*held);
  co_await detail::suspend(mutex_, queue_, [this, &bytes](detail::Waiter* w) { return arm(w, bytes); });
  // The bytes are ours. Handed over just as the task was cancelled: they go back.
  Held held(this, bytes);
  // held exists before this check, so the throw destroys it and give_back returns the bytes.
  if (detail::is_cancelled(co_await boost::asio::this_coro::cancellation_state)) detail::throw_aborted();
  co_return held;
}

std::optional<ByteBudget::Held> ByteBudget::try_acquire(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (!queue_.empty() || !fits(bytes)) return std::nullopt;
  take(bytes);
  return Held(this, bytes);
}

void ByteBudget::give_back(std::size_t bytes) {
  // Declared before the lock, so it is destroyed after the mutex is released.
  detail::Wakeups wakeups;
  std::lock_guard lock(mutex_);
  in_use_ -= bytes;
  grant(wakeups);
}

std::size_t ByteBudget::capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

std::size_t ByteBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t ByteBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void ByteBudget::reset_peak() {
  std::lock_guard lock(mutex_);
  // What is held now still counts, so the peak restarts there and not at zero.
  peak_ = in_use_;
}

std::size_t ByteBudget::waiters() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void ByteBudget::set_capacity(std::size_t capacity) {
  detail::Wakeups wakeups;
  std::lock_guard lock(mutex_);
  capacity_ = capacity;
  grant(wakeups);
}

}  // namespace base
