#include "base/detail/serial.hpp"

#include <gtest/gtest.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "test_support/wait.hpp"

namespace base::detail {
namespace {

Serial serial_on(boost::asio::io_context& io) { return Serial(boost::asio::any_io_executor(io.get_executor())); }

// Several threads queue items from outside while the workers run them: each item runs alone,
// and the items of one thread run in the order that thread queued them.
TEST(Serial, ItemsRunOneAtATimeInTheOrderTheyWereQueued) {
  Runtime rt(4);
  Serial serial(boost::asio::any_io_executor(rt.get_executor()));
  constexpr int kThreads = 4, kPerThread = 2000;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> next(kThreads, 0);  // only touched inside items
  bool in_order = true;
  std::atomic<int> done{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto item = [&, t, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          in_order = in_order && next[t] == i;
          next[t] = i + 1;
          inside.fetch_sub(1);
          done.fetch_add(1);
        };
        if (i % 2 == 0) {
          boost::asio::post(serial, item);
        } else {
          boost::asio::dispatch(serial, item);
        }
      }
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(test_support::wait_until([&] { return done.load() == kThreads * kPerThread; }));
  rt.shutdown();
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(in_order);
}

// What an item queues on its own executor runs in the same turn, on the same thread, before a
// handler it posted to the scheduler first; dispatch from inside an item runs at once.
TEST(Serial, WhatAnItemQueuesRunsInTheSameTurn) {
  boost::asio::io_context io;
  auto serial = serial_on(io);
  std::vector<std::string> order;
  boost::asio::post(serial, [&] {
    order.push_back("first");
    boost::asio::post(io, [&] { order.push_back("scheduler"); });
    boost::asio::post(serial, [&] { order.push_back("queued"); });
    boost::asio::dispatch(serial, [&] { order.push_back("dispatched"); });
    EXPECT_TRUE(serial.running_in_this_thread());
  });
  io.run();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "dispatched", "queued", "scheduler"}));
  EXPECT_FALSE(serial.running_in_this_thread());
}

// Whether an execute from inside an item runs at once follows the blocking property through
// every require and prefer: blocking.never is kept when another property is asked for, and
// blocking.possibly, asked for afterwards, lets it run at once again.
TEST(Serial, TheBlockingPropertyFollowsRequiresAndPrefers) {
  namespace execution = boost::asio::execution;
  boost::asio::io_context io;
  auto serial = serial_on(io);
  std::vector<std::string> order;
  boost::asio::post(serial, [&] {
    auto never = boost::asio::require(serial, execution::blocking.never);
    auto never_tracked = boost::asio::prefer(never, execution::outstanding_work.tracked);
    auto never_continued = boost::asio::prefer(never_tracked, execution::relationship.continuation);
    auto possibly = boost::asio::prefer(never_continued, execution::blocking.possibly);
    EXPECT_EQ(boost::asio::query(never_continued, execution::blocking), execution::blocking.never);
    never_continued.execute([&] { order.push_back("queued"); });
    possibly.execute([&] { order.push_back("at once"); });
    serial.execute([&] { order.push_back("at once, unchanged"); });
    order.push_back("end of item");
  });
  io.run();
  EXPECT_EQ(order, (std::vector<std::string>{"at once", "at once, unchanged", "end of item", "queued"}));
}

// An item that keeps queueing another gives the thread back after a batch, so a handler
// waiting in the scheduler is not starved; an item that throws does not strand the others.
TEST(Serial, ATurnIsBoundedAndAThrowingItemStrandsNothing) {
  boost::asio::io_context io;
  auto serial = serial_on(io);
  int spins = 0;
  int spins_when_other_ran = -1;
  std::function<void()> spin = [&] {
    if (++spins < 10 * static_cast<int>(Serial::kBatch)) boost::asio::post(serial, spin);
  };
  boost::asio::post(serial, [&] {
    boost::asio::post(io, [&] { spins_when_other_ran = spins; });
    spin();
  });
  io.run();
  EXPECT_EQ(spins, 10 * static_cast<int>(Serial::kBatch));
  EXPECT_GE(spins_when_other_ran, 0);
  EXPECT_LE(spins_when_other_ran, static_cast<int>(Serial::kBatch));

  io.restart();
  bool after = false;
  boost::asio::post(serial, [] { throw std::runtime_error("item failed"); });
  boost::asio::post(serial, [&] { after = true; });
  EXPECT_THROW(io.run(), std::runtime_error);
  io.restart();
  io.run();
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace base::detail
