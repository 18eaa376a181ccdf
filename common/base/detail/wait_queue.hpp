#pragma once
// The waiting machinery under channels, async locks and the manual clock.
//
// A `Waiter` is one suspended operation: either an asynchronous one (a completion handler) or
// a plain thread parked on a semaphore. Waiters sit in a `WaitQueue`, an intrusive FIFO guarded
// by the owner's std::mutex. Whoever unlinks a waiter under that mutex (a waker, a cancellation
// or a timeout) decides how it ends; completions run after the mutex is released, through a
// `Wakeups` list, and asynchronous ones are always posted to the handler's own executor, never
// run inline inside a send or an unlock.
//
// Cancellation: `suspend` installs a handler in the operation's cancellation slot. When it fires
// while the waiter is still queued, the waiter is unlinked and completes with operation_aborted.
// When it fires after a waker already unlinked the waiter, it does nothing: the coroutine resumes
// normally and must check its cancellation state itself before it takes anything (see the
// channels), handing on what it was given when it gives up.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <type_traits>
#include <utility>

#include "base/block_cache.hpp"

namespace base::detail {

using WakeHandler = boost::asio::any_completion_handler<void(boost::system::error_code, bool)>;

// Asynchronous waiters are made and freed in bursts (every stream of a connection woken by one
// read, and each waiting again soon after): their blocks come from the thread's stock.
struct Waiter : CachedNew<Waiter> {
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  bool queued = false;
  // Set by the waker when it hands something over with the wake-up (a lock, a reserved slot).
  bool granted = false;
  // Sort key of ordered queues (a deadline); otherwise free for the owner.
  int64_t key = 0;
  // Free for the owner (reader or writer, ...).
  uint32_t tag = 0;
  // An asynchronous waiter: its handler, and the awaiting coroutine's executor (with
  // outstanding work tracked) that the handler is run on. (An optional because Boost 1.81's
  // any_completion_handler move assignment recurses forever: only ever construct it.)
  std::optional<WakeHandler> handler;
  boost::asio::any_io_executor executor;
  boost::system::error_code ec;
  // A parked thread: released once the waiter is unlinked for good.
  std::binary_semaphore* parker = nullptr;
};

class Wakeups;

// Intrusive FIFO of waiters. Every member requires the owner's mutex.
class WaitQueue {
 public:
  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  bool empty() const { return head_ == nullptr; }
  std::size_t size() const { return size_; }
  Waiter* front() const { return head_; }

  void push_back(Waiter* w);
  // Inserts after every waiter whose key is not greater (stable for equal keys).
  void insert_sorted(Waiter* w);
  void remove(Waiter* w);
  Waiter* pop_front();

  // Called under the mutex after a cancellation or a timeout removed a waiter, for owners whose
  // state may let others through once a waiter leaves (a read-write lock).
  using OnRemoved = void (*)(void* context, Wakeups& wakeups);
  void set_on_removed(OnRemoved fn, void* context) {
    on_removed_ = fn;
    on_removed_context_ = context;
  }
  void removed_by_cancel(Wakeups& wakeups) {
    if (on_removed_ != nullptr) on_removed_(on_removed_context_, wakeups);
  }

  // Unlinks every waiter into `wakeups`, completing them normally.
  void wake_all(Wakeups& wakeups);
  // Unlinks the first waiter into `wakeups`; false when there was none.
  bool wake_one(Wakeups& wakeups, bool granted = false);

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  std::size_t size_ = 0;
  OnRemoved on_removed_ = nullptr;
  void* on_removed_context_ = nullptr;
};

// Waiters unlinked under a lock, completed when this goes away. Declare it before the lock guard
// so that the completions run after the lock is released.
class Wakeups {
 public:
  Wakeups() = default;
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;
  ~Wakeups() { run(); }

  // `w` must already be unlinked.
  void add(Waiter* w, boost::system::error_code ec = {});
  void run();

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

// Completes an asynchronous waiter on its executor (the waiter is deleted there); in turn (see
// base::WakeInTurn) while one is in effect on this thread, right here where its executor allows
// (see base::WakeInline) while one of those is.
void post_completion(Waiter* w);

// Marks the wake-ups given on this thread while it lives as given in turn (base::WakeInTurn).
class InTurn {
 public:
  InTurn();
  ~InTurn();
  InTurn(const InTurn&) = delete;
  InTurn& operator=(const InTurn&) = delete;
};

// Marks the wake-ups given on this thread while it lives as run inline (base::WakeInline).
class Inline {
 public:
  Inline();
  ~Inline();
  Inline(const Inline&) = delete;
  Inline& operator=(const Inline&) = delete;
};
// `ex` with outstanding work tracked, so that a context with a suspended waiter keeps running.
boost::asio::any_io_executor tracked(const boost::asio::any_io_executor& ex);

// Handler installed in a waiting operation's cancellation slot. It only lives while the
// operation is pending (it is cleared before the waiter resumes), and the suspended coroutine
// keeps the owner of `mutex` and `queue` alive all that time.
struct CancelWaiter {
  std::mutex* mutex;
  WaitQueue* queue;
  Waiter* waiter;

  void operator()(boost::asio::cancellation_type_t type) {
    if (type == boost::asio::cancellation_type::none) return;
    Wakeups wakeups;
    std::lock_guard lock(*mutex);
    if (!waiter->queued) return;  // already woken: the coroutine sees its cancellation state
    queue->remove(waiter);
    wakeups.add(waiter, boost::asio::error::operation_aborted);
    queue->removed_by_cancel(wakeups);
  }
};

// Suspends the calling coroutine as a waiter of `queue`. `arm(Waiter*)` runs under `mutex`:
// it either queues the waiter (push_back / insert_sorted) and returns true, or returns false to
// complete at once (it may set `granted` first). Resumes with the waiter's `granted` flag, or
// throws operation_aborted when cancelled while queued. The caller keeps the owner of `mutex`
// and `queue` alive (a shared_ptr in its frame) until the returned awaitable has completed.
//
// Not a coroutine of its own: the awaitable is the operation itself, so a cancellation unwinds
// one frame less on its way out. `arm` is kept by value and runs when the awaitable is awaited.
//
// Callers pass only references and trivially destructible values (lambdas capturing by
// reference) into this and the other coroutines here: g++ 12 can destroy a temporary with a
// destructor twice when it sits in a co_await expression.
template <class Arm>
auto suspend_initiation(std::mutex& mutex, WaitQueue& queue, Arm arm) {
  static_assert(std::is_trivially_destructible_v<Arm>, "capture by reference");
  return [&mutex, &queue, arm](auto handler) mutable {
    auto* w = new Waiter;
    // The awaiting coroutine's executor: what its handler is associated with.
    auto ex = boost::asio::get_associated_executor(handler);
    w->handler.emplace(std::move(handler));
    w->executor = tracked(ex);
    auto slot = boost::asio::get_associated_cancellation_slot(*w->handler);
    {
      std::unique_lock lock(mutex);
      if (!arm(w)) {
        lock.unlock();
        post_completion(w);
        return;
      }
      // Installed under the mutex: a cancellation can only look at the waiter once it is queued.
      if (slot.is_connected()) slot.template emplace<CancelWaiter>(&mutex, &queue, w);
    }
  };
}

template <class Arm>
boost::asio::awaitable<bool> suspend(std::mutex& mutex, WaitQueue& queue, Arm arm) {
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(boost::system::error_code, bool)>(
      suspend_initiation(mutex, queue, arm), boost::asio::use_awaitable);
}

// The operation_aborted a cancelled wait ends with, made once: throwing or handing it on costs
// no formatting of its message.
const std::exception_ptr& aborted_exception();

// The handler of a wait made by `suspend_or_end`: it holds the awaiting coroutine's thread of
// execution, as asio's own awaitable handler does, and either resumes the suspended frame
// (`granted` written to its slot first) or, on an error, ends that frame with the aborted
// exception and resumes its caller, which receives the exception where it awaited the frame.
// The frame's locals are destroyed when its caller lets go of it, as after any co_return.
class FrameWake : public boost::asio::detail::awaitable_thread<boost::asio::any_io_executor> {
 public:
  using Thread = boost::asio::detail::awaitable_thread<boost::asio::any_io_executor>;
  using Frame = boost::asio::detail::awaitable_frame_base<boost::asio::any_io_executor>;

  FrameWake(Thread* thread, Frame* frame, bool* granted)
      : Thread(std::move(*thread)), frame_(frame), granted_(granted) {}
  FrameWake(FrameWake&&) noexcept = default;

  void operator()(boost::system::error_code ec, bool granted) {
    frame_->attach_thread(this);
    frame_->clear_cancellation_slot();
    if (ec) {
      frame_->set_except(aborted_exception());
      frame_->pop_frame();
    } else {
      *granted_ = granted;
    }
    this->pump();
  }

 private:
  Frame* frame_;
  bool* granted_;
};

// Suspends the calling coroutine like `suspend`, for a co_await that has nothing around it to
// catch or to run on the way out: a cancellation while queued ends the calling coroutine right
// there with operation_aborted, as a throw at the co_await would, but without unwinding its
// frame (the caller still sees the exception where it awaited that coroutine: one unwinding in
// all instead of one per frame). Woken normally, the coroutine resumes with `granted` set.
//   bool granted = false;
//   auto wait = suspend_or_end(mutex, queue, arm, granted);
//   co_await std::move(wait);
template <class Arm>
auto suspend_or_end(std::mutex& mutex, WaitQueue& queue, Arm arm, bool& granted) {
  static_assert(std::is_trivially_destructible_v<Arm>, "capture by reference");
  // Run by the frame's await_transform once the coroutine is suspended, as asio runs an
  // initiation: the thread of execution is taken out of the frame into the handler.
  return [&mutex, &queue, arm, &granted](FrameWake::Frame* frame) mutable -> FrameWake::Thread* {
    auto initiate = suspend_initiation(mutex, queue, arm);
    initiate(FrameWake(frame->detach_thread(), frame, &granted));
    return nullptr;
  };
}

// Blocks the calling (plain) thread as a waiter of `queue`; `arm` as for `suspend`. Returns the
// waiter's `granted` flag, or nullopt when `deadline` passed first (the waiter is then removed).
template <class Arm>
std::optional<bool> park(std::mutex& mutex, WaitQueue& queue, Arm arm,
                         std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  std::binary_semaphore sem(0);
  Waiter w;
  w.parker = &sem;
  {
    std::lock_guard lock(mutex);
    if (!arm(&w)) return w.granted;
  }
  if (deadline) {
    if (sem.try_acquire_until(*deadline)) return w.granted;
    Wakeups wakeups;
    std::unique_lock lock(mutex);
    if (w.queued) {
      queue.remove(&w);
      queue.removed_by_cancel(wakeups);
      return std::nullopt;
    }
    // Woken while timing out: wait for the waker to let go of the semaphore.
    lock.unlock();
  }
  sem.acquire();
  return w.granted;
}

// True when the coroutine owning `state` has been asked to stop. Use as
//   if (is_cancelled(co_await boost::asio::this_coro::cancellation_state)) ...
// (awaiting this_coro::cancellation_state never throws, unlike awaiting a sub-coroutine of a
// cancelled task).
inline bool is_cancelled(const boost::asio::cancellation_state& state) {
  return state.cancelled() != boost::asio::cancellation_type::none;
}

[[noreturn]] void throw_aborted();

}  // namespace base::detail
