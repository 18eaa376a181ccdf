#include "base/time.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using base::awaitable;

// A ManualClock installed for one test.
struct ManualTime {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  base::ScopedClock scope{clock};
  base::Instant start = clock->now();

  // Waits until `n` coroutines sleep on the clock, then moves it forward.
  void advance_when_sleeping(std::size_t n, base::Duration d) {
    ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == n; }));
    clock->advance(d);
  }
};

TEST(ManualClock, WakesSleepersInDeadlineOrderWhenTheirTimeComes) {
  ManualTime t;
  auto strand = boost::asio::make_strand(base::runtime_executor());
  auto [tx, rx] = base::mpsc::unbounded<int>();
  for (int secs : {3, 1, 2, 5}) {
    base::spawn_on(strand, [](base::mpsc::Sender<int> tx, int secs) -> awaitable<void> {
      co_await base::sleep(std::chrono::seconds(secs));
      EXPECT_TRUE(tx.send(secs));
    }(tx, secs));
  }
  t.advance_when_sleeping(4, 3s);
  std::vector<int> woken;
  for (int i = 0; i < 3; ++i) woken.push_back(*rx.blocking_recv());
  EXPECT_EQ(woken, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(t.clock->sleepers(), 1u);  // the 5 s sleeper still sleeps
  EXPECT_EQ(t.clock->now() - t.start, 3s);
  t.clock->advance(2s);
  EXPECT_EQ(rx.blocking_recv(), 5);
}

TEST(Interval, FirstTickAtOnceThenMissedTicksAreSkippedOnTheGrid) {
  ManualTime t;
  auto [tx, rx] = base::mpsc::unbounded<base::Duration>();
  base::spawn([](base::mpsc::Sender<base::Duration> tx, base::Instant start) -> awaitable<void> {
    base::Interval ticks(5s);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(tx.send(co_await ticks.tick() - start));
  }(tx, t.start));
  EXPECT_EQ(rx.blocking_recv(), 0s);  // at once
  t.advance_when_sleeping(1, 5s);
  EXPECT_EQ(rx.blocking_recv(), 5s);
  // The owner is late by more than three periods: one tick, then the next one on the grid.
  t.advance_when_sleeping(1, 17s);  // now 22 s
  EXPECT_EQ(rx.blocking_recv(), 10s);
  t.advance_when_sleeping(1, 2s);  // 24 s: the 15 and 20 s ticks are skipped, 25 s is next
  EXPECT_EQ(rx.blocking_recv_for(20ms).error().kind(), base::RecvTimeoutError::Kind::Timeout);
  t.advance_when_sleeping(1, 1s);
  EXPECT_EQ(rx.blocking_recv(), 25s);
}

TEST(Interval, ResetPutsTheNextTickOnePeriodFromNow) {
  ManualTime t;
  auto r = base::block_on([](ManualTime& t) -> awaitable<std::vector<base::Duration>> {
    base::Interval ticks(10s);
    std::vector<base::Duration> due;
    due.push_back(co_await ticks.tick() - t.start);
    t.clock->advance(3s);
    ticks.reset();
    t.clock->advance(13s);  // 16 s: the reset tick (13 s) is due
    due.push_back(co_await ticks.tick() - t.start);
    auto next = co_await base::select(ticks.tick(), base::sleep(0s));
    due.push_back(next.index() == 1 ? 0s : 1s);
    co_return due;
  }(t));
  // After a reset the grid starts at the reset: the 13 s tick; at 16 s nothing else is due.
  EXPECT_EQ(r, (std::vector<base::Duration>{0s, 13s, 0s}));
}

TEST(Timeout, ElapsesUnderTheManualClockAndReadyOperationsWin) {
  ManualTime t;
  auto [tx, rx] = base::mpsc::unbounded<int>();
  // Ready at once: succeeds even with a zero limit.
  ASSERT_TRUE(tx.send(1));
  auto ready = base::block_on(base::timeout(0s, rx.recv()));
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, 1);

  auto [done_tx, done_rx] = base::oneshot::channel<std::expected<std::optional<int>, base::Elapsed>>();
  base::spawn([](base::mpsc::Receiver<int>& rx, base::oneshot::Sender<std::expected<std::optional<int>, base::Elapsed>> done)
                  -> awaitable<void> { EXPECT_TRUE(done.send(co_await base::timeout(5s, rx.recv()))); }(rx, std::move(done_tx)));
  t.advance_when_sleeping(1, 4s);
  EXPECT_EQ(done_rx.try_recv().error().kind(), base::TryRecvError::Kind::Empty);
  t.clock->advance(1s);
  auto r = done_rx.blocking_recv();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().message(), "deadline has elapsed");
  // Nothing was lost: the receive was cancelled before any value came.
  ASSERT_TRUE(tx.send(2));
  EXPECT_EQ(rx.try_recv(), 2);
}

TEST(Select, TheLoserIsCancelledAtItsSuspensionPointAndAwaited) {
  std::atomic<bool> loser_passed_its_wait{false};
  std::atomic<bool> loser_unwound{false};
  auto r = base::block_on([](std::atomic<bool>& passed, std::atomic<bool>& unwound) -> awaitable<int> {
    struct Unwind {
      std::atomic<bool>* flag;
      ~Unwind() { *flag = true; }
    };
    auto loser = [](std::atomic<bool>& passed, std::atomic<bool>& unwound) -> awaitable<int> {
      Unwind u{&unwound};
      co_await base::sleep(1h);
      passed = true;
      co_return 1;
    };
    auto winner = []() -> awaitable<std::string> {
      co_await base::sleep(5ms);
      co_return "fast";
    };
    auto v = co_await base::select(loser(passed, unwound), winner());
    // The loser has finished unwinding before select returns: nothing keeps running.
    EXPECT_TRUE(unwound.load());
    co_return static_cast<int>(v.index());
  }(loser_passed_its_wait, loser_unwound));
  EXPECT_EQ(r, 1);
  EXPECT_FALSE(loser_passed_its_wait);
}

TEST(Select, CancellingTheCallerCancelsBothAndWinnerErrorsPropagate) {
  // An outer timeout cancels a select whose operations would both take an hour.
  auto r = base::block_on(base::timeout(10ms, base::select(base::sleep(1h), base::sleep(1h))));
  EXPECT_FALSE(r);
  // An exception of the first finisher reaches the caller.
  auto failing = []() -> awaitable<void> {
    co_await base::sleep(1ms);
    throw std::runtime_error("winner failed");
  };
  EXPECT_THROW(base::block_on(base::select(failing(), base::sleep(1h))), std::runtime_error);
}

// What a child ends with reaches the caller as it was: a move-only value, and an exception thrown
// before the child's first suspension or two frames below it, as the very object thrown.
TEST(Select, TheChildsValueOrExceptionReachesTheCallerUnchanged) {
  struct Failure {
    int code;
  };
  auto boxed = []() -> awaitable<std::unique_ptr<int>> {
    co_await base::sleep(1ms);
    co_return std::make_unique<int>(7);
  };
  auto r = base::block_on(base::select(base::sleep(1h), boxed()));
  ASSERT_EQ(r.index(), 1u);
  ASSERT_NE(std::get<1>(r), nullptr);
  EXPECT_EQ(*std::get<1>(r), 7);

  auto at_once = []() -> awaitable<int> {
    throw Failure{1};
    co_return 0;
  };
  auto inner = []() -> awaitable<int> {
    co_await base::sleep(1ms);
    throw Failure{2};
  };
  auto deep = [](auto inner) -> awaitable<int> { co_return co_await inner() + 1; };
  for (int expected : {1, 2}) {
    auto child = expected == 1 ? at_once() : deep(inner);
    try {
      base::block_on(base::select(std::move(child), base::sleep(1h)));
      ADD_FAILURE() << "no exception";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, expected);
    }
  }
}

// Where the calling thread's stack is now (a frame of its own, so the caller's depth shows).
[[gnu::noinline]] std::uintptr_t stack_position() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// Runs `turns` turns of `turn` (a coroutine taking the turn's number) on one thread, and
// returns how far apart the deepest and the shallowest stack positions seen after a turn are.
template <class Turn>
std::uintptr_t stack_spread_over(int turns, Turn turn) {
  auto loop = [](int turns, Turn& turn) -> awaitable<std::uintptr_t> {
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    for (int i = 0; i < turns; ++i) {
      auto step = turn(i);
      co_await std::move(step);
      auto at = stack_position();
      low = std::min(low, at);
      high = std::max(high, at);
    }
    co_return high - low;
  };
  boost::asio::io_context io;
  auto spread = boost::asio::co_spawn(io, loop(turns, turn), boost::asio::use_future);
  io.run();
  return spread.get();
}

// Loops over selects and timeouts whose operations are all ready at once: every turn goes
// through the scheduler, so the stack stays as deep as on the first turn, whichever operation
// wins and however it finished.
TEST(Select, OperationsReadyAtOnceDoNotGrowTheStack) {
  constexpr int turns = 10000;
  auto [tx, rx] = base::mpsc::unbounded<int>();
  auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
  auto fill = [&] {
    for (int i = 0; i < turns; ++i) ASSERT_TRUE(tx.send(i));
  };
  // The second operation wins at once, the first one is pending and gets cancelled.
  fill();
  EXPECT_LT(stack_spread_over(turns, [&](int i) -> awaitable<void> {
              auto picked = co_await base::select(close_rx.recv(), rx.recv());
              EXPECT_EQ(picked.index(), 1u);
              EXPECT_EQ(std::get<1>(picked), std::optional<int>(i));
            }),
            16u * 1024);
  // The first operation is ready at once: the second one is never started.
  fill();
  EXPECT_LT(stack_spread_over(turns, [&](int i) -> awaitable<void> {
              auto r = co_await base::timeout(1h, rx.recv());
              EXPECT_TRUE(r && *r == std::optional<int>(i));
            }),
            16u * 1024);
  // The first operation is ready after an asynchronous step that completed inline.
  fill();
  EXPECT_LT(stack_spread_over(turns, [&](int i) -> awaitable<void> {
              auto dispatched = [](base::mpsc::Receiver<int>& rx) -> awaitable<std::optional<int>> {
                co_await boost::asio::dispatch(boost::asio::use_awaitable);
                co_return co_await rx.recv();
              };
              auto r = co_await base::timeout(1h, dispatched(rx));
              EXPECT_TRUE(r && *r == std::optional<int>(i));
            }),
            16u * 1024);
  EXPECT_EQ(rx.try_recv().error().kind(), base::TryRecvError::Kind::Empty);
}

TEST(Timeout, WaitsForANonCancellableOperation) {
  std::atomic<bool> finished{false};
  auto r = base::block_on(base::timeout(1ms, base::spawn_blocking([&] {
    std::this_thread::sleep_for(50ms);
    finished = true;
  })));
  EXPECT_FALSE(r);           // reported as elapsed ...
  EXPECT_TRUE(finished);     // ... but only once the blocking job was done
}

}  // namespace
