#include "base/runtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "base/log.hpp"

namespace base {

namespace detail {

// What the supervisor of a runtime knows of its workers. A worker in the loop is either waiting
// for work (in the reactor's epoll_wait, or in the loop's own wait while another polls) or busy;
// the waits are seen through the linker's wraps of the calls the loop waits in (below), so the
// loop itself stays Asio's.
struct WorkerPool {
  explicit WorkerPool(std::size_t capacity) : capacity(capacity) {}

  // The low half of `waits` counts the workers waiting now; the high half counts the waits
  // that have ended, so two equal readings with no one waiting mean every worker in the loop
  // stayed busy in between.
  static constexpr std::uint64_t kWaitEnded = std::uint64_t{1} << 32;
  static constexpr std::uint64_t kWaitingMask = kWaitEnded - 1;

  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void begin_wait() { waits.fetch_add(1); }

  void end_wait() {
    auto before = waits.fetch_add(kWaitEnded - 1);
    // The last waiting worker has work now: a sleeping supervisor must start watching.
    if ((before & kWaitingMask) == 1) wake_supervisor();
  }

  // A worker that has just entered the loop has work too. The supervisor may have gone to sleep
  // before the first worker started (nobody in the loop, so nobody busy); if that worker then
  // runs into a handler that keeps it before it ever waits, no wait ends to wake the supervisor,
  // and nothing would call another worker in.
  void enter_loop() {
    active.fetch_add(1);
    wake_supervisor();
  }

  void wake_supervisor() {
    if (supervisor_asleep.load() && supervisor_asleep.exchange(false)) {
      std::lock_guard lock(mutex);
      supervisor_cv.notify_one();
    }
  }

  std::size_t waiting() const { return static_cast<std::size_t>(waits.load() & kWaitingMask); }

  // The workers it has; set before the supervisor starts, fewer than asked for when the
  // system would not start them all.
  std::size_t capacity;
  std::atomic<std::uint64_t> waits{0};
  std::atomic<std::size_t> active{0};
  // When the supervisor last saw the loop held (steady clock, ns).
  std::atomic<std::int64_t> last_saturated{0};
  // When the supervisor queued the handler that tells it the loop still takes up its queue;
  // 0 once that handler has run.
  std::atomic<std::int64_t> probe_queued{0};
  std::atomic<bool> supervisor_asleep{false};

  std::mutex mutex;
  std::condition_variable supervisor_cv;
  std::condition_variable spare_cv;
  std::size_t called = 0;  // spares called in that have not taken the call yet (under mutex)
  bool stopping = false;   // (under mutex)
  // The runtime's threads (workers and supervisor) that have returned (under mutex).
  std::size_t threads_ended = 0;
  std::condition_variable ended_cv;

  // Run by each of the runtime's threads as it returns.
  void thread_ended() {
    std::lock_guard lock(mutex);
    ++threads_ended;
    ended_cv.notify_all();
  }
};

}  // namespace detail

namespace {
constexpr std::string_view log_target = "base::runtime";
thread_local const Runtime* t_worker_of = nullptr;
// The pool of the runtime whose loop this thread is running now.
thread_local detail::WorkerPool* t_in_loop = nullptr;

// How often the supervisor looks, and how long every worker in the loop must have been busy
// before it calls another in (two looks in a row).
constexpr auto kSupervisorTick = std::chrono::milliseconds(1);
// Looks with every worker waiting and no wait ended before the supervisor sleeps until one ends.
constexpr int kIdleTicksBeforeSleep = 10;
// A worker called in stays at least this long after the loop was last seen saturated, and
// leaves only when another worker is waiting for work.
constexpr auto kSpareLinger = std::chrono::milliseconds(20);
// How long a called-in worker waits for work at a time before it looks whether to leave.
constexpr auto kSpareWait = std::chrono::milliseconds(5);

// How long a worker whose loop has run out of work polls the reactor before it blocks in it.
// Waking a thread that sleeps on an idle processor costs the kernel (and, on a virtual machine,
// the hypervisor) a few tens of microseconds; work that comes sooner than that is cheaper to
// wait for awake. Each worker keeps its own window, from kPollLeast to kPollMost (next_poll_window).
// Bounded, so an idle runtime sleeps: it polls once after each burst of work.
thread_local std::chrono::nanoseconds t_poll_window = detail::kPollLeast;

// A wait of the loop (or of anything else a worker thread calls from the loop) counts as the
// worker waiting for work.
struct CountedWait {
  explicit CountedWait(detail::WorkerPool* p) : pool(p) {
    if (pool != nullptr) pool->begin_wait();
  }
  ~CountedWait() {
    if (pool == nullptr) return;
    int saved = errno;
    pool->end_wait();
    errno = saved;
  }
  CountedWait(const CountedWait&) = delete;
  CountedWait& operator=(const CountedWait&) = delete;
  detail::WorkerPool* pool;
};
}  // namespace

}  // namespace base

// The calls the io_context waits in, wrapped at link time (common/base/CMakeLists.txt): on a
// worker in its loop they mark the worker as waiting; anywhere else they are the plain calls.
extern "C" {
int __real_epoll_wait(int epfd, struct epoll_event* events, int maxevents, int timeout);
int __real_pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex);
int __real_pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* abstime);

int __wrap_epoll_wait(int epfd, struct epoll_event* events, int maxevents, int timeout) {
  // A poll that does not block is work, not a wait.
  if (timeout == 0 || base::t_in_loop == nullptr) return __real_epoll_wait(epfd, events, maxevents, timeout);
  base::CountedWait wait(base::t_in_loop);
  // A worker that has just run out of work polls a little before it blocks: what arrives in
  // that window (the next frame of a conversation, the answer to what a handler just sent) is
  // taken at once, without the kernel's wake-up of a sleeping thread on an idle processor.
  //
  // Between polls it yields its processor. The kernel often queues a thread that a handler has
  // just woken (the main thread, given what the handler sent it) on the waker's processor, and
  // does not preempt a running thread for it: a worker polling without a yield kept it waiting
  // for the whole window. Time spent away counts against the window.
  const auto window = base::t_poll_window;
  auto polling = window;
  if (timeout > 0) polling = std::min<std::chrono::nanoseconds>(polling, std::chrono::milliseconds(timeout));
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + polling;
  for (;;) {
    int n = __real_epoll_wait(epfd, events, maxevents, 0);
    if (n != 0) return n;
    if (std::chrono::steady_clock::now() >= until) break;
    sched_yield();
  }
  int n = __real_epoll_wait(epfd, events, maxevents, timeout);
  if (n > 0) base::t_poll_window = base::detail::next_poll_window(window, std::chrono::steady_clock::now() - start);
  return n;
}

int __wrap_pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  base::CountedWait wait(base::t_in_loop);
  return __real_pthread_cond_wait(cond, mutex);
}

int __wrap_pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* abstime) {
  base::CountedWait wait(base::t_in_loop);
  return __real_pthread_cond_timedwait(cond, mutex, abstime);
}
}

namespace base {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(std::max<std::size_t>(1, max_threads)), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::post(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  if (halted_) {
    jobs_.push_back(std::move(job));
    return;
  }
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
    try {
      std::thread t([this] { worker(); });
      t.detach();
    } catch (const std::system_error& e) {
      // The system has no thread to give (a process or cgroup limit): the threads there are
      // take the job in turn; with none, the caller runs it rather than lose it.
      --threads_;
      KIV_WARN({{"error", std::string(e.what())}}, "cannot start a blocking-pool thread");
      if (threads_ == 0) {
        auto alone = std::move(jobs_.back());
        jobs_.pop_back();
        lock.unlock();
        alone();
      }
    }
  }
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (jobs_.empty() && !stopping_ && !halted_) {
      ++idle_;
      bool woke = cv_.wait_for(lock, keep_alive_, [this] { return !jobs_.empty() || stopping_ || halted_; });
      --idle_;
      if (!woke) {
        // Nothing to do for a while: this thread leaves.
        --threads_;
        idle_cv_.notify_all();
        return;
      }
    }
    if (halted_ || (jobs_.empty() && stopping_)) {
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

bool BlockingPool::halt(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  halted_ = true;
  cv_.notify_all();
  return idle_cv_.wait_for(lock, wait, [this] { return threads_ == 0; });
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

Runtime::Runtime(std::size_t workers) : guard_(boost::asio::make_work_guard(io_)) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  pool_ = std::make_unique<detail::WorkerPool>(workers);
  // Without the first worker there is no runtime: that failure goes to the caller, with no
  // thread started yet. Spares the system will not start (a process or cgroup limit on
  // threads) are done without; the runtime is slower, not broken.
  auto fewer = [&](const std::system_error& e) {
    KIV_WARN({{"started", workers_.size()}, {"asked", workers}, {"error", std::string(e.what())}},
             "the runtime runs on fewer worker threads than asked for");
  };
  workers_.reserve(workers);
  workers_.emplace_back([this] {
    run_primary();
    pool_->thread_ended();
  });
  try {
    for (std::size_t i = 1; i < workers; ++i) {
      workers_.emplace_back([this] {
        run_spare();
        pool_->thread_ended();
      });
    }
  } catch (const std::system_error& e) {
    fewer(e);
  }
  // Set before the supervisor, its only reader, starts.
  pool_->capacity = workers_.size();
  if (workers_.size() > 1) {
    try {
      supervisor_ = std::thread([this] {
        supervise();
        pool_->thread_ended();
      });
    } catch (const std::system_error& e) {
      fewer(e);
      // Spares without a supervisor are never called in.
      pool_->capacity = 1;
    }
  }
}

Runtime::~Runtime() { shutdown(); }

namespace {
std::atomic<Runtime*> g_global{nullptr};
}  // namespace

Runtime& Runtime::global() {
  // Leaked on purpose: detached tasks may still run while static objects are destroyed (unless
  // the program stops it first: stop_global_for_exit).
  static Runtime* rt = [] {
    auto* made = new Runtime();
    g_global.store(made);
    return made;
  }();
  return *rt;
}

void Runtime::stop_global_for_exit(std::chrono::milliseconds wait) {
  if (Runtime* rt = g_global.load()) rt->stop_for_exit(wait);
}

bool Runtime::on_worker_thread() const { return t_worker_of == this; }

std::size_t Runtime::active_workers() const { return pool_->active.load(); }

// The first worker runs the loop from start to shutdown.
void Runtime::run_primary() {
  t_worker_of = this;
  pool_->enter_loop();
  t_in_loop = pool_.get();
  for (;;) {
    try {
      io_.run();
      break;
    } catch (...) {
      detail::log_task_failure("runtime handler", std::current_exception());
    }
  }
  t_in_loop = nullptr;
  pool_->active.fetch_sub(1);
}

// The others rest until the supervisor calls them in, and go back to their rest once the loop
// has room again.
void Runtime::run_spare() {
  t_worker_of = this;
  auto& pool = *pool_;
  for (;;) {
    {
      std::unique_lock lock(pool.mutex);
      pool.spare_cv.wait(lock, [&] { return pool.stopping || pool.called > 0; });
      if (pool.stopping) return;
      --pool.called;
      pool.active.fetch_add(1);
    }
    t_in_loop = &pool;
    for (;;) {
      try {
        io_.run_one_for(kSpareWait);
      } catch (...) {
        detail::log_task_failure("runtime handler", std::current_exception());
      }
      if (io_.stopped()) break;
      auto since_saturated = detail::WorkerPool::now_ns() - pool.last_saturated.load();
      if (since_saturated >= std::chrono::nanoseconds(kSpareLinger).count() && pool.waiting() > 0) break;
    }
    t_in_loop = nullptr;
    pool.active.fetch_sub(1);
    if (io_.stopped()) return;
    // What the last handler queued as its continuation went onto the loop's queue without a
    // wake, for this thread to take next: wake one of the workers that stay to take it instead.
    boost::asio::post(io_, [] {});
  }
}

void Runtime::supervise() {
  auto& pool = *pool_;
  std::unique_lock lock(pool.mutex);
  std::uint64_t last = pool.waits.load();
  int idle_ticks = 0;
  auto next = std::chrono::steady_clock::now();
  while (!pool.stopping) {
    if (idle_ticks >= kIdleTicksBeforeSleep) {
      // Nothing has happened for a while: sleep until a worker stops waiting. Announced before
      // the last look, so a wait that ends meanwhile either is seen here or sees the flag.
      pool.supervisor_asleep.store(true);
      auto now_waits = pool.waits.load();
      if (now_waits == last && (now_waits & detail::WorkerPool::kWaitingMask) == pool.active.load()) {
        pool.supervisor_cv.wait(lock, [&] { return pool.stopping || !pool.supervisor_asleep.load(); });
      }
      pool.supervisor_asleep.store(false);
      idle_ticks = 0;
      last = pool.waits.load();
      next = std::chrono::steady_clock::now();
      continue;
    }
    next += kSupervisorTick;
    if (pool.supervisor_cv.wait_until(lock, next, [&] { return pool.stopping; })) break;
    auto now = std::chrono::steady_clock::now();
    if (now > next + kSupervisorTick) next = now;  // fell behind (a stopped or busy machine)

    auto waits = pool.waits.load();
    auto waiting = waits & detail::WorkerPool::kWaitingMask;
    auto active = pool.active.load();
    if (waits == last && waiting == 0 && active > 0) {
      // Every worker in the loop has been busy since the last look. That alone calls nobody
      // in: a worker that runs one short handler after another (a connection's driver running
      // its streams) keeps up, and a second worker would only take its tasks, their locks and
      // their caches away from it. The loop is held once a handler queued behind the work has
      // waited a look: a handler keeps its worker, or more is queued than the workers get
      // through in that time. Then another is called in.
      const auto now_ns = detail::WorkerPool::now_ns();
      const auto queued = pool.probe_queued.load();
      if (queued == 0) {
        pool.probe_queued.store(now_ns);
        // Not under the pool's mutex: the loop's own lock is taken inside the post, and a
        // worker leaving a wait holds that one when it takes the pool's (end_wait).
        lock.unlock();
        boost::asio::post(io_, [&pool] { pool.probe_queued.store(0); });
        lock.lock();
      } else if (now_ns - queued >= std::chrono::nanoseconds(kSupervisorTick).count()) {
        pool.last_saturated.store(now_ns);
        if (pool.called == 0 && active < pool.capacity) {
          ++pool.called;
          pool.spare_cv.notify_one();
        }
      }
    }
    idle_ticks = (waits == last && waiting == active) ? idle_ticks + 1 : 0;
    last = waits;
  }
}

void Runtime::stop_for_exit(std::chrono::milliseconds wait) {
  std::call_once(shutdown_once_, [this, wait] {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const std::size_t threads = workers_.size() + (supervisor_.joinable() ? 1 : 0);
    {
      std::lock_guard lock(pool_->mutex);
      pool_->stopping = true;
    }
    pool_->spare_cv.notify_all();
    pool_->supervisor_cv.notify_all();
    // Not under the pool's mutex, which a worker takes while it holds the loop's (end_wait).
    io_.stop();
    bool all_ended = false;
    {
      // A worker held inside a handler (one that waits for this very thread, say) is left to it
      // rather than waited for without end.
      std::unique_lock lock(pool_->mutex);
      all_ended = pool_->ended_cv.wait_until(lock, deadline, [&] { return pool_->threads_ended == threads; });
    }
    if (all_ended) {
      if (supervisor_.joinable()) supervisor_.join();
      for (auto& t : workers_) t.join();
    } else {
      KIV_WARN({{"waited_ms", wait.count()}}, "runtime workers still run handlers as the process exits");
    }
    const auto left = std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
    if (!blocking_.halt(std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
      KIV_WARN({{"waited_ms", wait.count()}}, "blocking jobs still run as the process exits");
    }
  });
}

void Runtime::shutdown() {
  std::call_once(shutdown_once_, [this] {
    {
      std::lock_guard lock(pool_->mutex);
      pool_->stopping = true;
    }
    pool_->spare_cv.notify_all();
    pool_->supervisor_cv.notify_all();
    guard_.reset();
    io_.stop();
    if (supervisor_.joinable()) supervisor_.join();
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
    blocking_.shutdown();
  });
}

namespace detail {
// What ended a wait soon after the window closed (a peer on this machine answering what the
// worker just sent, which takes it longer than the window to wake and answer) widens the window
// so that the next answer is taken polling; a wait longer than kPollMost (a peer across the
// network, or nothing to do) narrows it again, so a worker that mostly waits long polls briefly.
std::chrono::nanoseconds next_poll_window(std::chrono::nanoseconds window, std::chrono::nanoseconds waited) {
  if (waited <= kPollMost) return std::clamp(std::max(window, waited + waited / 4), kPollLeast, kPollMost);
  return std::max(kPollLeast, window / 2);
}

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
