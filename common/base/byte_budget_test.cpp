/*
 * Drives a budget from the test thread and from spawned tasks, checking arrival order,
 * cancellation and a change of capacity. The tasks hold the budget by reference, so each test
 * waits for them to give their bytes back before the budget goes out of scope. Progress is seen
 * through waiters(), in_use(), a channel or atomics.
 */
#include "base/byte_budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "test_support/wait.hpp"

namespace {

using base::awaitable;

TEST(ByteBudget, AmountsOfAnySizeInArrivalOrder) {
  base::ByteBudget budget(100);
  auto sixty = budget.try_acquire(60);
  ASSERT_TRUE(sixty.has_value());
  // 60 + 41 is 101, one byte over.
  EXPECT_FALSE(budget.try_acquire(41));
  auto [tx, rx] = base::mpsc::unbounded<std::size_t>();
  std::vector<std::size_t> wanted = {50, 10, 200};
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    base::spawn([](base::ByteBudget& b, base::mpsc::Sender<std::size_t> tx, std::size_t n) -> awaitable<void> {
      auto held = co_await b.acquire(n);
      EXPECT_TRUE(tx.send(held.bytes()));
      co_await base::sleep(std::chrono::milliseconds(20));
    }(budget, tx, wanted[i]));
    // Each task must be queued before the next is spawned, or the arrival order would be left to
    // the scheduler.
    ASSERT_TRUE(test_support::wait_until([&] { return budget.waiters() == i + 1; }));
  }
  // 10 would fit now, but 50 waits before it.
  EXPECT_FALSE(budget.try_acquire(10));
  EXPECT_EQ(budget.waiters(), 3u);
  // Frees 60 bytes, which 50 and 10 fill again; 200 stays queued because the budget is neither
  // empty nor wide enough.
  sixty.reset();
  // Both fit now and are granted together; their tasks may report in either order.
  std::vector<std::size_t> granted = {*rx.blocking_recv(), *rx.blocking_recv()};
  std::sort(granted.begin(), granted.end());
  EXPECT_EQ(granted, (std::vector<std::size_t>{10, 50}));
  // More than the whole budget goes alone, once the others have given theirs back.
  EXPECT_EQ(*rx.blocking_recv(), 200u);
  ASSERT_TRUE(test_support::wait_until([&] { return budget.in_use() == 0; }));
  // The lone 200 was charged in full, so the peak passes the capacity of 100.
  EXPECT_EQ(budget.peak(), 200u);
  budget.reset_peak();
  EXPECT_EQ(budget.peak(), 0u);
}

TEST(ByteBudget, CancelledAcquiresNeitherLeakNorOverrun) {
  base::ByteBudget budget(100);
  std::atomic<std::size_t> inside{0};
  std::atomic<std::size_t> most{0};
  std::atomic<int> done{0};
  auto [tx, rx] = base::mpsc::unbounded<int>();
  for (int w = 0; w < 6; ++w) {
    base::spawn([](base::ByteBudget& b, std::atomic<std::size_t>& inside, std::atomic<std::size_t>& most,
                   std::atomic<int>& done, int w, base::mpsc::Sender<int> tx) -> awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        // Amounts run from 20 to 79, for example 46 for w = 5, i = 3. None exceeds the capacity,
        // so the rule for oversized amounts never applies and 100 is a true ceiling.
        std::size_t n = 20 + static_cast<std::size_t>((w * 13 + i * 7) % 60);
        // Limits of 0 to 39 microseconds let the timeout land before, during or after the grant.
        auto held = co_await base::timeout(std::chrono::microseconds((w * 7 + i) % 40), b.acquire(n));
        if (held) {
          std::size_t now = inside += n;
          std::size_t seen = most.load();
          // A failed exchange reloads seen, so the loop ends once most is at least now.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          if (i % 3 == 0) co_await base::sleep(std::chrono::microseconds(20));
          // Subtracted before held gives its bytes back, so inside never counts bytes the budget
          // has already handed to another task.
          inside -= n;
        }
        ++done;
      }
      EXPECT_TRUE(tx.send(w));
    }(budget, inside, most, done, w, tx));
  }
  { auto gone = std::move(tx); }
  // Ends when the last sender is gone; the test's own was dropped just above, leaving those of the
  // tasks.
  while (rx.blocking_recv()) {
  }
  EXPECT_EQ(done.load(), 6 * 200);
  EXPECT_LE(most.load(), 100u);
  EXPECT_LE(budget.peak(), 100u);
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(budget.waiters(), 0u);
}

TEST(ByteBudget, AWiderCapacityLetsWaitersIn) {
  base::ByteBudget budget(10);
  auto all = budget.try_acquire(10);
  std::atomic<bool> in{false};
  base::spawn([](base::ByteBudget& b, std::atomic<bool>& in) -> awaitable<void> {
    auto held = co_await b.acquire(5);
    in = true;
  }(budget, in));
  ASSERT_TRUE(test_support::wait_until([&] { return budget.waiters() == 1; }));
  // 10 held and 5 wanted fit 15 exactly, so the waiter gets in while all still holds its bytes.
  budget.set_capacity(15);
  EXPECT_TRUE(test_support::wait_until([&] { return in.load(); }));
  all.reset();
  EXPECT_TRUE(test_support::wait_until([&] { return budget.in_use() == 0; }));
}

}  // namespace
