#pragma once
// The process-wide asynchronous runtime.
//
// One Boost.Asio io_context carries every asynchronous task; a separate, elastic blocking pool
// takes blocking work (file system, archives, images, waiting on child processes) off the
// workers.
//
// The io_context has a pool of worker threads, but only as many of them run it as there is
// work for. Normally that is one: the worker that polled the sockets runs what they woke and
// goes back to polling, with no hand-off to another thread and its caches warm. A supervisor
// calls another worker in once the loop is held: every worker in it has been busy (running
// handlers, or blocked inside one) for a millisecond and a handler queued behind their work
// has waited that long too. So a handler that keeps its worker leaves the reactor, the timers
// and the queued work to the others, while a worker that gets through one short handler after
// another keeps them to itself; a worker called in goes back to its rest once the others have
// room again. A worker that runs out of work polls the reactor a little before it blocks in
// it (50 µs, up to 200 µs while what it waits for keeps coming that soon), so what comes back
// soon after (the next frame of a conversation, the answer to what a handler just sent) does
// not wait for the kernel to wake a sleeping thread; an idle runtime sleeps.
//
//   base::spawn(task(), "watcher");                 // detached task; a failure is logged
//   auto v = co_await base::spawn_blocking([] { return read_file(); });
//   auto st = co_await base::spawn_blocking_abandonable(std::move(query));  // a waiter may leave it
//   auto r = base::block_on(task());                 // start-up and tests only
//
// Coroutines are boost::asio::awaitable<T>; `base::awaitable<T>` is the same type.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/awaitable.hpp"

namespace base {

// A pool of threads for blocking work. Threads are started on demand up to a maximum and
// leave after a while without work, so a job that blocks for long never starves the others.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::move_only_function<void()> job);
  // Waits for queued and running jobs, then stops every thread. Later posts run inline.
  void shutdown();
  // For the end of the process: no job starts from now on (the queued ones and those posted
  // later stay queued, never run and never destroyed); waits for the running ones to end, at
  // most `wait`. Returns whether they all did.
  bool halt(std::chrono::milliseconds wait);
  std::size_t thread_count() const;

 private:
  void worker();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::size_t max_threads_;
  std::chrono::milliseconds keep_alive_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool halted_ = false;
};

namespace detail {
struct WorkerPool;
}

class Runtime {
 public:
  // `workers` is how many worker threads may run the loop at once; 0 means one per core, at
  // least two.
  explicit Runtime(std::size_t workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime of the process, started on first use and never destroyed before exit.
  static Runtime& global();

  boost::asio::io_context& io() { return io_; }
  executor get_executor() { return io_.get_executor(); }
  BlockingPool& blocking() { return blocking_; }

  // True on one of this runtime's worker threads.
  bool on_worker_thread() const;

  // How many workers run the loop now (one while the runtime has room to spare).
  std::size_t active_workers() const;

  // Stops the workers after the queued handlers ran (tests that make their own runtime).
  void shutdown();

  // For the end of the process, before its static objects are destroyed: the workers stop once
  // the handlers they are running return, and are joined, so that no task runs on under those
  // destructors (nor reads a process-wide table while it goes). Queued handlers never run, and
  // they and the tasks' frames are never destroyed. The blocking pool is halted (BlockingPool::
  // halt), its running jobs waited for at most `wait`. Only for a runtime that is never
  // destroyed, such as the global one.
  void stop_for_exit(std::chrono::milliseconds wait);
  // The same on the global runtime, if it was started. A test executable's main function calls
  // it once the cases are done.
  static void stop_global_for_exit(std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  void run_primary();
  void run_spare();
  void supervise();

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::unique_ptr<detail::WorkerPool> pool_;
  std::vector<std::thread> workers_;
  std::thread supervisor_;
  BlockingPool blocking_;
  std::once_flag shutdown_once_;
};

// The executor of the global runtime.
inline executor runtime_executor() { return Runtime::global().get_executor(); }

namespace detail {
// The next poll window of a worker (how long it polls the reactor before it blocks), from the
// last one and how long the wait that outlasted it took until something arrived.
std::chrono::nanoseconds next_poll_window(std::chrono::nanoseconds window, std::chrono::nanoseconds waited);
inline constexpr std::chrono::nanoseconds kPollLeast = std::chrono::microseconds(50);
inline constexpr std::chrono::nanoseconds kPollMost = std::chrono::microseconds(200);

// The text of an exception: what() of a std::exception, otherwise "unknown exception".
std::string exception_text(const std::exception_ptr& e);
void log_task_failure(std::string_view name, std::exception_ptr e);
}  // namespace detail

// Starts a detached task on `ex` (for example a strand). An exception that escapes it is logged
// with the task's name (target "base::runtime"), never thrown away silently. The task starts in
// a handler of its own, never inline inside the caller (so it never runs under the caller's span).
inline void spawn_on(executor ex, awaitable<void> task, std::string name = "task") {
  boost::asio::post(ex, [ex, task = std::move(task), name = std::move(name)]() mutable {
    boost::asio::co_spawn(ex, std::move(task), [name = std::move(name)](std::exception_ptr e) {
      if (e) detail::log_task_failure(name, e);
    });
  });
}

// The same on the global runtime.
inline void spawn(awaitable<void> task, std::string name = "task") {
  spawn_on(runtime_executor(), std::move(task), std::move(name));
}

namespace detail {

// Runs a blocking job: its value, or what it threw.
template <class F>
std::pair<std::exception_ptr, std::optional<ValueOf<std::invoke_result_t<F>>>> run_job(F& f) {
  std::exception_ptr error;
  std::optional<ValueOf<std::invoke_result_t<F>>> value;
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      f();
      value.emplace();
    } else {
      value.emplace(f());
    }
  } catch (...) {
    error = std::current_exception();
  }
  return {error, std::move(value)};
}

// Starts a job through `initiation` and awaits its outcome; use_awaitable rethrows the
// exception_ptr in the awaiting coroutine.
template <class R, class Initiation>
awaitable<R> await_job(Initiation initiation) {
  auto value = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                     void(std::exception_ptr, std::optional<ValueOf<R>>)>(
      std::move(initiation), boost::asio::use_awaitable);
  if constexpr (std::is_void_v<R>) {
    co_return;
  } else {
    co_return std::move(*value);
  }
}

// The handler of an abandonable job: delivered once, by the job or by a cancellation, whichever
// comes first, always on the handler's executor.
template <class Handler, class Result>
struct AbandonableJob : std::enable_shared_from_this<AbandonableJob<Handler, Result>> {
  using Executor = boost::asio::associated_executor_t<Handler, executor>;

  AbandonableJob(Handler h, Executor e, boost::asio::cancellation_slot s)
      : handler(std::move(h)), ex(std::move(e)), slot(s) {}

  std::atomic<bool> delivered{false};
  std::optional<Handler> handler;
  Executor ex;
  boost::asio::cancellation_slot slot;

  void deliver(std::exception_ptr error, std::optional<Result> value) {
    if (delivered.exchange(true)) return;
    boost::asio::post(ex, [self = this->shared_from_this(), error, value = std::move(value)]() mutable {
      if (self->slot.is_connected()) self->slot.clear();
      Handler h = std::move(*self->handler);
      self->handler.reset();
      std::move(h)(error, std::move(value));
    });
  }
};

}  // namespace detail

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its own executor with
// the result (or the exception `f` threw). Not cancellable: the awaiting coroutine waits for
// `f` to finish, so `f` may safely refer to the coroutine's locals. (Name a lambda that
// captures by value before awaiting this: see base/awaitable.hpp.)
template <class F>
auto spawn_blocking(F f) -> awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto initiation = [f = std::move(f)](auto handler) mutable {
    auto ex = boost::asio::get_associated_executor(handler, runtime_executor());
    Runtime::global().blocking().post(
        [f = std::move(f), handler = std::move(handler), ex = std::move(ex)]() mutable {
          auto [error, value] = detail::run_job(f);
          boost::asio::dispatch(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
            std::move(handler)(error, std::move(value));
          });
        });
  };
  return detail::await_job<R>(std::move(initiation));
}

// Like spawn_blocking, but the waiter may give up: a cancellation (base::timeout, base::select,
// a cancelled task) resumes it at once with boost::asio::error::operation_aborted thrown, and
// `f` runs on to its end on the blocking pool with its result dropped. For calls that can hang,
// such as a file-status query on a dead mount, under a time limit. `f` must own everything it
// uses (capture by value): the waiter's locals may be gone by the time it finishes.
template <class F>
auto spawn_blocking_abandonable(F f) -> awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto initiation = [f = std::move(f)](auto handler) mutable {
    using Job = detail::AbandonableJob<decltype(handler), detail::ValueOf<R>>;
    auto ex = boost::asio::get_associated_executor(handler, runtime_executor());
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto job = std::make_shared<Job>(std::move(handler), std::move(ex), slot);
    if (slot.is_connected()) {
      slot.assign([job](boost::asio::cancellation_type_t type) {
        constexpr auto any = boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial |
                             boost::asio::cancellation_type::total;
        if ((type & any) == boost::asio::cancellation_type::none) return;
        job->deliver(std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)),
                     std::nullopt);
      });
    }
    Runtime::global().blocking().post([f = std::move(f), job = std::move(job)]() mutable {
      auto [error, value] = detail::run_job(f);
      job->deliver(error, std::move(value));
    });
  };
  return detail::await_job<R>(std::move(initiation));
}

// Runs `task` on the global runtime and waits for its result on the calling thread. For
// start-up and tests; never call it from a worker thread (it would wait on itself).
namespace detail {
template <class T>
awaitable<std::optional<T>> into_optional(awaitable<T> task) {
  co_return co_await std::move(task);
}
}  // namespace detail

template <class T>
T block_on(awaitable<T> task) {
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(runtime_executor(), std::move(task), boost::asio::use_future).get();
  } else {
    // Through an optional: the future's value need not be default-constructible.
    auto future = boost::asio::co_spawn(runtime_executor(), detail::into_optional(std::move(task)),
                                        boost::asio::use_future);
    return std::move(*future.get());
  }
}

}  // namespace base
