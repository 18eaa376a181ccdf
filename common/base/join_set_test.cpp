#include "base/join_set.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "test_support/memory.hpp"
#include "test_support/wait.hpp"

namespace base {
namespace {

awaitable<void> no_op() { co_return; }

TEST(JoinSet, FinishedTasksLeaveNothingBehind) {
  JoinSet set;
  auto spawn_batch = [&] {
    for (int i = 0; i < 100'000; ++i) set.spawn(no_op(), "no-op");
    ASSERT_TRUE(test_support::wait_until([&] { return set.is_empty(); }));
  };
  spawn_batch();  // warms the allocator and the runtime's queues
  [[maybe_unused]] const long before = test_support::rss_kib();
  spawn_batch();
  spawn_batch();
  // The sanitizers' allocators keep freed memory: the resident set proves nothing there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(test_support::rss_kib() - before, 4 * 1024);
#endif
}

TEST(JoinSet, CountsRunningTasksAndLogsFailures) {
  log::ScopedCapture logs;
  JoinSet set;
  auto [tx, rx] = oneshot::channel<int>();
  set.spawn(
      [](oneshot::Receiver<int> rx) -> awaitable<void> {
        (void)co_await rx.recv();
        throw std::runtime_error("boom");
      }(std::move(rx)),
      "waiter");
  EXPECT_EQ(set.len(), 1u);
  (void)tx.send(1);
  ASSERT_TRUE(test_support::wait_until([&] { return set.is_empty(); }));
  ASSERT_TRUE(test_support::wait_until([&] { return logs.contains("task failed: boom"); }));
}

}  // namespace
}  // namespace base
