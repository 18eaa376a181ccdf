#pragma once
// Tasks whose end is awaited: a spawned coroutine with a handle that reports how it ended.
//
//   auto writer = base::spawn_joinable(handle_outgoing(...), "writer");
//   ...
//   if (auto r = co_await writer.join(); !r) KIV_ERROR({{"err", r.error()}}, "writer failed");
//
// The task runs detached from the handle: dropping the handle does not stop it. `join` gives the
// task's value, or a JoinError when an exception escaped it (the exception's text) or when it
// was destroyed without finishing (its runtime stopped).

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "base/debug.hpp"
#include "base/runtime.hpp"

namespace base {

class JoinError {
 public:
  explicit JoinError(std::string message) : message_(std::move(message)) {}
  // "task `writer` failed: <what>", "task `writer` was dropped before it finished".
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }
  void fmt_debug(DebugFormatter& f) const { f.debug_tuple("JoinError").field(message_).finish(); }

 private:
  std::string message_;
};

template <class T>
class JoinHandle {
 public:
  using Result = std::expected<T, JoinError>;

  // Waits for the task to end. Once only.
  awaitable<Result> join() {
    auto r = co_await rx_.recv();
    if (!r) co_return std::unexpected(JoinError("task `" + name_ + "` was dropped before it finished"));
    co_return std::move(*r);
  }

 private:
  template <class U>
  friend JoinHandle<U> spawn_joinable_on(executor ex, awaitable<U> task, std::string name);
  JoinHandle(oneshot::Receiver<Result> rx, std::string name) : rx_(std::move(rx)), name_(std::move(name)) {}
  oneshot::Receiver<Result> rx_;
  std::string name_;
};

template <class T>
JoinHandle<T> spawn_joinable_on(executor ex, awaitable<T> task, std::string name = "task") {
  using Result = std::expected<T, JoinError>;
  auto [tx, rx] = oneshot::channel<Result>();
  auto fail = [name](std::exception_ptr e) {
    return Result(std::unexpect, JoinError("task `" + name + "` failed: " + detail::exception_text(e)));
  };
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(ex, std::move(task), [tx = std::move(tx), fail](std::exception_ptr e) mutable {
      (void)tx.send(e ? fail(e) : Result());
    });
  } else {
    boost::asio::co_spawn(ex, std::move(task), [tx = std::move(tx), fail](std::exception_ptr e, T v) mutable {
      (void)tx.send(e ? fail(e) : Result(std::move(v)));
    });
  }
  return JoinHandle<T>(std::move(rx), std::move(name));
}

// The same on the global runtime.
template <class T>
JoinHandle<T> spawn_joinable(awaitable<T> task, std::string name = "task") {
  return spawn_joinable_on(runtime_executor(), std::move(task), std::move(name));
}

}  // namespace base
