/*
 * Tests the generator stream and the rendezvous channel under it, mainly that a producer never
 * runs ahead of its consumer. Generators report through atomics in a shared Probe, as they may run
 * on other threads than the test. Expected events are awaited with wait_until, while events that
 * must not happen are watched for a short time. The last tests use the channel directly, without a
 * stream.
 */
#include "nxr_trelk_async/future/pagination_stream/fn_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_trelk_async/future/pagination_stream.hpp"
#include "test_support/wait.hpp"

namespace nxr_trelk_async::future {
namespace {

using namespace std::chrono_literals;
using pagination_stream::PaginationStream;
using pagination_stream::fn_stream::FnStream;
using rendezvous::Sender;

// What a generator did, observed from the test thread.
struct Probe {
  std::atomic<int> started{0};    // items whose work began
  std::atomic<int> delivered{0};  // sends that completed
  std::atomic<bool> destroyed{false};
};

// As a local of the generator, it records that the coroutine's frame was unwound, whether by
// finishing or by cancellation.
struct SetOnDestroy {
  std::atomic<bool>* flag;
  ~SetOnDestroy() { *flag = true; }
};

// `started` rises before the send and `delivered` after it, so a generator suspended in a send
// shows one more started than delivered. The captured probe keeps the counters alive for the
// guard's raw pointer.
FnStream<int> counting(std::shared_ptr<Probe> probe, int n) {
  return FnStream<int>([probe, n](Sender<int> tx) -> base::awaitable<void> {
    SetOnDestroy guard{&probe->destroyed};
    for (int i = 1; i <= n; ++i) {
      ++probe->started;
      auto sent = co_await tx.send(i);
      if (!sent) co_return;
      ++probe->delivered;
    }
  });
}

std::optional<int> next(FnStream<int>& s) { return base::block_on(s.next()); }

TEST(FnStream, AGeneratorThatSendsNothingEndsAtOnce) {
  auto probe = std::make_shared<Probe>();
  auto s = counting(probe, 0);
  EXPECT_EQ(next(s), std::nullopt);
  // Asking again after the end must give nothing again, not block.
  EXPECT_EQ(next(s), std::nullopt);
  EXPECT_TRUE(test_support::wait_until([&] { return probe->destroyed.load(); }));
}

TEST(FnStream, ItemsComeInOrderAndTheWorkForAnItemStartsOnlyWhenAskedFor) {
  auto probe = std::make_shared<Probe>();
  auto s = counting(probe, 3);
  EXPECT_EQ(probe->started, 0);  // nothing runs before the first next
  EXPECT_EQ(next(s), 1);
  // The first send stays open until the consumer asks again: no work for item 2 yet.
  EXPECT_FALSE(test_support::wait_until([&] { return probe->started > 1 || probe->delivered > 0; }, 50ms));
  EXPECT_EQ(next(s), 2);
  // The second next() completed the send of item 1, which let the loop go on to item 2 and no
  // further.
  EXPECT_EQ(probe->started, 2);
  EXPECT_EQ(next(s), 3);
  EXPECT_EQ(next(s), std::nullopt);
  // The next() that found the end also released the send of item 3, so all three count as
  // delivered.
  EXPECT_EQ(probe->delivered, 3);
  EXPECT_EQ(next(s), std::nullopt);
}

TEST(FnStream, DroppingTheStreamEndsAGeneratorWaitingInItsSend) {
  auto probe = std::make_shared<Probe>();
  {
    auto s = counting(probe, 3);
    EXPECT_EQ(next(s), 1);
    EXPECT_FALSE(test_support::wait_until([&] { return probe->delivered > 0; }, 30ms));
    EXPECT_FALSE(probe->destroyed);
  }
  EXPECT_TRUE(test_support::wait_until([&] { return probe->destroyed.load(); }));
  EXPECT_EQ(probe->started, 1);
  // The pending send was cut off rather than completed, so item 1 is not counted although the
  // consumer received it.
  EXPECT_EQ(probe->delivered, 0);
}

TEST(FnStream, AStreamDroppedBeforeItsFirstNextDestroysTheGeneratorAtOnce) {
  auto probe = std::make_shared<Probe>();
  { auto s = counting(probe, 3); }
  // Never started: the operation and the function holding its captures went with the stream.
  EXPECT_EQ(probe.use_count(), 1);
  EXPECT_EQ(probe->started, 0);
}

TEST(FnStream, PaginationStreamForwards) {
  PaginationStream<std::string> pages(FnStream<std::string>([](Sender<std::string> tx) -> base::awaitable<void> {
    for (std::string page : {"a", "b"}) {
      if (!co_await tx.send(page)) co_return;
    }
  }));
  std::vector<std::string> got;
  base::block_on([&]() -> base::awaitable<void> {
    while (auto p = co_await pages.next()) got.push_back(*p);
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST(Rendezvous, ASendToAGoneReceiverGivesTheItemBack) {
  auto [tx, rx] = rendezvous::channel<std::string>();
  { auto gone = std::move(rx); }
  // A failed send returns the item in the error's `value`, so the producer does not lose it.
  auto r = base::block_on(tx.send("page"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value, "page");
}

TEST(Rendezvous, RepeatedEmptyPollsAddOnePermitPerItem) {
  auto [tx, rx] = rendezvous::channel<int>();
  // The gate holds the producer back from its second send until the empty polls are over.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto delivered = std::make_shared<std::atomic<int>>(0);
  // The channel end and counters are passed as parameters, which are kept in the coroutine's
  // frame. Captures would live in the lambda object, which is destroyed at the end of this
  // statement while the task still runs.
  base::spawn([](Sender<int> tx, std::shared_ptr<std::atomic<bool>> gate,
                 std::shared_ptr<std::atomic<int>> delivered) -> base::awaitable<void> {
    EXPECT_TRUE(co_await tx.send(1));
    ++*delivered;
    while (!gate->load()) co_await base::sleep(1ms);
    EXPECT_TRUE(co_await tx.send(2));
    ++*delivered;
  }(std::move(tx), gate, delivered));

  EXPECT_EQ(base::block_on(rx.recv()), 1);
  // Five polls of the empty queue: the first releases the sender of item 1, the others add
  // nothing.
  for (int i = 0; i < 5; ++i) {
    // With a zero timeout, recv finds no item and is abandoned, but the demand it made remains.
    auto r = base::block_on(base::timeout(0ms, rx.recv()));
    EXPECT_FALSE(r);
  }
  ASSERT_TRUE(test_support::wait_until([&] { return delivered->load() == 1; }));
  gate->store(true);
  EXPECT_EQ(base::block_on(rx.recv()), 2);
  // No permit was saved up: the send of item 2 waits for the next demand.
  EXPECT_FALSE(test_support::wait_until([&] { return delivered->load() == 2; }, 50ms));
  // This call makes the demand that completes the send of item 2. The producer then returns and
  // drops its sender, which ends the channel, so the counter is already 2 below.
  EXPECT_EQ(base::block_on(rx.recv()), std::nullopt);
  EXPECT_EQ(delivered->load(), 2);
}

TEST(Rendezvous, SenderAndReceiverOnDifferentThreads) {
  auto [tx, rx] = rendezvous::channel<int>();
  constexpr int kItems = 200;
  base::spawn([](Sender<int> tx) -> base::awaitable<void> {
    for (int i = 0; i < kItems; ++i) {
      if (!co_await tx.send(i)) co_return;
    }
  }(std::move(tx)));
  std::vector<int> got;
  // Capturing by reference works here because block_on finishes the coroutine before the lambda
  // object goes.
  base::block_on([&]() -> base::awaitable<void> {
    while (auto v = co_await rx.recv()) got.push_back(*v);
  }());
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kItems));
  // With the size check above, this shows that no item was lost, repeated or reordered between
  // threads.
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(got[i], i);
}

}  // namespace
}  // namespace nxr_trelk_async::future
