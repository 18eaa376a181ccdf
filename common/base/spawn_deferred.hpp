#pragma once
// Starting a task as the continuation of the calling handler.
//
//   base::spawn_deferred(handle(request), "request");   // from a task on the runtime
//
// Like base::spawn, the task is detached, starts in a handler of its own and a failure is
// logged with its name. Called on a runtime worker, it is queued on that worker and starts there
// as soon as the calling handler returns or suspends, where base::spawn wakes another worker for
// it: a task that hands work on and then waits saves a thread wake-up (and its latency) per
// hand-over. Other idle workers still take it when the caller goes on running. Called elsewhere,
// it is base::spawn.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>

#include <exception>
#include <string>
#include <utility>

#include "base/runtime.hpp"

namespace base {

inline void spawn_deferred(awaitable<void> task, std::string name = "task") {
  auto ex = runtime_executor();
  boost::asio::defer(ex, [ex, task = std::move(task), name = std::move(name)]() mutable {
    boost::asio::co_spawn(ex, std::move(task), [name = std::move(name)](std::exception_ptr e) {
      if (e) detail::log_task_failure(name, e);
    });
  });
}

}  // namespace base
