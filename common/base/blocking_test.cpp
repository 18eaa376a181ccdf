/*
 * Runs abandonable blocking jobs through block_on and checks how the wait can end: with the job's
 * value or exception, at a timeout while the job hangs, or with a job that beats its timeout.
 */
#include "base/blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "base/time.hpp"
#include "test_support/wait.hpp"

namespace {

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
  // Captured by value, since the job goes on reading and writing both flags after block_on below
  // has returned.
  auto hanging = [release, finished] {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished->store(true);
    return 1;
  };
  auto start = std::chrono::steady_clock::now();
  // The job cannot end until release is set further down, so a timeout that waited for it would
  // never return here.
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
