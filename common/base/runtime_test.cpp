#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/defer.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/time.hpp"
#include "test_support/child.hpp"
#include "test_support/wait.hpp"

namespace {

base::awaitable<int> answer() { co_return 42; }

TEST(Runtime, BlockOnReturnsValue) { EXPECT_EQ(base::block_on(answer()), 42); }

TEST(Runtime, SpawnBlockingRunsOffTheWorkersAndResumesOnThem) {
  auto task = []() -> base::awaitable<bool> {
    bool inside_on_worker = co_await base::spawn_blocking(
        [] { return base::Runtime::global().on_worker_thread(); });
    bool resumed_on_worker = base::Runtime::global().on_worker_thread();
    co_return !inside_on_worker && resumed_on_worker;
  };
  EXPECT_TRUE(base::block_on(task()));
}

TEST(Runtime, SpawnBlockingPropagatesExceptions) {
  auto task = []() -> base::awaitable<void> {
    co_await base::spawn_blocking([] { throw std::runtime_error("boom"); });
  };
  EXPECT_THROW(base::block_on(task()), std::runtime_error);
}

TEST(Runtime, LongBlockingJobsDoNotStarveOthers) {
  // 16 jobs that each wait for the last one to run: only an elastic pool completes this.
  // Posted back to back, so notified-but-not-yet-awake idle threads are not counted twice.
  struct Shared {
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
  };
  auto shared = std::make_shared<Shared>();  // outlives the test if a job is late
  for (int i = 0; i < 16; ++i) {
    base::Runtime::global().blocking().post([shared] {
      ++shared->started;
      while (!shared->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  EXPECT_TRUE(test_support::wait_until([&] { return shared->started == 16; }));
  shared->release = true;
}

TEST(Runtime, FailedDetachedTaskIsLogged) {
  base::log::ScopedCapture capture;
  base::spawn([]() -> base::awaitable<void> {
    throw std::runtime_error("detached failure");
    co_return;
  }(), "failing-task");
  EXPECT_TRUE(test_support::wait_until([&] { return capture.contains("detached failure"); }));
  auto records = capture.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().field("task"), "failing-task");
}

// A handler that keeps its worker busy must leave the rest of the runtime running: a task it
// spawned just before, the I/O of another task and a timer each get another worker. The busy
// handler is itself woken by I/O (the worker that polled runs it) and spins until the other
// work has run, so a scheduler that leaves the reactor or the spawned task behind it never ends
// the spin; the test then gives up after its deadline rather than hang.
enum class Other { SpawnedTask, OtherTasksIo, Timer };
// Busy computing, or blocked inside the handler (a lock, a slow call) without computing.
enum class Busy { Spinning, Blocked };

struct BusyCase {
  Busy how = Busy::Spinning;
  std::atomic<bool> other_ran{false};
  std::atomic<bool> give_up{false};
  std::atomic<bool> busy{false};
};

base::awaitable<void> mark(std::shared_ptr<BusyCase> c) {
  c->other_ran = true;
  co_return;
}

base::awaitable<void> busy_on_byte(boost::asio::local::stream_protocol::socket& s, std::shared_ptr<BusyCase> c,
                                   Other other) {
  char byte = 0;
  auto buf = boost::asio::buffer(&byte, 1);
  co_await s.async_read_some(buf, boost::asio::use_awaitable);
  if (other == Other::SpawnedTask) {
    auto ex = co_await boost::asio::this_coro::executor;
    base::spawn_on(ex, mark(c));
  }
  c->busy = true;
  while (!c->other_ran && !c->give_up) {
    if (c->how == Busy::Blocked) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

base::awaitable<void> mark_on_byte(boost::asio::local::stream_protocol::socket& s, std::shared_ptr<BusyCase> c) {
  char byte = 0;
  auto buf = boost::asio::buffer(&byte, 1);
  co_await s.async_read_some(buf, boost::asio::use_awaitable);
  c->other_ran = true;
}

base::awaitable<void> mark_after(std::chrono::milliseconds d, std::shared_ptr<BusyCase> c) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(ex, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
  c->other_ran = true;
}

// However a case ends (a failed assertion included): releases the busy handler, stops the
// runtime's workers (so no handler runs once the case's locals go) and closes the test's ends.
struct BusyCaseEnd {
  base::Runtime& rt;
  std::shared_ptr<BusyCase> c;
  int fds[2] = {-1, -1};
  ~BusyCaseEnd() {
    c->give_up = true;
    rt.shutdown();
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
};

TEST(Runtime, ABusyHandlerLeavesTheOtherWorkersToOtherWork) {
  using boost::asio::local::stream_protocol;
  for (Busy how : {Busy::Spinning, Busy::Blocked})
  for (Other other : {Other::SpawnedTask, Other::OtherTasksIo, Other::Timer}) {
    SCOPED_TRACE(testing::Message() << "busy " << static_cast<int>(how) << ", other " << static_cast<int>(other));
    base::Runtime rt(2);  // the fewest workers a runtime has
    auto c = std::make_shared<BusyCase>();
    c->how = how;
    int trigger[2];
    int io[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, trigger), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, io), 0);
    std::atomic<int> ended{0};
    stream_protocol::socket trigger_end(rt.get_executor(), stream_protocol(), trigger[1]);
    stream_protocol::socket io_end(rt.get_executor(), stream_protocol(), io[1]);
    BusyCaseEnd end{rt, c, {trigger[0], io[0]}};
    auto count_end = [&](std::exception_ptr) { ++ended; };
    boost::asio::co_spawn(rt.get_executor(), busy_on_byte(trigger_end, c, other), count_end);
    if (other == Other::OtherTasksIo) boost::asio::co_spawn(rt.get_executor(), mark_on_byte(io_end, c), count_end);
    if (other == Other::Timer) {
      boost::asio::co_spawn(rt.get_executor(), mark_after(std::chrono::milliseconds(20), c), count_end);
    }
    // Usually both tasks wait on the reactor by now, so the busy handler is run by the worker
    // that polled; the test holds either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    char byte = 'x';
    ASSERT_EQ(write(trigger[0], &byte, 1), 1);
    ASSERT_TRUE(test_support::wait_until([&] { return c->busy.load(); }));
    if (other == Other::OtherTasksIo) {
      ASSERT_EQ(write(io[0], &byte, 1), 1);
    }
    EXPECT_TRUE(test_support::wait_until([&] { return c->other_ran.load(); }));

    c->give_up = true;
    int tasks = other == Other::SpawnedTask ? 1 : 2;
    EXPECT_TRUE(test_support::wait_until([&] { return ended == tasks; }));
  }
}

// The end of a process: a task that would run on (a loop on a timer, as a detached task that
// sends telemetry does) stops with the workers, and nothing queued runs after the stop; a
// blocking job already running is waited for, one queued or posted after the stop never starts.
struct ExitCase {
  std::atomic<int> ticks{0};
  std::atomic<bool> job_started{false}, release{false}, job_done{false}, late_ran{false};
};

base::awaitable<void> tick_on(std::shared_ptr<ExitCase> c) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
    ++c->ticks;
  }
}

TEST(Runtime, StopForExitEndsTheWorkersAndStartsNoMoreWork) {
  auto c = std::make_shared<ExitCase>();
  base::Runtime rt(2);
  boost::asio::co_spawn(rt.get_executor(), tick_on(c), boost::asio::detached);
  ASSERT_TRUE(test_support::wait_until([&] { return c->ticks > 3; }));
  rt.blocking().post([c] {
    c->job_started = true;
    while (!c->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c->job_done = true;
  });
  ASSERT_TRUE(test_support::wait_until([&] { return c->job_started.load(); }));
  std::thread releaser([c] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c->release = true;
  });
  rt.stop_for_exit(std::chrono::seconds(10));
  releaser.join();
  EXPECT_TRUE(c->job_done);
  EXPECT_EQ(rt.active_workers(), 0u);
  EXPECT_EQ(rt.blocking().thread_count(), 0u);

  const int ticks = c->ticks;
  boost::asio::post(rt.io(), [c] { c->late_ran = true; });
  rt.blocking().post([c] { c->late_ran = true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c->ticks, ticks);
  EXPECT_FALSE(c->late_ran);
}

// A job that does not end within the wait is left running: the stop returns.
TEST(Runtime, StopForExitWaitsForABlockingJobOnlySoLong) {
  auto c = std::make_shared<ExitCase>();
  base::Runtime rt(2);
  rt.blocking().post([c] {
    c->job_started = true;
    while (!c->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c->job_done = true;
  });
  ASSERT_TRUE(test_support::wait_until([&] { return c->job_started.load(); }));
  const auto start = std::chrono::steady_clock::now();
  rt.stop_for_exit(std::chrono::milliseconds(100));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(c->job_done);
  // Let it end before the runtime goes.
  c->release = true;
  EXPECT_TRUE(test_support::wait_until([&] { return rt.blocking().thread_count() == 0; }));
  EXPECT_TRUE(c->job_done);
}

// Short handlers that keep the one worker busy without ever holding it stay with that worker:
// four chains of them (each step queues the next, and now and then waits a moment on a timer,
// as a conversation waits for its peer) run for a while, and most steps run on the worker that
// ran the first. A worker called in takes a share of them, and their data with it: three in
// four steps once all four workers are in. A loaded machine stops the worker now and then,
// and calling in another is right then, so a run may see some steps elsewhere, and the case
// takes the best of three runs.
struct Chains {
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::atomic<long> steps{0};
  std::atomic<long> elsewhere{0};
  std::atomic<std::thread::id> first{};
};

base::awaitable<void> short_steps(std::shared_ptr<Chains> c) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer pause(ex);
  for (long i = 1; !c->stop; ++i) {
    auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
    while (std::chrono::steady_clock::now() < spin_until) {
    }
    std::thread::id none{};
    c->first.compare_exchange_strong(none, std::this_thread::get_id());
    ++c->steps;
    if (c->first.load() != std::this_thread::get_id()) ++c->elsewhere;
    if (i % 200 == 0) {
      pause.expires_after(std::chrono::microseconds(100));
      co_await pause.async_wait(boost::asio::use_awaitable);
    } else {
      co_await boost::asio::post(ex, boost::asio::use_awaitable);
    }
  }
  --c->running;
}

TEST(Runtime, ShortHandlersKeepTheirWorker) {
  // Workers called in take about two in three of the steps or more on a quiet machine.
  constexpr double kBound = 0.6;
  double best = 1;
  std::string seen;
  for (int run = 0; run < 3 && best >= kBound; ++run) {
    base::Runtime rt(4);
    auto c = std::make_shared<Chains>();
    c->running = 4;
    for (int i = 0; i < 4; ++i) boost::asio::co_spawn(rt.get_executor(), short_steps(c), boost::asio::detached);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c->stop = true;
    ASSERT_TRUE(test_support::wait_until([&] { return c->running == 0; }));
    rt.shutdown();
    ASSERT_GT(c->steps.load(), 0);
    best = std::min(best, static_cast<double>(c->elsewhere.load()) / static_cast<double>(c->steps.load()));
    seen += " " + std::to_string(c->elsewhere.load()) + "/" + std::to_string(c->steps.load());
  }
  EXPECT_LT(best, kBound) << "steps run on another worker:" << seen;
}

// One worker runs the loop while it has room; a second is called in while the first is held
// and leaves once the first has room again. What the second queued last as it left (a
// continuation, which goes onto the queue without a wake) must still run at once: here a
// chain of continuations that the second worker carries when it leaves.
struct Chain {
  std::chrono::steady_clock::time_point until;
  std::atomic<int> steps{0};
  std::atomic<bool> done{false};
};

void chain_step(boost::asio::io_context& io, std::shared_ptr<Chain> c) {
  ++c->steps;
  if (std::chrono::steady_clock::now() >= c->until) {
    c->done = true;
    return;
  }
  boost::asio::defer(io, [&io, c] { chain_step(io, c); });
}

TEST(Runtime, AWorkerCalledInWhileTheLoopIsHeldLeavesAgainAndStrandsNothing) {
  base::Runtime rt(2);
  ASSERT_TRUE(test_support::wait_until([&] { return rt.active_workers() == 1; }));
  std::atomic<bool> release{false};
  boost::asio::post(rt.io(), [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  ASSERT_TRUE(test_support::wait_until([&] { return rt.active_workers() == 2; }));

  // Started while the first worker is held, so the called-in one carries it; it runs on well
  // past the time that worker lingers once the first is free again.
  auto chain = std::make_shared<Chain>();
  chain->until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  boost::asio::post(rt.io(), [&io = rt.io(), chain] { chain_step(io, chain); });
  ASSERT_TRUE(test_support::wait_until([&] { return chain->steps > 0; }));
  release = true;

  EXPECT_TRUE(test_support::wait_until([&] { return chain->done.load(); }, std::chrono::seconds(20)))
      << chain->steps << " steps";
  EXPECT_TRUE(test_support::wait_until([&] { return rt.active_workers() == 1; }));
  rt.shutdown();
}

// A worker that runs out of work polls the reactor for a moment before it blocks in it; it must
// block then, and not keep its processor busy while the runtime has nothing to do.
std::chrono::nanoseconds thread_cpu_time(clockid_t clock) {
  timespec ts{};
  EXPECT_EQ(clock_gettime(clock, &ts), 0);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Takes `n` bytes one by one; the thread that took the last is the one the test watches.
base::awaitable<void> take_bytes(boost::asio::local::stream_protocol::socket& s, int n, std::atomic<int>& taken,
                                 clockid_t& clock) {
  for (int i = 0; i < n; ++i) {
    char byte = 0;
    co_await s.async_read_some(boost::asio::buffer(&byte, 1), boost::asio::use_awaitable);
    if (i == n - 1) {
      EXPECT_EQ(pthread_getcpuclockid(pthread_self(), &clock), 0);
    }
    ++taken;
  }
}

// The poll window widens towards what a short wait took (with a quarter to spare), never past
// its bound, and halves after a long wait, never below its floor.
TEST(Runtime, ThePollWindowFollowsHowSoonWaitsEnd) {
  using namespace std::chrono_literals;
  using base::detail::kPollLeast;
  using base::detail::kPollMost;
  struct Case {
    std::chrono::nanoseconds window, waited, next;
  } cases[] = {
      {kPollLeast, 60us, 75us},          // just after the window: widened to take the next one
      {kPollLeast, 10us, kPollLeast},    // sooner than the window: never narrower than its floor
      {150us, 100us, 150us},             // within a wider window: kept
      {kPollLeast, 190us, kPollMost},    // up to the bound
      {kPollMost, kPollMost, kPollMost},
      {kPollMost, 201us, 100us},         // a long wait halves it
      {80us, 5ms, kPollLeast},           // down to the floor
      {kPollLeast, 1s, kPollLeast},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::detail::next_poll_window(c.window, c.waited), c.next)
        << c.window.count() << " ns window, " << c.waited.count() << " ns wait";
  }
}

TEST(Runtime, AnIdleWorkerSleepsAfterItsLastWork) {
  using boost::asio::local::stream_protocol;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  base::Runtime rt(2);
  stream_protocol::socket end(rt.get_executor(), stream_protocol(), fds[1]);
  std::atomic<int> taken{0};
  clockid_t clock{};
  struct Stop {
    base::Runtime& rt;
    int fd;
    ~Stop() {
      rt.shutdown();
      close(fd);
    }
  } stop{rt, fds[0]};

  // Bytes a pause about as long as the poll apart: the worker polls between them and sometimes
  // blocks, then nothing more comes.
  constexpr int kBytes = 20;
  boost::asio::co_spawn(rt.get_executor(), take_bytes(end, kBytes, taken, clock), boost::asio::detached);
  for (int i = 0; i < kBytes; ++i) {
    char byte = 'x';
    ASSERT_EQ(write(fds[0], &byte, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  ASSERT_TRUE(test_support::wait_until([&] { return taken == kBytes; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto before = thread_cpu_time(clock);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto used = thread_cpu_time(clock) - before;
  EXPECT_LT(used, std::chrono::milliseconds(40)) << "the idle worker used " << used.count() << " ns of its processor";
}

// The state letter of a process from /proc (R, S, Z, …), 0 once there is no such process.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  auto paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ? 0 : line[paren + 2];
}

// A process that may start no more threads (a loaded host's process limit, a cgroup's
// pids.max): a runtime starts on the workers it gets, a blocking job no thread can take runs on
// the caller, and a child process left to be reaped is dropped without ending the process.
// The child's half runs in a pids cgroup whose limit it sets to its own count plus two.
TEST(Runtime, WithoutThreadsToStartNothingIsLostAndNothingEnds) {
  if (test_support::in_child()) {
    const std::filesystem::path cgroup = std::getenv("KIV_TEST_PIDS_CGROUP");
    auto sleeper = base::process::Command("/bin/sleep").args({"30"}).spawn();
    ASSERT_TRUE(sleeper);
    long current = 0;
    std::ifstream(cgroup / "pids.current") >> current;
    ASSERT_GT(current, 0);
    // Room for the first worker (and a sanitizer's own thread), not for all of them.
    std::ofstream(cgroup / "pids.max") << current + 2 << std::flush;
    {
      base::Runtime rt(8);
      auto f = boost::asio::co_spawn(rt.get_executor(), answer(), boost::asio::use_future);
      EXPECT_EQ(f.get(), 42);
      std::atomic<bool> ran{false};
      rt.blocking().post([&] { ran = true; });
      EXPECT_TRUE(test_support::wait_until([&] { return ran.load(); }));
      // Ended before it is dropped, so either way of reaping it (the background task, or at
      // once when there is no thread for one) leaves nothing for init to reap.
      const pid_t pid = sleeper->pid();
      (void)sleeper->kill();
      EXPECT_TRUE(test_support::wait_until([&] { return process_state(pid) == 'Z'; }));
      { auto dropped = std::move(*sleeper); }
      EXPECT_TRUE(test_support::wait_until([&] { return process_state(pid) == 0; }));
    }
    test_support::child_report("ended", "no");
    return;
  }
  const std::filesystem::path root = "/sys/fs/cgroup/pids";
  const std::filesystem::path cgroup = root / ("kiv-test-" + std::to_string(::getpid()));
  std::error_code ec;
  if (!std::filesystem::create_directory(cgroup, ec) || ec) {
    GTEST_SKIP() << "no pids cgroup can be made here to limit a process's threads";
  }
  auto r = test_support::run_current_test_in_child_wrapped(
      {"/bin/sh", "-c", "echo $$ > \"$0/cgroup.procs\" && exec \"$@\"", cgroup.string()},
      {{"KIV_TEST_PIDS_CGROUP", cgroup.string()}});
  // The cgroup goes once its last process (the sleeper, reaped by init) has left it.
  EXPECT_TRUE(test_support::wait_until([&] { return std::filesystem::remove(cgroup, ec); }));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["ended"], "no") << r.output;
}

TEST(SpawnBlockingAbandonable, ReturnsTheValueOrTheException) {
  EXPECT_EQ(base::block_on(base::spawn_blocking_abandonable([] { return 7; })), 7);
  auto throws = []() -> base::awaitable<void> {
    auto job = [] { throw std::runtime_error("boom"); };
    co_await base::spawn_blocking_abandonable(std::move(job));
  };
  EXPECT_THROW(base::block_on(throws()), std::runtime_error);
}

TEST(SpawnBlockingAbandonable, ATimeoutLeavesAHangingJobBehind) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto hanging = [release, finished] {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished->store(true);
    return 1;
  };
  auto start = std::chrono::steady_clock::now();
  auto r = base::block_on(base::timeout(std::chrono::milliseconds(100), base::spawn_blocking_abandonable(hanging)));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.has_value());
  EXPECT_GE(elapsed, std::chrono::milliseconds(100));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_FALSE(finished->load());

  // The job still runs to its end; its result goes nowhere.
  release->store(true);
  EXPECT_TRUE(test_support::wait_until([&] { return finished->load(); }));
}

TEST(SpawnBlockingAbandonable, AJobThatFinishesFirstWins) {
  auto r = base::block_on(base::timeout(std::chrono::seconds(10), base::spawn_blocking_abandonable([] { return 3; })));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 3);
}

}  // namespace
