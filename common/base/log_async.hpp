#pragma once
// Spans that follow coroutines.
//
//   co_await base::log::instrument(KIV_SPAN(Info, "connection", {{"id", id}}), serve(conn));
//
// `serve(conn)` then runs as a child task on an executor that makes the span current around
// every piece of the task it runs, on whichever worker thread that is, and puts the thread's
// previous span back afterwards. Other tasks that run on the same thread in between do not see
// it. Whatever the instrumented task starts on its own executor (timers, channel waits,
// base::select, nested coroutines) inherits the span; tasks it spawns on the runtime do not.
// Cancelling the awaiting coroutine cancels the instrumented task.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/awaitable.hpp"
#include "base/log.hpp"

namespace base::log {

namespace detail {
// Makes `previous` the thread's current span again when it goes away.
struct RestoreSpan {
  std::shared_ptr<const SpanData> previous;
  ~RestoreSpan() { exchange_current_span(std::move(previous)); }
};
}  // namespace detail

// An executor that runs every function of its inner executor with `span` current.
class SpanExecutor {
 public:
  SpanExecutor(boost::asio::any_io_executor inner, std::shared_ptr<const SpanData> span)
      : inner_(std::move(inner)), span_(std::move(span)) {}

  template <class Property>
    requires boost::asio::can_query<const boost::asio::any_io_executor&, const Property&>::value
  decltype(auto) query(const Property& p) const noexcept {
    return boost::asio::query(inner_, p);
  }

  template <class Property>
    requires boost::asio::can_require<const boost::asio::any_io_executor&, const Property&>::value
  SpanExecutor require(const Property& p) const {
    return SpanExecutor(boost::asio::require(inner_, p), span_);
  }

  template <class Property>
    requires boost::asio::can_prefer<const boost::asio::any_io_executor&, const Property&>::value
  SpanExecutor prefer(const Property& p) const {
    return SpanExecutor(boost::asio::prefer(inner_, p), span_);
  }

  template <class F>
  void execute(F&& f) const {
    inner_.execute([span = span_, f = std::forward<F>(f)]() mutable {
      detail::RestoreSpan restore{exchange_current_span(span)};
      std::move(f)();
    });
  }

  bool operator==(const SpanExecutor& o) const noexcept { return inner_ == o.inner_ && span_ == o.span_; }
  bool operator!=(const SpanExecutor& o) const noexcept { return !(*this == o); }

  const boost::asio::any_io_executor& inner() const { return inner_; }
  const std::shared_ptr<const SpanData>& span() const { return span_; }

 private:
  boost::asio::any_io_executor inner_;
  std::shared_ptr<const SpanData> span_;
};

namespace detail {
template <class T>
awaitable<void> run_into(awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}
}  // namespace detail

// Runs `task` with `span` current whenever it runs, and returns its result.
template <class T>
awaitable<T> instrument(Span span, awaitable<T> task) {
  // The awaiting coroutine's own span, put back when it resumes: the child's completion may
  // resume it inline, still inside the child's span.
  auto outer = Span::current().data();
  auto ex = co_await boost::asio::this_coro::executor;
  SpanExecutor span_ex(ex, span.data());
  if constexpr (std::is_void_v<T>) {
    detail::RestoreSpan restore{std::move(outer)};
    co_await boost::asio::co_spawn(span_ex, std::move(task), boost::asio::use_awaitable);
  } else {
    std::optional<T> value;
    {
      detail::RestoreSpan restore{std::move(outer)};
      auto child = detail::run_into(std::move(task), &value);
      co_await boost::asio::co_spawn(span_ex, std::move(child), boost::asio::use_awaitable);
    }
    co_return std::move(*value);
  }
}

}  // namespace base::log
