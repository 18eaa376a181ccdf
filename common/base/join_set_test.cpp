#include "base/join_set.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "test_support/wait.hpp"

namespace base {
namespace {

// Counts the frames of finished tasks: each task holds one, destroyed with its frame.
struct FrameMark {
  std::shared_ptr<std::atomic<int>> gone;
  explicit FrameMark(std::shared_ptr<std::atomic<int>> g) : gone(std::move(g)) {}
  FrameMark(FrameMark&& o) noexcept : gone(std::move(o.gone)) {}
  ~FrameMark() {
    if (gone) gone->fetch_add(1, std::memory_order_relaxed);
  }
};

awaitable<void> marked(FrameMark mark) {
  (void)mark;
  co_return;
}

TEST(JoinSet, FinishedTasksLeaveNothingBehind) {
  // Every finished task's frame is released at once: the set keeps no record of it, only the
  // count, which returns to zero. (Frames are counted, not the resident set, which other tests'
  // threads and the allocator move at will.)
  constexpr int kTasks = 20'000;
  auto gone = std::make_shared<std::atomic<int>>(0);
  JoinSet set;
  for (int i = 0; i < kTasks; ++i) set.spawn(marked(FrameMark(gone)), "marked");
  ASSERT_TRUE(test_support::wait_until([&] { return set.is_empty(); }, std::chrono::seconds(120)));
  // A frame's mark counts in its destructor body, just before the frame lets go of `gone`.
  EXPECT_TRUE(test_support::wait_until(
      [&] { return gone->load() == kTasks && gone.use_count() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(set.len(), 0u);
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
