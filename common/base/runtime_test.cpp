#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "base/log.hpp"
#include "base/time.hpp"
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
