#pragma once
// Awaiting an awaitable without having its exception rethrown at the co_await.
//
// `co_await task` resumes the caller with the task's exception rethrown, so a caller that only
// records the outcome (a child of a task group) pays a throw and an unwind for every task that
// ends with one: every cancelled loser of a select. `AwaitedFrame` runs the task as a frame of
// the calling coroutine, exactly as co_await does, and then hands the exception back as a value.
//
//   AwaitedFrame<T> child(std::move(task));
//   co_await child.run();
//   if (auto error = child.take_exception()) ... else use child.value();
//
// This uses asio's awaitable internals (as FrameWake in wait_queue.hpp does): check it against
// a new asio version before moving the bound below.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/version.hpp>

#include <exception>
#include <type_traits>
#include <utility>

static_assert(BOOST_ASIO_VERSION == 102600, "AwaitedFrame relies on the awaitable internals of asio 1.26 (Boost 1.81)");

namespace base::detail {

template <class T>
class AwaitedFrame {
 public:
  using Executor = boost::asio::any_io_executor;
  using Task = boost::asio::awaitable<T, Executor>;
  using Frame = boost::asio::detail::awaitable_frame<T, Executor>;
  using FrameBase = boost::asio::detail::awaitable_frame_base<Executor>;
  using Thread = boost::asio::detail::awaitable_thread<Executor>;

  explicit AwaitedFrame(Task task) : task_(std::move(task)) {}
  AwaitedFrame(const AwaitedFrame&) = delete;
  AwaitedFrame& operator=(const AwaitedFrame&) = delete;

  // What to co_await: the caller suspends, the task's frame is pushed above it on its thread of
  // execution (what awaitable::await_suspend does) and runs; the caller resumes once it ended.
  auto run() {
    Frame* frame = frame_of(task_);
    return [frame](FrameBase* caller) -> Thread* {
      frame->push_frame(caller);
      return nullptr;
    };
  }

  // After run(): the exception the task ended with, if any (taken out of its frame).
  std::exception_ptr take_exception() { return std::exchange(frame_of(task_)->*Access::pending(), nullptr); }

  // After run(), when it ended without an exception: its result (taken out of its frame).
  T value() {
    Task done(std::move(task_));
    return frame_of(done)->get();
  }

  // Ends the task's frame now (its locals are destroyed), as the co_await of it would.
  void release() {
    Task done(std::move(task_));
  }

 private:
  // An awaitable is a standard-layout class whose one member is its frame pointer, so the two
  // are pointer-interconvertible.
  static_assert(std::is_standard_layout_v<Task> && sizeof(Task) == sizeof(Frame*));
  static Frame* frame_of(Task& task) { return *reinterpret_cast<Frame**>(&task); }

  // The frame's pending exception, a protected member reached through a derived class.
  struct Access : FrameBase {
    static auto pending() { return &Access::pending_exception_; }
  };

  Task task_;
};

}  // namespace base::detail
