#pragma once
// A set that owns spawned tasks whose outcome nobody reads: each task runs to its end on the
// runtime, an exception that escapes it is logged with its name (as `base::spawn` does), and the
// set keeps only a count of the tasks still running, so finished tasks cost nothing.
//
//   base::JoinSet set;
//   set.spawn(post_metric(...), "telemetry-post");
//   set.len();                                      // tasks not yet finished

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "base/awaitable.hpp"
#include "base/runtime.hpp"

namespace base {

class JoinSet {
 public:
  explicit JoinSet(executor ex = runtime_executor()) : ex_(std::move(ex)) {}
  JoinSet(const JoinSet&) = delete;
  JoinSet& operator=(const JoinSet&) = delete;

  // Starts the task in a handler of its own; it is counted until it ends.
  void spawn(awaitable<void> task, std::string name = "task") {
    live_->fetch_add(1, std::memory_order_relaxed);
    boost::asio::post(ex_, [ex = ex_, live = live_, task = std::move(task), name = std::move(name)]() mutable {
      boost::asio::co_spawn(ex, std::move(task), [live = std::move(live), name = std::move(name)](std::exception_ptr e) {
        if (e) detail::log_task_failure(name, e);
        live->fetch_sub(1, std::memory_order_acq_rel);
      });
    });
  }

  // The tasks spawned and not yet finished.
  std::size_t len() const { return live_->load(std::memory_order_acquire); }
  bool is_empty() const { return len() == 0; }

 private:
  executor ex_;
  // Shared with the running tasks, so a task may end after the set is gone.
  std::shared_ptr<std::atomic<std::size_t>> live_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace base
