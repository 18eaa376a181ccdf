#pragma once
// A task that runs for ever in the program, run by a test until the test is done with it: the
// task runs on the runtime under a select with a stop signal, and stop() (or the destructor)
// cancels it at its suspension point and waits until it has ended.

#include <optional>
#include <string>
#include <utility>

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "base/time.hpp"

namespace kiv_desktop::testing {

class StoppableTask {
 public:
  explicit StoppableTask(base::awaitable<void> task, std::string name = "test-task") {
    auto [tx, rx] = base::oneshot::channel<int>();
    stop_.emplace(std::move(tx));
    handle_.emplace(base::spawn_joinable(run(std::move(task), std::move(rx)), std::move(name)));
  }
  ~StoppableTask() { stop(); }
  StoppableTask(const StoppableTask&) = delete;
  StoppableTask& operator=(const StoppableTask&) = delete;

  void stop() {
    if (!handle_) return;
    (void)stop_->send(0);
    (void)base::block_on(handle_->join());
    handle_.reset();
  }

 private:
  static base::awaitable<int> run(base::awaitable<void> task, base::oneshot::Receiver<int> stop) {
    auto both = base::select(std::move(task), stop.recv());
    co_await std::move(both);
    co_return 0;
  }

  std::optional<base::oneshot::Sender<int>> stop_;
  std::optional<base::JoinHandle<int>> handle_;
};

}  // namespace kiv_desktop::testing
