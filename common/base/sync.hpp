#pragma once
// Locks and shared containers.
//
//   FairMutex      blocking mutex with strict FIFO hand-off (std::lock_guard / unique_lock work)
//   AsyncMutex     `auto g = co_await m.lock();` suspends the task, not the thread; FIFO
//   AsyncRwLock    `co_await l.read()` / `co_await l.write()`; fair: one queue of readers and
//                  writers, served in order, consecutive readers together
//   Semaphore      an async counting semaphore: `auto p = co_await s.acquire();` FIFO; a permit
//                  goes back when its guard goes away, unless forget()-ed
//   Notify         one task waiting for others to tell it to look again; a notification made
//                  while it does not wait is kept (as one) for its next wait
//   AsyncOnceCell  a value built once by an asynchronous initialiser; a failed attempt is not
//                  kept, the next caller tries again
//   ShardedMap     a concurrent map split into shards, each behind its own read-write lock
//   SetOnce        a process-wide value written once at start-up; a second write aborts
//   Locked         a value kept together with the mutex that guards it
//
// Process-wide globals take one of three forms: a value built on first use is a function-local
// static (never destroyed when threads may still use it at exit); one written once at start-up
// is a `SetOnce<T>`; one that changes while the program runs is a `Locked<T>` (or a
// std::atomic for a lone flag). Each of them can be put back to its initial state by tests.
//
// Like std::mutex these guard nothing by themselves: keep the data next to the lock, inside the
// object that owns both. A lock must outlive its guards and its waiting tasks.
//
// The asynchronous locks are cancel-safe: a lock() cut short (base::timeout, base::select, a
// cancelled task) leaves the queue, and a task that was handed the lock just as it was
// cancelled hands it on to the next waiter.

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/awaitable.hpp"
#include "base/detail/wait_queue.hpp"

namespace base {

namespace detail {

// A FIFO lock that unlock() hands straight to the longest waiter; the core of FairMutex and
// AsyncMutex.
class HandOffLock {
 public:
  bool try_lock();
  void unlock();
  std::size_t waiters() const;
  // For suspend() / park(): takes the lock at once when it is free and nobody waits (then
  // returns false, with the waiter marked granted), otherwise queues the waiter.
  bool arm(Waiter* w);

  std::mutex& mutex() { return mutex_; }
  WaitQueue& queue() { return queue_; }

 private:
  mutable std::mutex mutex_;
  bool locked_ = false;
  WaitQueue queue_;
};

// Holds a lock until destroyed or unlock()ed; move-only. Gives it back through
// Owner::release(Exclusive).
template <class Owner, bool Exclusive>
class HeldLock {
 public:
  HeldLock(HeldLock&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
  HeldLock& operator=(HeldLock&& o) noexcept {
    if (this != &o) {
      unlock();
      owner_ = std::exchange(o.owner_, nullptr);
    }
    return *this;
  }
  ~HeldLock() { unlock(); }
  void unlock() {
    if (owner_ != nullptr) std::exchange(owner_, nullptr)->release(Exclusive);
  }
  bool owns_lock() const { return owner_ != nullptr; }

 private:
  friend Owner;
  explicit HeldLock(Owner* o) : owner_(o) {}
  Owner* owner_;
};

}  // namespace detail

// A mutex that, on unlock, hands itself to the longest-waiting thread instead of letting the
// releasing thread (or a newcomer) take it again. For short critical sections on any thread.
class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock();
  bool try_lock() { return core_.try_lock(); }
  void unlock() { core_.unlock(); }
  // Threads waiting now (diagnostics and tests).
  std::size_t waiters() const { return core_.waiters(); }

 private:
  detail::HandOffLock core_;
};

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Holds the mutex until destroyed or unlock()ed. Move-only.
  using Guard = detail::HeldLock<AsyncMutex, true>;

  // Waits for the mutex; waiters get it in the order they asked.
  awaitable<Guard> lock();
  std::optional<Guard> try_lock();
  // Tasks waiting now (diagnostics and tests).
  std::size_t waiters() const { return core_.waiters(); }

 private:
  friend Guard;
  void release(bool) { core_.unlock(); }

  detail::HandOffLock core_;
};

class AsyncRwLock {
 public:
  AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  using ReadGuard = detail::HeldLock<AsyncRwLock, false>;
  using WriteGuard = detail::HeldLock<AsyncRwLock, true>;

  // Shared access. Waits while a writer holds the lock or anyone is queued before it.
  awaitable<ReadGuard> read();
  // Exclusive access. Waits for the holders and for everyone queued before it.
  awaitable<WriteGuard> write();
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();
  // Tasks waiting now (diagnostics and tests).
  std::size_t waiters() const;

 private:
  friend ReadGuard;
  friend WriteGuard;
  static constexpr uint32_t kRead = 0;
  static constexpr uint32_t kWrite = 1;

  awaitable<void> acquire(bool write);
  bool try_acquire(bool write);
  void release(bool write);
  // Hands the lock to the head of the queue while possible. Under mutex_.
  void grant(detail::Wakeups& wakeups);
  // Takes the lock at once when nobody holds it against `write` and nobody queues: under mutex_.
  bool try_enter(bool write) {
    if (!queue_.empty() || writer_ || (write && readers_ > 0)) return false;
    if (write) {
      writer_ = true;
    } else {
      ++readers_;
    }
    return true;
  }

  mutable std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  detail::WaitQueue queue_;
};

// An asynchronous counting semaphore. Waiters are served in the order they asked; permits
// added while tasks wait go straight to them. Cancel-safe like the locks: a cancelled acquire
// leaves the queue, and a permit handed over just as its task was cancelled goes on to the next
// waiter. The semaphore must outlive its permits and its waiting tasks.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits = 0) : permits_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Permits (one, or the n of try_acquire(n)), given back when destroyed unless forget() was
  // called. Move-only.
  class Permit {
   public:
    Permit(Permit&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), count_(o.count_) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
        count_ = o.count_;
      }
      return *this;
    }
    ~Permit() { release(); }
    // Keeps the permits out of the semaphore for good.
    void forget() { owner_ = nullptr; }
    std::size_t permits() const { return count_; }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* s, std::size_t count = 1) : owner_(s), count_(count) {}
    void release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->add_permits(count_);
    }
    Semaphore* owner_;
    std::size_t count_;
  };

  // Waits for a permit.
  awaitable<Permit> acquire();
  // A permit if one is free now and nobody waits before this caller.
  std::optional<Permit> try_acquire();
  // `n` permits at once, or none (nothing taken) when fewer are free or someone waits; never
  // waits.
  std::optional<Permit> try_acquire(std::size_t n);
  // Adds `n` permits, handing them to waiters first.
  void add_permits(std::size_t n);
  std::size_t available_permits() const;
  // Tasks waiting now (diagnostics and tests).
  std::size_t waiters() const;

 private:
  mutable std::mutex mutex_;
  std::size_t permits_;
  detail::WaitQueue queue_;
};

// One task waiting for others to tell it that what it waits for may have changed (a reader for
// data, a writer for work). A notification made while nobody waits is kept for the next wait;
// several of them are kept as one, so a waiter looks again at what it waits for whenever it
// wakes. Unlike a Semaphore's acquire, a wait is no task of its own: it allocates no frame.
// For one waiting task at a time; notify_one from anywhere. Must outlive its waiter.
//
//   co_await n.notified();   // in a loop that looks at the state first
//
// Cancelled while it waits, the awaiting coroutine ends right there with operation_aborted, as
// if the co_await had thrown it (its caller sees the exception where it awaited that coroutine;
// the coroutine's locals go once its caller lets go of it), and it leaves nothing behind for
// later notifications. A notification that wakes a wait just as it is cut short is used up by
// it.
class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  auto notified() {
    return detail::suspend_or_end(mutex_, queue_, [this](detail::Waiter* w) { return arm(w); }, woken_);
  }

 private:
  // Under mutex_: takes a kept notification, or queues the waiter.
  bool arm(detail::Waiter* w);

  std::mutex mutex_;
  detail::WaitQueue queue_;
  // A notification nobody has waited for yet; while it is kept, nobody waits. Written under
  // mutex_, except by a notify_one that finds it kept: that one only writes it again (so the
  // waiter that takes it sees what that notifier did before), without the lock.
  std::atomic<bool> kept_ = false;
  // Where a wake-up writes that it was granted; nobody reads it (every wake is one), and only
  // the one waiting task's wake-ups write it.
  bool woken_ = false;
};

// A cell filled once by an asynchronous initialiser returning awaitable<expected<T, E>>.
// Concurrent callers wait for the one initialiser that runs; when it fails, the error goes to
// its caller only and the next waiter (or caller) runs its own initialiser. Once filled, the
// value never changes and references to it stay valid for the cell's life.
template <class T>
class AsyncOnceCell {
 public:
  AsyncOnceCell() = default;
  AsyncOnceCell(const AsyncOnceCell&) = delete;
  AsyncOnceCell& operator=(const AsyncOnceCell&) = delete;

  // The value, or null while the cell is empty.
  const T* get() const { return set_.load(std::memory_order_acquire) ? &*value_ : nullptr; }
  bool initialized() const { return set_.load(std::memory_order_acquire); }

  template <class F>
  auto get_or_try_init(F init)
      -> awaitable<std::expected<std::reference_wrapper<const T>, typename std::invoke_result_t<F&>::value_type::error_type>> {
    using E = typename std::invoke_result_t<F&>::value_type::error_type;
    using R = std::expected<std::reference_wrapper<const T>, E>;
    if (const T* v = get()) co_return R(std::cref(*v));
    auto guard = co_await gate_.lock();
    if (const T* v = get()) co_return R(std::cref(*v));
    auto attempt = init();
    auto result = co_await std::move(attempt);
    if (!result) co_return R(std::unexpect, std::move(result).error());
    value_.emplace(std::move(*result));
    set_.store(true, std::memory_order_release);
    co_return R(std::cref(*value_));
  }

 private:
  std::atomic<bool> set_{false};
  std::optional<T> value_;
  AsyncMutex gate_;  // one initialiser at a time, in arrival order
};

// A concurrent hash map of `Shards` shards, each an unordered_map behind a std::shared_mutex.
// Operations on keys of different shards never contend. The closures given to `with`, `read`
// and `with_or_insert` run while the key's shard is locked (exclusively, shared, exclusively):
// they must be short and must not wait, block or take another lock. `for_each` and `snapshot`
// copy one shard at a time and call nothing under a lock; they, `size`, `empty` and `clear` pass
// over the shards that hold nothing without locking them (one word records which hold entries).
template <class K, class V, class Hash = std::hash<K>, std::size_t Shards = 16>
class ShardedMap {
  static_assert(Shards > 0 && (Shards & (Shards - 1)) == 0, "the shard count is a power of two");
  static_assert(Shards <= 64, "one bit of the occupancy word per shard");

 public:
  ShardedMap() : seed_(std::random_device{}()) {}
  ShardedMap(const ShardedMap&) = delete;
  ShardedMap& operator=(const ShardedMap&) = delete;

  // Inserts or replaces; returns the value replaced.
  std::optional<V> insert(K key, V value) {
    auto& s = shard(key);
    std::optional<V> old;
    {
      std::unique_lock lock(s.mutex);
      auto [it, inserted] = s.map.try_emplace(std::move(key), std::move(value));
      if (!inserted) {
        old.emplace(std::move(it->second));
        it->second = std::move(value);
      } else {
        note_inserted(s);
      }
    }
    return old;
  }

  // Inserts when the key is absent; returns whether it did.
  bool try_insert(K key, V value) {
    auto& s = shard(key);
    std::unique_lock lock(s.mutex);
    bool inserted = s.map.try_emplace(std::move(key), std::move(value)).second;
    if (inserted) note_inserted(s);
    return inserted;
  }

  std::optional<V> remove(const K& key) {
    auto& s = shard(key);
    std::optional<V> old;
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return old;
    old.emplace(std::move(it->second));
    s.map.erase(it);
    if (s.map.empty()) occupied_.fetch_and(~bit(s), std::memory_order_release);
    return old;
  }

  // A copy of the value.
  std::optional<V> get(const K& key) const {
    auto& s = shard(key);
    std::shared_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }

  bool contains(const K& key) const {
    auto& s = shard(key);
    std::shared_lock lock(s.mutex);
    return s.map.contains(key);
  }

  // Runs fn(V&) under the shard's exclusive lock when the key is present; returns its result
  // (true for a void fn), or nothing when the key is absent.
  template <class F>
  auto with(const K& key, F&& fn) {
    auto& s = shard(key);
    std::unique_lock lock(s.mutex);
    return call_if_found(s.map, key, fn);
  }

  // Runs fn(const V&) under the shard's shared lock when the key is present.
  template <class F>
  auto read(const K& key, F&& fn) const {
    auto& s = shard(key);
    std::shared_lock lock(s.mutex);
    return call_if_found(std::as_const(s.map), key, fn);
  }

  // Under the shard's exclusive lock: inserts make() when the key is absent, then returns
  // fn(V&). The entry's creation and use are one step for other threads.
  template <class Make, class F>
  auto with_or_insert(K key, Make&& make, F&& fn) {
    auto& s = shard(key);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) {
      it = s.map.emplace(std::move(key), make()).first;
      note_inserted(s);
    }
    return fn(it->second);
  }

  // Calls fn(const K&, const V&) for a copy of every entry, taken shard by shard (so not one
  // atomic snapshot of the whole map). No lock is held while fn runs.
  template <class F>
  void for_each(F&& fn) const {
    each_occupied([&](Shard& s) {
      std::vector<std::pair<K, V>> copy;
      {
        std::shared_lock lock(s.mutex);
        copy.assign(s.map.begin(), s.map.end());
      }
      for (const auto& [k, v] : copy) fn(k, v);
    });
  }

  std::vector<std::pair<K, V>> snapshot() const {
    std::vector<std::pair<K, V>> out;
    each_occupied([&](Shard& s) {
      std::shared_lock lock(s.mutex);
      out.insert(out.end(), s.map.begin(), s.map.end());
    });
    return out;
  }

  std::size_t size() const {
    std::size_t n = 0;
    each_occupied([&](Shard& s) {
      std::shared_lock lock(s.mutex);
      n += s.map.size();
    });
    return n;
  }
  bool empty() const { return occupied() == 0; }

  void clear() {
    each_occupied([&](Shard& s) {
      std::unordered_map<K, V, Hash> dropped;  // destroyed after the lock
      std::unique_lock lock(s.mutex);
      dropped.swap(s.map);
      occupied_.fetch_and(~bit(s), std::memory_order_release);
    });
  }

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<K, V, Hash> map;
  };

  template <class Map, class F>
  static auto call_if_found(Map& map, const K& key, F& fn) {
    auto it = map.find(key);
    using R = decltype(fn(it->second));
    if constexpr (std::is_void_v<R>) {
      if (it == map.end()) return false;
      fn(it->second);
      return true;
    } else {
      if (it == map.end()) return std::optional<R>();
      return std::optional<R>(fn(it->second));
    }
  }

  // Which shards hold entries. A bit changes only under its shard's exclusive lock, as the
  // shard's map becomes non-empty or empty, so what was inserted before a reader began is seen.
  std::uint64_t occupied() const { return occupied_.load(std::memory_order_acquire); }
  // Calls fn(Shard&) for each shard that held entries when it began.
  template <class F>
  void each_occupied(F&& fn) const {
    for (auto bits = occupied(); bits != 0; bits &= bits - 1) fn(shards_[static_cast<std::size_t>(std::countr_zero(bits))]);
  }
  std::uint64_t bit(const Shard& s) const {
    return std::uint64_t{1} << static_cast<std::size_t>(&s - shards_.data());
  }
  void note_inserted(const Shard& s) {
    if (s.map.size() == 1) occupied_.fetch_or(bit(s), std::memory_order_release);
  }

  Shard& shard(const K& key) const {
    uint64_t h = static_cast<uint64_t>(Hash{}(key)) ^ seed_;
    // A 64-bit finaliser spreads hashes whose low bits are poor (std::hash of integers).
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return shards_[h & (Shards - 1)];
  }

  uint64_t seed_;
  std::atomic<std::uint64_t> occupied_{0};
  mutable std::array<Shard, Shards> shards_;
};

// A process-wide value written once. Writing it again is a broken start-up invariant: the name
// is printed and the process aborts.
//
//   inline base::SetOnce<event::Proxy> GLOBAL_PROXY{"GLOBAL_PROXY"};
//   GLOBAL_PROXY.set(proxy);                       // at start-up
//   if (auto proxy = GLOBAL_PROXY.get()) ...       // a copy (a shared handle); none before
template <class T>
class SetOnce {
 public:
  constexpr explicit SetOnce(const char* name) : name_(name) {}
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;

  void set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) {
      std::fprintf(stderr, "%s is already set\n", name_);
      std::abort();
    }
    value_.emplace(std::move(value));
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Empties it again, for tests that set it.
  void reset_for_tests() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }

 private:
  const char* name_;
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// A value with the mutex that guards it; constinit-able when T is.
//
//   constinit base::Locked<bool> DEBUG_MODE{false};
//   bool now = DEBUG_MODE.with([](bool& v) { return v = !v; });
template <class T>
class Locked {
 public:
  constexpr Locked() = default;
  constexpr explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `f` on the value under the lock and returns what it returns. `f` must be short and
  // must not take another lock that is ever held while this one is taken.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  auto with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }
  // A copy of the value.
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Replaces the value and returns the previous one.
  T replace(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace base
