/*
 * Implements the locks, the semaphore and the notifier on one pattern: a mutex guards a small
 * state together with a FIFO queue of waiters. A caller takes the state at once if it can and
 * queues otherwise, while a release gives what it frees to the head of the queue before leaving
 * anything for newcomers. The awaiting lock and permit functions look at cancellation again once
 * they own something, so that it can be given back.
 */
#include "base/sync.hpp"

#include <boost/asio/this_coro.hpp>

namespace base {

// HandOffLock ----------------------------------------------------------------------------------

namespace detail {

// A non-empty queue also refuses, so a newcomer cannot overtake the threads or tasks already
// waiting.
bool HandOffLock::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_ || !queue_.empty()) return false;
  locked_ = true;
  return true;
}

void HandOffLock::unlock() {
  // Declared before the lock guard, so it is destroyed only after the mutex is released. The other
  // releasing functions keep the same order.
  Wakeups wakeups;
  std::lock_guard lock(mutex_);
  // With a waiter the lock stays locked and changes owner.
  if (!queue_.wake_one(wakeups, true)) locked_ = false;
}

std::size_t HandOffLock::waiters() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Tests the state again because the lock may have been freed since the caller's failed try_lock().
// Queueing without this look could mean waiting for an unlock() that has already happened.
bool HandOffLock::arm(Waiter* w) {
  if (!locked_ && queue_.empty()) {
    locked_ = true;
    w->granted = true;
    return false;
  }
  queue_.push_back(w);
  return true;
}

}  // namespace detail

// FairMutex ------------------------------------------------------------------------------------

void FairMutex::lock() {
  // Either taken at once or handed over by unlock(): this thread owns the mutex afterwards.
  detail::park(core_.mutex(), core_.queue(), [this](detail::Waiter* w) { return core_.arm(w); });
}

// AsyncMutex -----------------------------------------------------------------------------------

awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto g = try_lock()) co_return std::move(*g);
  co_await detail::suspend(core_.mutex(), core_.queue(), [this](detail::Waiter* w) { return core_.arm(w); });
  // The mutex is ours. Handed over just as the task was cancelled: pass it on.
  Guard guard(this);
  // The guard has to exist before this check: the throw destroys it, and its destructor unlocks
  // the mutex for the next waiter.
  if (detail::is_cancelled(co_await boost::asio::this_coro::cancellation_state)) detail::throw_aborted();
  co_return guard;
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  if (!core_.try_lock()) return std::nullopt;
  return Guard(this);
}

// Semaphore ------------------------------------------------------------------------------------

awaitable<Semaphore::Permit> Semaphore::acquire() {
  if (auto p = try_acquire()) co_return std::move(*p);
  co_await detail::suspend(mutex_, queue_, [this](detail::Waiter* w) {
    // Same test as try_acquire(), repeated because a permit may have been added since that call
    // failed. It is written out here since try_acquire() would lock mutex_ itself.
    if (queue_.empty() && permits_ > 0) {
      --permits_;
      w->granted = true;
      return false;
    }
    queue_.push_back(w);
    return true;
  });
  // The permit is ours. Handed over just as the task was cancelled: pass it on.
  Permit permit(this);
  if (detail::is_cancelled(co_await boost::asio::this_coro::cancellation_state)) detail::throw_aborted();
  co_return permit;
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (!queue_.empty() || permits_ == 0) return std::nullopt;
  --permits_;
  return Permit(this);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire(std::size_t n) {
  std::lock_guard lock(mutex_);
  // All or nothing: with 3 permits free, asking for 5 takes none and leaves the 3. Asking for 0
  // succeeds whenever nobody waits.
  if (!queue_.empty() || permits_ < n) return std::nullopt;
  permits_ -= n;
  return Permit(this, n);
}

void Semaphore::add_permits(std::size_t n) {
  detail::Wakeups wakeups;
  std::lock_guard lock(mutex_);
  while (n > 0 && queue_.wake_one(wakeups, true)) --n;
  // Only what the waiters did not use becomes available. Adding 3 with two tasks queued wakes both
  // and raises permits_ by 1; each queued task stands for one permit.
  permits_ += n;
}

std::size_t Semaphore::available_permits() const {
  std::lock_guard lock(mutex_);
  return permits_;
}

std::size_t Semaphore::waiters() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Notify ---------------------------------------------------------------------------------------

void Notify::notify_one() {
  // Already kept: nobody waits, and notifications do not add up.
  bool kept = true;
  if (kept_.compare_exchange_strong(kept, true, std::memory_order_acq_rel, std::memory_order_relaxed)) return;
  detail::Wakeups wakeups;
  std::lock_guard lock(mutex_);
  // Waking and keeping are one step under mutex_, so a waiter cannot queue itself between the
  // failed wake and the store and then miss the notification.
  if (!queue_.wake_one(wakeups, true)) kept_.store(true, std::memory_order_release);
}

bool Notify::arm(detail::Waiter* w) {
  // Takes the kept notification and clears it in one step, so it ends one wait only. The acquire
  // side lets the waiter see what the notifier wrote beforehand.
  if (kept_.exchange(false, std::memory_order_acq_rel)) {
    w->granted = true;
    return false;
  }
  queue_.push_back(w);
  return true;
}

// AsyncRwLock ----------------------------------------------------------------------------------

AsyncRwLock::AsyncRwLock() {
  // A writer leaving the queue may let the readers behind it in.
  queue_.set_on_removed([](void* self, detail::Wakeups& wakeups) { static_cast<AsyncRwLock*>(self)->grant(wakeups); },
                        this);
}

// Stops at the first waiter that cannot enter, which keeps arrival order. With the lock free and
// reader, reader, writer, reader queued, the first two enter together; the writer follows when
// both have left, and the last reader after the writer. The state is updated on the waiter's
// behalf, so it already holds the lock when it resumes.
void AsyncRwLock::grant(detail::Wakeups& wakeups) {
  while (detail::Waiter* w = queue_.front()) {
    if (w->tag == kWrite) {
      if (writer_ || readers_ > 0) return;
      writer_ = true;
      queue_.wake_one(wakeups, true);
      return;
    }
    if (writer_) return;
    ++readers_;
    queue_.wake_one(wakeups, true);
  }
}

bool AsyncRwLock::try_acquire(bool write) {
  std::lock_guard lock(mutex_);
  return try_enter(write);
}

awaitable<void> AsyncRwLock::acquire(bool write) {
  if (try_acquire(write)) co_return;
  co_await detail::suspend(mutex_, queue_, [&](detail::Waiter* w) {
    // Calls try_enter() and not try_acquire(), which would lock mutex_ a second time.
    if (try_enter(write)) {
      w->granted = true;
      return false;
    }
    // Set before queueing, because grant() reads the tag to tell writers from readers.
    w->tag = write ? kWrite : kRead;
    queue_.push_back(w);
    return true;
  });
  // No guard exists yet, as read() and write() build theirs after this returns, so the lock must
  // be released by hand before throwing.
  if (detail::is_cancelled(co_await boost::asio::this_coro::cancellation_state)) {
    release(write);  // handed over just as the task was cancelled: pass it on
    detail::throw_aborted();
  }
}

// The flag must match the way the lock was taken: readers_ is unsigned and would wrap below zero
// if a writer's hold were released as a reader's.
void AsyncRwLock::release(bool write) {
  detail::Wakeups wakeups;
  std::lock_guard lock(mutex_);
  if (write) {
    writer_ = false;
  } else {
    --readers_;
  }
  grant(wakeups);
}

awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  co_await acquire(false);
  co_return ReadGuard(this);
}

awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  co_await acquire(true);
  co_return WriteGuard(this);
}

// Fails even while only readers hold the lock if anyone is queued, so a stream of new readers
// cannot hold off a waiting writer.
std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  if (!try_acquire(false)) return std::nullopt;
  return ReadGuard(this);
}

std::size_t AsyncRwLock::waiters() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  if (!try_acquire(true)) return std::nullopt;
  return WriteGuard(this);
}

}  // namespace base
