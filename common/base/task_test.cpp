/*
 * Runs one task that returns a value and one that throws, joins both from a coroutine and checks
 * the two results.
 */
#include "base/task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/time.hpp"

namespace base {
namespace {

awaitable<int> answer() {
  co_await sleep(std::chrono::milliseconds(1));
  co_return 42;
}

awaitable<void> failing() {
  co_await sleep(std::chrono::milliseconds(1));
  throw std::runtime_error("boom");
}

TEST(Task, JoinGivesTheValueOrHowTheTaskFailed) {
  auto r = block_on([]() -> awaitable<std::pair<std::expected<int, JoinError>, std::expected<void, JoinError>>> {
    // Both tasks are spawned before the first join, so neither waits for the other to be joined.
    auto a = spawn_joinable(answer(), "answer");
    auto b = spawn_joinable(failing(), "failing");
    auto ra = co_await a.join();
    auto rb = co_await b.join();
    co_return std::pair(std::move(ra), std::move(rb));
  }());
  ASSERT_TRUE(r.first);
  EXPECT_EQ(*r.first, 42);
  ASSERT_FALSE(r.second);
  EXPECT_EQ(r.second.error().message(), "task `failing` failed: boom");
}

}  // namespace
}  // namespace base
