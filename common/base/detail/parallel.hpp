#pragma once
// Running awaitables side by side, as child tasks that are always awaited to the end.
//
// The children run on one serial executor (base/detail/serial.hpp) made from the caller's
// executor, and every cancellation signal reaches them through it. That serialises each child
// with the cancellation it receives, which is what lets a cancelled receive tell reliably, after
// it was woken, whether it may still take its value. (`||` from awaitable_operators on the
// multi-threaded runtime emits cancellation from whatever thread finished first, racing with the
// loser.) A caller that already runs on such an executor (a child of another group) shares it.
//
// Hand-offs stay on the thread that makes them. The children are started at once, on the
// caller's thread, before it returns to the scheduler; what a child queues on the group while it
// runs (the loser's wake-up after the winner cancelled it) is taken by the same thread in the
// same turn; and the caller resumes on the thread where the last child ended, right there.
// Except while the caller's own call is still on the stack (every child was ready at once): then
// the caller's resumption is queued as a continuation on that worker instead, so a loop whose
// operations are ready at once goes through the scheduler on each turn and does not grow the
// stack.
//
// Each child is a thread of execution of its own, made as co_spawn makes one but launched
// directly on the strand, with no spawn state or completion handler around it. That uses asio's
// awaitable internals, like AwaitedFrame (base/detail/child_frame.hpp, which checks the version).
//
// Used by base::select and base::timeout (base/time.hpp) and by the process pipes.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/awaitable.hpp"
#include "base/detail/child_frame.hpp"
#include "base/detail/serial.hpp"

namespace base::detail {

template <class T>
struct Outcome {
  std::exception_ptr error;
  std::optional<ValueOf<T>> value;
};

enum class GroupMode {
  FirstWins,  // the first child to finish wins; the others are cancelled
  All,        // every child runs to its end; an exception cancels the others
};

template <class... Ts>
struct Group : std::enable_shared_from_this<Group<Ts...>> {
  static constexpr std::size_t N = sizeof...(Ts);
  using Strand = Serial;

  Group(Strand s, GroupMode m) : strand(std::move(s)), mode(m) {}

  Strand strand;
  GroupMode mode;
  std::array<boost::asio::cancellation_signal, N> signals;
  std::array<bool, N> launched{};
  std::array<bool, N> settled{};  // its outcome is recorded
  std::size_t remaining = N;      // children whose task has not ended yet
  std::optional<std::size_t> first;  // index of the first child to settle
  std::atomic<bool> initiating{false};  // the caller's call is still on the stack
  boost::asio::cancellation_type_t cancel_requested = boost::asio::cancellation_type::none;
  std::tuple<Outcome<Ts>...> outcomes;
  // Optional: Boost 1.81's any_completion_handler move assignment recurses; only construct it.
  std::optional<boost::asio::any_completion_handler<void()>> handler;
  boost::asio::any_io_executor handler_executor;  // the awaiting coroutine's, work tracked

  bool decided() const { return mode == GroupMode::FirstWins && first.has_value(); }

  // On the strand. Only children still running get the signal.
  void cancel_children(boost::asio::cancellation_type_t type) {
    cancel_requested = cancel_requested | type;
    for (std::size_t i = 0; i < N; ++i) {
      if (launched[i] && !settled[i]) signals[i].emit(type);
    }
  }

  // On the strand, in the same step in which child i's task returned or threw: the others are
  // told before any of them can run again, so a loser never takes a value after the winner.
  void settle(std::size_t i, bool failed) {
    settled[i] = true;
    bool is_first = !first.has_value();
    if (is_first) first = i;
    if ((mode == GroupMode::FirstWins && is_first) || (mode == GroupMode::All && failed)) {
      cancel_children(boost::asio::cancellation_type::terminal);
    }
  }

  // On the strand, when child i's task has ended (or was never started).
  void ended(std::size_t i) {
    signals[i].slot().clear();
    if (--remaining == 0) complete();
  }

  // Resumes the caller here when its executor allows it, or, while the caller's own call is
  // still on the stack, queues it as a continuation.
  void complete() {
    auto ex = std::move(handler_executor);
    auto resume = [self = this->shared_from_this()]() mutable {
      boost::asio::any_completion_handler<void()> h(std::move(*self->handler));
      self->handler.reset();
      boost::asio::get_associated_cancellation_slot(h).clear();
      std::move(h)();
    };
    if (initiating.load(std::memory_order_acquire)) {
      boost::asio::defer(ex, std::move(resume));
    } else {
      boost::asio::dispatch(ex, std::move(resume));
    }
  }

  // A child's thread of execution: it runs the task as its one frame, records the outcome and
  // ends the child, all in the same step (no completion handler to dispatch afterwards). The
  // task's frame is gone before the group hears that the child ended.
  using ThreadEntry = boost::asio::awaitable<boost::asio::detail::awaitable_thread_entry_point,
                                             boost::asio::any_io_executor>;

  template <std::size_t I, class T>
  static ThreadEntry run_child(std::shared_ptr<Group> self, awaitable<T> task) {
    auto& out = std::get<I>(self->outcomes);
    {
      // Awaited without a rethrow: a cancelled loser ends with an exception on every select.
      // (Unlike a co_await of the task, this does not look at the cancellation state first: it
      // cannot be set yet. A child starts inside its launch, on the group's serial executor,
      // ahead of any cancellation, which reaches it through that executor too.)
      AwaitedFrame<T> child(std::move(task));
      co_await child.run();
      out.error = child.take_exception();
      if (out.error) {
        child.release();
      } else {
        try {
          if constexpr (std::is_void_v<T>) {
            child.value();
            out.value.emplace();
          } else {
            out.value.emplace(child.value());
          }
        } catch (...) {
          out.error = std::current_exception();
        }
      }
    }
    // Nothing may keep the group from hearing that the child ended: a settle that fails (an
    // allocation while waking the others) is dropped, as an exception out of a spawned child's
    // completion would be.
    try {
      self->settle(I, out.error != nullptr);
    } catch (...) {
    }
    self->ended(I);
  }

  template <std::size_t I, class T>
  void launch(awaitable<T> task) {
    if (decided()) {
      // Another child already won: this one is never started.
      settled[I] = true;
      ended(I);
      return;
    }
    launched[I] = true;
    // The child's own thread of execution on the strand, its cancellation state fed by its
    // signal as a spawned task's would be, but launched here and now: this runs on the strand
    // already, and no spawn state, work guard or completion handler is needed around it (the
    // caller's handler keeps the context's work while the group runs).
    using Thread = boost::asio::detail::awaitable_thread<boost::asio::any_io_executor>;
    auto slot = signals[I].slot();
    Thread(run_child<I>(this->shared_from_this(), std::move(task)), boost::asio::any_io_executor(strand), slot,
           boost::asio::cancellation_state(slot))
        .launch();
    // The child ran up to its first suspension (or to its end) in there. A cancellation that
    // came before it existed reaches it now.
    if (cancel_requested != boost::asio::cancellation_type::none && !settled[I]) signals[I].emit(cancel_requested);
  }

  template <std::size_t... I>
  void launch_all(std::tuple<awaitable<Ts>...>& tasks, std::index_sequence<I...>) {
    (launch<I>(std::move(std::get<I>(tasks))), ...);
  }
};

template <class... Ts>
struct GroupCancel {
  std::shared_ptr<Group<Ts...>> group;
  void operator()(boost::asio::cancellation_type_t type) {
    boost::asio::dispatch(group->strand, [g = group, type] { g->cancel_children(type); });
  }
};

// The executor a group's children run on: the caller's own when it runs on one already,
// otherwise a new one whose scheduling is a continuation of the handler that asks for it.
inline Serial group_strand(const boost::asio::any_io_executor& ex) {
  if (const auto* on_serial = ex.target<Serial>()) return *on_serial;
  return Serial(boost::asio::prefer(ex, boost::asio::execution::relationship.continuation));
}

// Runs every task as a child on a strand and resumes once all of them have finished.
// Cancelling the awaiting coroutine cancels every child (and still waits for them).
template <class... Ts>
awaitable<std::shared_ptr<Group<Ts...>>> run_group(GroupMode mode, awaitable<Ts>... tasks) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto group = std::make_shared<Group<Ts...>>(group_strand(ex), mode);
  auto initiation = [&](auto handler) {
    group->handler.emplace(std::move(handler));
    group->handler_executor = boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked);
    auto slot = boost::asio::get_associated_cancellation_slot(*group->handler);
    if (slot.is_connected()) slot.template emplace<GroupCancel<Ts...>>(group);
    // Started here and now: the caller is suspended already, and a child that is ready at once
    // cannot resume it from inside this call (meanwhile complete() queues the resumption). Once
    // the launch is handed on, only locals are touched: the caller may be resumed elsewhere.
    auto g = group;
    g->initiating.store(true, std::memory_order_release);
    boost::asio::dispatch(g->strand, [g, t = std::make_tuple(std::move(tasks)...)]() mutable {
      g->launch_all(t, std::index_sequence_for<Ts...>{});
    });
    g->initiating.store(false, std::memory_order_release);
  };
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiation,
                                                                                    boost::asio::use_awaitable);
  co_return group;
}

}  // namespace base::detail
