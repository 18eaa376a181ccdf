#include "base/runtime.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/log.hpp"

namespace base {

namespace {
constexpr std::string_view log_target = "base::runtime";
thread_local const Runtime* t_worker_of = nullptr;
}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(std::max<std::size_t>(1, max_threads)), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::post(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    job();
    return;
  }
  jobs_.push_back(std::move(job));
  if (idle_ > 0) cv_.notify_one();
  // Idle threads that were notified but have not woken yet still count as idle: start a new
  // thread whenever the queue holds more jobs than there are idle threads to take them.
  if (jobs_.size() > idle_ && threads_ < max_threads_) {
    ++threads_;
    std::thread t([this] { worker(); });
    t.detach();
  }
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (jobs_.empty() && !stopping_) {
      ++idle_;
      bool woke = cv_.wait_for(lock, keep_alive_, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke) {
        // Nothing to do for a while: this thread leaves.
        --threads_;
        idle_cv_.notify_all();
        return;
      }
    }
    if (jobs_.empty() && stopping_) {
      --threads_;
      idle_cv_.notify_all();
      return;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      detail::log_task_failure("blocking job", std::current_exception());
    }
    lock.lock();
  }
}

void BlockingPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
  idle_cv_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

Runtime::Runtime(std::size_t workers) : guard_(boost::asio::make_work_guard(io_)) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      t_worker_of = this;
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          detail::log_task_failure("runtime handler", std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::global() {
  // Leaked on purpose: detached tasks may still run while static objects are destroyed.
  static Runtime* rt = new Runtime();
  return *rt;
}

bool Runtime::on_worker_thread() const { return t_worker_of == this; }

void Runtime::shutdown() {
  std::call_once(shutdown_once_, [this] {
    guard_.reset();
    io_.stop();
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
    blocking_.shutdown();
  });
}

namespace detail {
std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

void log_task_failure(std::string_view name, std::exception_ptr e) {
  KIV_ERROR({{"task", std::string(name)}}, "task failed: {}", exception_text(e));
}
}  // namespace detail

}  // namespace base
