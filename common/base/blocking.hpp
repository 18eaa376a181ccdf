#pragma once
// Blocking work whose waiter may give up on it.
//
//   auto st = co_await base::spawn_blocking_abandonable([path] { return query(path); });
//   auto r = co_await base::timeout(3s, lookup());   // returns at the limit even if query hangs
//
// base::spawn_blocking is not cancellable: its waiter always waits for the job, so under
// base::timeout a job that hangs holds the timeout past its limit. Here a cancellation
// (base::timeout, base::select, a cancelled task) resumes the waiter at once with
// boost::asio::error::operation_aborted thrown, and the job runs on to its end on the blocking
// pool with its result dropped. Meant for calls that can hang, such as a file-status query on a
// dead mount. The job must own everything it uses (capture by value): the waiter's locals may be
// gone by the time it finishes.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/runtime.hpp"

namespace base {

namespace detail {

// The handler of one abandonable job: delivered once, by the job or by a cancellation,
// whichever comes first; always on the handler's executor.
template <class Handler, class Result>
struct AbandonableOp : std::enable_shared_from_this<AbandonableOp<Handler, Result>> {
  using Executor = boost::asio::associated_executor_t<Handler, executor>;

  AbandonableOp(Handler h, Executor e, boost::asio::cancellation_slot s)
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

template <class F>
auto spawn_blocking_abandonable(F f) -> awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Result = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto initiation = [f = std::move(f)](auto handler) mutable {
    using Handler = decltype(handler);
    using Op = detail::AbandonableOp<Handler, Result>;
    auto ex = boost::asio::get_associated_executor(handler, runtime_executor());
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto op = std::make_shared<Op>(std::move(handler), std::move(ex), slot);
    if (slot.is_connected()) {
      slot.assign([op](boost::asio::cancellation_type_t type) {
        if ((type & (boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial |
                     boost::asio::cancellation_type::total)) == boost::asio::cancellation_type::none) {
          return;
        }
        op->deliver(std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)),
                    std::nullopt);
      });
    }
    Runtime::global().blocking().post([f = std::move(f), op = std::move(op)]() mutable {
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
      op->deliver(error, std::move(value));
    });
  };
  auto value = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                     void(std::exception_ptr, std::optional<Result>)>(
      std::move(initiation), boost::asio::use_awaitable);
  if constexpr (std::is_void_v<R>) {
    co_return;
  } else {
    co_return std::move(*value);
  }
}

}  // namespace base
