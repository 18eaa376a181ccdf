#pragma once
// The process-wide asynchronous runtime.
//
// One Boost.Asio io_context run by a pool of worker threads carries every asynchronous task;
// a separate, elastic blocking pool takes blocking work (file system, archives, images,
// waiting on child processes) off the workers.
//
//   base::spawn(task(), "watcher");                 // detached task; a failure is logged
//   auto v = co_await base::spawn_blocking([] { return read_file(); });
//   auto r = base::block_on(task());                 // start-up and tests only
//
// Coroutines are boost::asio::awaitable<T>; `base::awaitable<T>` is the same type.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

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
  std::vector<std::thread> finished_;  // joined lazily
};

class Runtime {
 public:
  // `workers` 0 means one per core, at least two.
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

  // Stops the workers after the queued handlers ran (tests that make their own runtime).
  void shutdown();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;
  BlockingPool blocking_;
  std::once_flag shutdown_once_;
};

// The executor of the global runtime.
inline executor runtime_executor() { return Runtime::global().get_executor(); }

namespace detail {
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

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its own executor with
// the result (or the exception `f` threw). Not cancellable: the awaiting coroutine waits for
// `f` to finish, so `f` may safely refer to the coroutine's locals. (Name a lambda that
// captures by value before awaiting this: see base/awaitable.hpp.)
template <class F>
auto spawn_blocking(F f) -> awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Result = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto initiation = [f = std::move(f)](auto handler) mutable {
    auto ex = boost::asio::get_associated_executor(handler, runtime_executor());
    Runtime::global().blocking().post(
        [f = std::move(f), handler = std::move(handler), ex = std::move(ex)]() mutable {
          std::exception_ptr error;
          std::optional<Result> value;
          try {
            if constexpr (std::is_void_v<R>) {
              f();
              value.emplace();
            } else {
              value.emplace(f());
            }
          } catch (...) {
            error = std::current_exception();
          }
          boost::asio::dispatch(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
            std::move(handler)(error, std::move(value));
          });
        });
  };
  // The exception_ptr is rethrown in the awaiting coroutine by use_awaitable itself.
  auto value = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                     void(std::exception_ptr, std::optional<Result>)>(
      std::move(initiation), boost::asio::use_awaitable);
  if constexpr (std::is_void_v<R>) {
    co_return;
  } else {
    co_return std::move(*value);
  }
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
