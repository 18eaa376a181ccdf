/*
 * Exercises the SDK's sleeps, timeouts and time sources, mostly on a manual clock so that seconds
 * pass without real waiting. Tests that spawn a task wait until the clock reports the expected
 * sleepers before they advance it, since time advanced before a task has made its sleep would not
 * count towards that sleep. The tasks report through locals held by reference, so a test waits for
 * the done flag before it reads a result.
 */
#include "nxr_trelk_async/rt/sleep.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_trelk_async/future/timeout.hpp"
#include "nxr_trelk_async/time.hpp"
#include "test_support/wait.hpp"

namespace nxr_trelk_async {
namespace {

using namespace std::chrono_literals;
using future::timeout::TimedOutError;
using future::timeout::timeout;
using rt::sleep::RuntimeSleep;
using rt::sleep::SharedAsyncSleep;

class ManualClockTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  // Declared after `clock` because it is initialized from it; in reverse order of destruction the
  // scope also ends before the fixture lets go of the clock.
  base::ScopedClock scoped{clock};
  SharedAsyncSleep sleep_impl = *rt::sleep::default_async_sleep();
};

base::awaitable<int> ready(int v) { co_return v; }

// Never completes on its own; records whether it was cancelled.
base::awaitable<int> pending(base::mpsc::Receiver<int>& rx, std::atomic<bool>& cancelled) {
  try {
    auto v = co_await rx.recv();
    // A closed channel gives -1, so an unexpected end would show up as a value and not as a
    // timeout.
    co_return v.value_or(-1);
  } catch (const boost::system::system_error&) {
    // Cancellation arrives as an exception out of the awaited receive. It has to be rethrown:
    // swallowing it would let the coroutine run off its end without a value.
    cancelled = true;
    throw;
  }
}

TEST_F(ManualClockTest, ReadyOperationWinsEvenAgainstAZeroSleep) {
  auto r = base::block_on(timeout(ready(7), sleep_impl.sleep(0ns)));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
  // The deadline lies five seconds in the past before the race begins, yet the ready operation
  // still wins. Comparing with 8 also fails if the result holds an error.
  auto late = base::block_on(timeout(ready(8), sleep_impl.sleep(-5s)));
  EXPECT_EQ(late, 8);
}

TEST_F(ManualClockTest, PendingOperationTimesOutAfterTheAdvance) {
  auto [tx, rx] = base::mpsc::unbounded<int>();
  std::atomic<bool> cancelled{false};
  std::atomic<bool> done{false};
  std::optional<std::expected<int, TimedOutError>> result;
  // Arguments, not captures: the lambda object is gone by the time the task runs.
  base::spawn([](SharedAsyncSleep impl, base::mpsc::Receiver<int>& rx, std::atomic<bool>& cancelled,
                 std::optional<std::expected<int, TimedOutError>>& result,
                 std::atomic<bool>& done) -> base::awaitable<void> {
    result = co_await timeout(pending(rx, cancelled), impl.sleep(1s));
    done = true;
  }(sleep_impl, rx, cancelled, result, done));
  // One sleeper means that the one-second deadline has been set. Advancing earlier could move the
  // clock before the task reads it, and the deadline would then fall later than the test assumes.
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
  clock->advance(999ms);
  // Nothing signals that a task is still waiting, so this gives it 30 ms of real time to finish
  // wrongly with 1 ms of manual time left.
  EXPECT_FALSE(test_support::wait_until([&] { return done.load(); }, 30ms));
  clock->advance(1ms);
  ASSERT_TRUE(test_support::wait_until([&] { return done.load(); }));
  ASSERT_TRUE(result);
  // Two layers: the optional says that the task stored something, the inner expected that it
  // stored an error.
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), "timed out");
  // Can be read without another wait, because timeout awaits the cancelled operation to its end
  // before it returns.
  EXPECT_TRUE(cancelled);  // the loser was stopped, not left running
  EXPECT_TRUE(tx.send(1));  // and took nothing
  EXPECT_EQ(rx.try_recv(), 1);
}

TEST_F(ManualClockTest, TheDeadlineIsFixedWhenTheSleepIsMade) {
  std::atomic<bool> early_done{false}, fresh_done{false};
  // With t as the starting time, this sleep is due at t+100 ms. The one made in the second task,
  // after the 50 ms advance, is due at t+150 ms, so the next two advances of 50 ms complete them
  // one at a time.
  auto early = std::make_shared<rt::sleep::Sleep>(sleep_impl.sleep(100ms));
  clock->advance(50ms);
  base::spawn([](std::shared_ptr<rt::sleep::Sleep> early, std::atomic<bool>& done) -> base::awaitable<void> {
    co_await std::move(*early).wait();
    done = true;
  }(early, early_done));
  base::spawn([](SharedAsyncSleep impl, std::atomic<bool>& done) -> base::awaitable<void> {
    auto fresh = impl.sleep(100ms);
    co_await std::move(fresh).wait();
    done = true;
  }(sleep_impl, fresh_done));
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 2; }));
  clock->advance(50ms);
  ASSERT_TRUE(test_support::wait_until([&] { return early_done.load(); }));
  // Holds however the tasks are scheduled, since the clock stands at t+100 ms and this deadline is
  // 50 ms further on.
  EXPECT_FALSE(fresh_done);
  clock->advance(50ms);
  ASSERT_TRUE(test_support::wait_until([&] { return fresh_done.load(); }));
}

TEST_F(ManualClockTest, CancellingAPendingTimeoutStopsBothSides) {
  auto [tx, rx] = base::mpsc::unbounded<int>();
  auto [stop_tx, stop_rx] = base::oneshot::channel<int>();
  std::atomic<bool> cancelled{false};
  std::atomic<bool> done{false};
  base::spawn([](SharedAsyncSleep impl, base::mpsc::Receiver<int>& rx, base::oneshot::Receiver<int>& stop,
                 std::atomic<bool>& cancelled, std::atomic<bool>& done) -> base::awaitable<void> {
    // The clock never moves in this test, so the ten-second sleep cannot run out and only the stop
    // message can end the select; index 1 is that second branch.
    auto r = co_await base::select(timeout(pending(rx, cancelled), impl.sleep(10s)), stop.recv());
    EXPECT_EQ(r.index(), 1u);
    done = true;
  }(sleep_impl, rx, stop_rx, cancelled, done));
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
  ASSERT_TRUE(stop_tx.send(1));
  ASSERT_TRUE(test_support::wait_until([&] { return done.load(); }));
  // Checked without waiting: the sleep must have left the clock and the operation must have seen
  // its cancellation by the time select returned.
  EXPECT_EQ(clock->sleepers(), 0u);
  EXPECT_TRUE(cancelled);
}

TEST(SleepAndTimeSource, DefaultsAndDebugTexts) {
  auto sleep_impl = rt::sleep::default_async_sleep();
  ASSERT_TRUE(sleep_impl);
  EXPECT_EQ(base::debug_string(*sleep_impl), "SharedAsyncSleep(RuntimeSleep)");
  EXPECT_EQ(base::debug_string(RuntimeSleep()), "RuntimeSleep");
  time::SharedTimeSource system;
  EXPECT_EQ(base::debug_string(system), "SharedTimeSource(SystemTimeSource)");
  // Bracketing the reading between two direct ones ties it to the system clock, provided that
  // clock is not set back in between.
  auto before = std::chrono::system_clock::now();
  auto now = system.now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, std::chrono::system_clock::now());
  EXPECT_EQ(base::debug_string(TimedOutError{}), "TimedOutError");
  EXPECT_EQ(TimedOutError{}.message(), "timed out");
}

TEST(SleepAndTimeSource, ATestSourceIsSharedByEveryCopy) {
  auto clock = std::make_shared<base::ManualClock>();
  auto epoch = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  time::SharedTimeSource source(time::ManualTimeSource(base::ManualSystemTime(clock, epoch)));
  time::SharedTimeSource copy = source;
  EXPECT_EQ(copy.now(), epoch);
  clock->advance(5s);
  EXPECT_EQ(copy.now(), epoch + 5s);
  EXPECT_EQ(source.now(), epoch + 5s);
  // The handle is itself a TimeSource, so a call through the interface reaches the same manual
  // clock.
  const time::TimeSource& as_interface = copy;
  EXPECT_EQ(as_interface.now(), epoch + 5s);
  EXPECT_EQ(base::debug_string(copy), "SharedTimeSource(ManualTimeSource)");
}

TEST(SleepAndTimeSource, RealSleepOnTheRuntime) {
  auto start = std::chrono::steady_clock::now();
  auto impl = *rt::sleep::default_async_sleep();
  // Capturing works here, unlike in the spawned tasks, because block_on returns before the closure
  // dies at the end of the statement.
  base::block_on([&]() -> base::awaitable<void> {
    auto s = impl.sleep(5ms);
    co_await std::move(s).wait();
  }());
  // Only the lower bound is checked, as a busy machine may stretch the sleep.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
  // A duration past the clock's range waits "forever" instead of failing.
  auto r = base::block_on(timeout(ready(1), impl.sleep(std::chrono::nanoseconds::max())));
  EXPECT_EQ(r, 1);
}

}  // namespace
}  // namespace nxr_trelk_async
