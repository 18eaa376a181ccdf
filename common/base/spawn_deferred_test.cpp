#include "base/spawn_deferred.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "base/log.hpp"
#include "test_support/wait.hpp"

namespace {

// Called on a worker, the task starts only once the caller's handler is over: it sees what the
// caller did after handing it on, before the caller's next suspension.
TEST(SpawnDeferred, OnAWorkerTheTaskStartsAfterTheCallersHandler) {
  struct Seen {
    std::atomic<bool> caller_went_on{false};
    std::atomic<int> saw{-1};
  };
  auto seen = std::make_shared<Seen>();  // outlives the test if the task is late
  for (int round = 0; round < 20; ++round) {
    seen->saw = -1;
    seen->caller_went_on = false;
    auto caller = [](std::shared_ptr<Seen> s) -> base::awaitable<void> {
      base::spawn_deferred([](std::shared_ptr<Seen> s) -> base::awaitable<void> {
        s->saw = s->caller_went_on ? 1 : 0;
        co_return;
      }(s), "deferred");
      // Some work of the caller's own after the hand-over, with no suspension in between.
      for (int i = 0; i < 1000; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
      s->caller_went_on = true;
      co_return;
    };
    base::block_on(caller(seen));
    ASSERT_TRUE(test_support::wait_until([&] { return seen->saw != -1; }));
    EXPECT_EQ(seen->saw, 1) << "round " << round;
  }
}

TEST(SpawnDeferred, OffTheWorkersItRunsAndAFailureIsLogged) {
  base::log::ScopedCapture capture;
  ASSERT_FALSE(base::Runtime::global().on_worker_thread());
  base::spawn_deferred([]() -> base::awaitable<void> {
    throw std::runtime_error("deferred failure");
    co_return;
  }(), "deferred-task");
  EXPECT_TRUE(test_support::wait_until([&] { return capture.contains("deferred failure"); }));
  auto records = capture.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().field("task"), "deferred-task");
}

}  // namespace
