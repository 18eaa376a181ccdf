#pragma once
// ByteBudget: an allowance of bytes shared by tasks, taken in amounts of any size.
//
//   auto held = co_await budget.acquire(frame_size);   // waits until that much is free
//   ...                                                // given back when `held` goes away
//
// Waiters are served strictly in order, so a large amount at the front is never overtaken by
// smaller ones behind it. An amount larger than the whole budget is granted once nothing else is
// held, and then goes alone. Cancel-safe like the locks of sync.hpp: an acquire cut short leaves
// the queue, and one granted just as it was cancelled gives its bytes back. The budget must
// outlive what is held of it and the tasks waiting on it.

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "base/awaitable.hpp"
#include "base/detail/wait_queue.hpp"

namespace base {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t capacity);
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Bytes taken from the budget until this goes away. Move-only.
  class Held {
   public:
    Held(Held&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), bytes_(o.bytes_) {}
    Held& operator=(Held&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
        bytes_ = o.bytes_;
      }
      return *this;
    }
    ~Held() { release(); }
    std::size_t bytes() const { return bytes_; }

   private:
    friend class ByteBudget;
    Held(ByteBudget* owner, std::size_t bytes) : owner_(owner), bytes_(bytes) {}
    void release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->give_back(bytes_);
    }
    ByteBudget* owner_;
    std::size_t bytes_;
  };

  // Waits until `bytes` are free and nobody waits before this caller, and takes them.
  awaitable<Held> acquire(std::size_t bytes);
  // The bytes, if they are free now and nobody waits.
  std::optional<Held> try_acquire(std::size_t bytes);

  std::size_t capacity() const;
  std::size_t in_use() const;
  // The most ever held at once since the budget was made or reset_peak() was called.
  std::size_t peak() const;
  void reset_peak();
  // Tasks waiting now (diagnostics and tests).
  std::size_t waiters() const;
  // A new capacity, for tests: waiters that fit in it are let in.
  void set_capacity(std::size_t capacity);

 private:
  bool fits(std::size_t bytes) const { return in_use_ == 0 || in_use_ + bytes <= capacity_; }
  void take(std::size_t bytes);
  // Lets in the waiters at the front that fit. Under the mutex.
  void grant(detail::Wakeups& wakeups);
  bool arm(detail::Waiter* w, std::size_t bytes);
  void give_back(std::size_t bytes);

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::size_t in_use_ = 0;
  std::size_t peak_ = 0;
  detail::WaitQueue queue_;
};

}  // namespace base
