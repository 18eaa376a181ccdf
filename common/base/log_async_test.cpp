/*
 * Checks that a log span attached to a coroutine with `instrument` is current just while that
 * coroutine runs: other tasks on the same thread, and the caller once the task is done, do not see
 * it. Coroutines run on a single-threaded io_context or through `block_on`, while a ScopedCapture
 * made beforehand collects the events whose spans are compared afterwards. The last test looks at
 * cancellation instead, with a timeout around an instrumented sleep.
 */
#include "base/log_async.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <thread>

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"

// A namespace of its own: a batch (cmake/Component.cmake) may hold log_test.cpp, whose log
// target is another.
namespace log_async_test {
namespace {

constexpr std::string_view log_target = "base::log_async_test";
using namespace std::chrono_literals;
using base::awaitable;

// Posts the rest of the coroutine to its own executor, so that handlers already queued there run
// first. That is what makes the two workers of the first test alternate.
awaitable<void> yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// Two tasks take turns on one thread: only the instrumented one's events carry its span, before
// and after every suspension.
TEST(LogAsync, SpanIsCurrentOnlyInItsOwnTaskOnASharedThread) {
  base::log::ScopedCapture capture;
  boost::asio::io_context io;  // one thread: the two tasks interleave on it
  auto worker = [](std::string who) -> awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      KIV_INFO({{"who", who}}, "step");
      co_await yield();
    }
  };
  // Spawning only queues the task here, since no thread runs `io` yet; both tasks are in place
  // before the first step is logged.
  boost::asio::co_spawn(io, base::log::instrument(KIV_SPAN(Info, "job", {{"id", 7}}), worker("inside")),
                        boost::asio::detached);
  boost::asio::co_spawn(io, worker("outside"), boost::asio::detached);
  // Returns once both tasks have finished, so the records read below are complete.
  io.run();
  int inside = 0, outside = 0;
  for (const auto& r : capture.records()) {
    if (r.field("who") == "inside") {
      ++inside;
      EXPECT_EQ(r.spans, (std::vector<std::string>{"job"}));
    } else {
      ++outside;
      EXPECT_TRUE(r.spans.empty());
    }
  }
  EXPECT_EQ(inside, 3);
  EXPECT_EQ(outside, 3);
  EXPECT_TRUE(base::log::Span::current().is_none());
}

TEST(LogAsync, SpanFollowsTheTaskAcrossWorkersAndIsRestoredForTheCaller) {
  base::log::ScopedCapture capture;
  auto result = base::block_on([]() -> awaitable<int> {
    auto inner = []() -> awaitable<int> {
      // Made but not entered, so "before" and "after" carry "outer" alone; it becomes current only
      // inside the `instrument` call below.
      auto nested = base::log::Span(log_target, base::log::Level::Debug, "nested");
      KIV_INFO("before");
      co_await base::sleep(2ms);  // resumes on whichever worker
      co_await base::spawn_blocking([] {});
      KIV_INFO("after");
      co_return co_await base::log::instrument(nested, []() -> awaitable<int> {
        KIV_INFO("deeper");
        co_return 5;
      }());
    };
    int v = co_await base::log::instrument(KIV_SPAN(Info, "outer"), inner());
    KIV_INFO("caller");
    co_return v;
  }());
  EXPECT_EQ(result, 5);
  auto spans_of = [&](std::string_view msg) {
    for (const auto& r : capture.records()) {
      if (r.message == msg) return r.spans;
    }
    return std::vector<std::string>{"<missing>"};
  };
  EXPECT_EQ(spans_of("before"), (std::vector<std::string>{"outer"}));
  EXPECT_EQ(spans_of("after"), (std::vector<std::string>{"outer"}));
  EXPECT_EQ(spans_of("deeper"), (std::vector<std::string>{"outer", "nested"}));
  EXPECT_TRUE(spans_of("caller").empty());
}

TEST(LogAsync, CancellationReachesTheInstrumentedTask) {
  // The sleep would last an hour, so an empty result means that the 10 ms deadline ended it.
  auto r = base::block_on(base::timeout(10ms, base::log::instrument(KIV_SPAN(Info, "slow"), base::sleep(1h))));
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace log_async_test
