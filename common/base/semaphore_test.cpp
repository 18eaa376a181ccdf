/*
 * Runs a counting semaphore through immediate, batched, queued and timed-out acquires, and checks
 * after each stage that the number of available permits adds up. Permits are scoped objects, so a
 * count rises again when one is destroyed, unless it was forgotten first. The queued and timed-out
 * cases spawn tasks that borrow the test's semaphore by reference and report through a channel,
 * which the test reads before its locals go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <vector>

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using base::awaitable;

TEST(Semaphore, PermitsComeBackUnlessForgotten) {
  base::Semaphore s(2);
  {
    auto a = s.try_acquire();
    auto b = s.try_acquire();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(s.try_acquire());
    EXPECT_EQ(s.available_permits(), 0u);
    // Forgetting b removes its permit for good, so when the block ends only a's comes back: 2
    // becomes 1.
    b->forget();
  }
  EXPECT_EQ(s.available_permits(), 1u);
  s.add_permits(3);
  EXPECT_EQ(s.available_permits(), 4u);
  auto p = base::block_on(s.acquire());
  EXPECT_EQ(s.available_permits(), 3u);
}

TEST(Semaphore, SeveralPermitsAtOnceOrNone) {
  base::Semaphore s(12);
  auto ten = s.try_acquire(10);
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(ten->permits(), 10u);
  EXPECT_FALSE(s.try_acquire(5).has_value());  // all or nothing: the two left stay
  EXPECT_EQ(s.available_permits(), 2u);
  ten.reset();
  EXPECT_EQ(s.available_permits(), 12u);
  auto five = s.try_acquire(5);
  five->forget();
  five.reset();
  EXPECT_EQ(s.available_permits(), 7u);
}

TEST(Semaphore, WaitersAreServedInArrivalOrderByAddedPermits) {
  base::Semaphore s(0);
  auto [tx, rx] = base::mpsc::unbounded<int>();
  for (int i = 1; i <= 5; ++i) {
    base::spawn([](base::Semaphore& s, base::mpsc::Sender<int> tx, int i) -> awaitable<void> {
      auto p = co_await s.acquire();
      p.forget();
      EXPECT_TRUE(tx.send(i));
    }(s, tx, i));
    // Each task must be queued before the next is spawned; otherwise the workers could enqueue
    // them in another order.
    ASSERT_TRUE(test_support::wait_until([&] { return s.waiters() == static_cast<std::size_t>(i); }));
  }
  for (int i = 1; i <= 3; ++i) {
    s.add_permits(1);
    EXPECT_EQ(*rx.blocking_recv(), i);
    EXPECT_FALSE(s.try_acquire());  // the waiters come first
  }
  s.add_permits(5);
  // Both waiters are released by one call and may send in either order, hence a set; 5 added minus
  // 2 taken leaves 3.
  std::set<int> rest{*rx.blocking_recv(), *rx.blocking_recv()};
  EXPECT_EQ(rest, (std::set<int>{4, 5}));
  EXPECT_EQ(s.available_permits(), 3u);
  EXPECT_EQ(s.waiters(), 0u);
}

TEST(Semaphore, CancelledAcquiresNeitherLeakNorDoublePermits) {
  base::Semaphore s(2);
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  std::atomic<int> acquired{0};
  std::atomic<int> timed_out{0};
  auto [tx, rx] = base::mpsc::unbounded<int>();
  for (int w = 0; w < 6; ++w) {
    base::spawn([](base::Semaphore& s, std::atomic<int>& inside, std::atomic<int>& max_inside,
                   std::atomic<int>& acquired, std::atomic<int>& timed_out, int w,
                   base::mpsc::Sender<int> tx) -> awaitable<void> {
      for (int i = 0; i < 300; ++i) {
        // Deadlines run from 0 to 39 microseconds around holds of about 20, so some expire close
        // to the moment a permit is granted.
        auto p = co_await base::timeout(std::chrono::microseconds((w * 7 + i) % 40), s.acquire());
        if (!p) {
          ++timed_out;
          continue;
        }
        int now = ++inside;
        int seen = max_inside.load();
        while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
        }
        ++acquired;
        if (i % 3 == 0) co_await base::sleep(std::chrono::microseconds(20));
        // Must come before p is destroyed at the end of the iteration, or the next holder could be
        // counted while this one still is.
        --inside;
      }
      EXPECT_TRUE(tx.send(w));
    }(s, inside, max_inside, acquired, timed_out, w, tx));
  }
  { auto gone = std::move(tx); }
  while (rx.blocking_recv()) {
  }
  EXPECT_EQ(acquired + timed_out, 6 * 300);
  EXPECT_LE(max_inside.load(), 2);
  EXPECT_EQ(s.waiters(), 0u);
  EXPECT_EQ(s.available_permits(), 2u);
}

}  // namespace
