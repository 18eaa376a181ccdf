#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "base/time.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using base::awaitable;

// Counts live instances, to see when queued values are destroyed.
struct Tracked {
  explicit Tracked(std::atomic<int>& live) : live(&live) { ++live; }
  Tracked(const Tracked& o) : live(o.live) { ++*live; }
  ~Tracked() { --*live; }
  std::atomic<int>* live;
};

// ---------------------------------------------------------------------------------------------
// mpsc

TEST(Mpsc, DeliversInOrderThenClosesWhenTheLastSenderGoes) {
  auto [tx, rx] = base::mpsc::unbounded<int>();
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx2.send(2));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  // One sender left: drained but open.
  EXPECT_EQ(rx.try_recv().error().kind(), base::TryRecvError::Kind::Empty);
  ASSERT_TRUE(tx2.send(3));
  ASSERT_TRUE(tx2.send(4));
  { auto gone = std::move(tx2); }
  auto r = base::block_on([](base::mpsc::Receiver<int>& rx) -> awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await rx.recv()) got.push_back(*v);
    co_return got;
  }(rx));
  EXPECT_EQ(r, (std::vector<int>{3, 4}));
  EXPECT_EQ(rx.try_recv().error().kind(), base::TryRecvError::Kind::Disconnected);
}

TEST(Mpsc, RecvWakesWhenTheLastSenderIsDroppedOnAnotherThread) {
  auto [tx, rx] = base::mpsc::unbounded<int>();
  std::thread t([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto gone = std::move(tx);
  });
  EXPECT_EQ(base::block_on(rx.recv()), std::nullopt);
  t.join();
}

// A message that carries a sender of its own channel keeps the channel open while it is
// queued; once it is received and dropped unhandled, the channel closes.
struct SelfMsg {
  std::optional<base::mpsc::Sender<SelfMsg>> reply_to;
};

TEST(Mpsc, MessageHoldingASenderClosesTheChannelWhenDroppedUnhandled) {
  auto [tx, rx] = base::mpsc::unbounded<SelfMsg>();
  ASSERT_TRUE(tx.send(SelfMsg{tx}));
  { auto gone = std::move(tx); }
  {
    auto msg = rx.try_recv();  // dropped unhandled at the end of the scope
    ASSERT_TRUE(msg);
    EXPECT_EQ(rx.try_recv().error().kind(), base::TryRecvError::Kind::Empty);
  }
  EXPECT_EQ(rx.try_recv().error().kind(), base::TryRecvError::Kind::Disconnected);
}

// A request with a reply channel: the requester learns at once when the request is dropped
// unhandled, or when the receiver goes away with the request still queued.
struct Request {
  int n;
  base::oneshot::Sender<int> reply;
};

TEST(Mpsc, ReplyChannelsCloseWhenRequestsAreDroppedOrTheReceiverGoes) {
  auto [tx, rx] = base::mpsc::unbounded<Request>();
  auto [r1_tx, r1_rx] = base::oneshot::channel<int>();
  auto [r2_tx, r2_rx] = base::oneshot::channel<int>();
  ASSERT_TRUE(tx.send(Request{1, std::move(r1_tx)}));
  ASSERT_TRUE(tx.send(Request{2, std::move(r2_tx)}));
  {
    auto first = rx.try_recv();  // taken and dropped without a reply
    ASSERT_TRUE(first);
  }
  EXPECT_EQ(base::block_on(r1_rx.recv()), std::unexpected(base::oneshot::RecvError{}));
  EXPECT_EQ(r2_rx.try_recv().error().kind(), base::TryRecvError::Kind::Empty);
  { auto gone = std::move(rx); }  // request 2 still queued
  EXPECT_EQ(r2_rx.blocking_recv(), std::unexpected(base::oneshot::RecvError{}));
  // The value of a send to a receiver that is gone comes back.
  auto [r3_tx, r3_rx] = base::oneshot::channel<int>();
  auto failed = tx.send(Request{3, std::move(r3_tx)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().value.n, 3);
  EXPECT_EQ(failed.error().message(), "channel closed");
}

TEST(Mpsc, DroppingTheReceiverDestroysQueuedValuesEvenWhenTheyHoldItsSenders) {
  struct Loop {
    Tracked t;
    std::optional<base::mpsc::Sender<Loop>> tx;
  };
  std::atomic<int> live{0};
  {
    auto [tx, rx] = base::mpsc::unbounded<Loop>();
    ASSERT_TRUE(tx.send(Loop{Tracked(live), tx}));
    ASSERT_TRUE(tx.send(Loop{Tracked(live), tx}));
    EXPECT_EQ(live, 2);
    { auto gone = std::move(rx); }
    EXPECT_EQ(live, 0);
    EXPECT_TRUE(tx.is_closed());
  }
}

TEST(Mpsc, CloseRefusesSendsButKeepsQueuedValues) {
  auto [tx, rx] = base::mpsc::unbounded<int>();
  ASSERT_TRUE(tx.send(7));
  rx.close();
  EXPECT_FALSE(tx.send(8));
  EXPECT_EQ(base::block_on(rx.recv()), 7);
  EXPECT_EQ(base::block_on(rx.recv()), std::nullopt);
}

TEST(Mpsc, BlockingReceiveOnAPlainThread) {
  auto [tx, rx] = base::mpsc::unbounded<int>();
  EXPECT_EQ(rx.blocking_recv_for(10ms).error().kind(), base::RecvTimeoutError::Kind::Timeout);
  std::thread t([tx = tx] {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i));
  });
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(rx.blocking_recv(), i);
  t.join();
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.blocking_recv_for(10s).error().kind(), base::RecvTimeoutError::Kind::Disconnected);
}

TEST(Mpsc, BoundedSendWaitsForRoomAndWaitingSendersGoInOrder) {
  auto [tx, rx] = base::mpsc::bounded<int>(1);
  ASSERT_TRUE(tx.try_send(0));
  auto full = tx.try_send(99);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind(), base::TrySendError<int>::Kind::Full);
  EXPECT_EQ(full.error().value, 99);
  // Three senders queue up in a known order: on one strand, each runs until it waits before
  // the next one starts.
  auto strand = boost::asio::make_strand(base::runtime_executor());
  std::atomic<int> sent{0};
  for (int i = 1; i <= 3; ++i) {
    base::spawn_on(strand, [](base::mpsc::BoundedSender<int> tx, int i, std::atomic<int>& sent) -> awaitable<void> {
      EXPECT_TRUE(co_await tx.send(i));
      ++sent;
    }(tx, i, sent));
  }
  std::vector<int> got;
  for (int i = 0; i < 4; ++i) got.push_back(*rx.blocking_recv());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(test_support::wait_until([&] { return sent == 3; }));
}

TEST(Mpsc, BoundedSendFailsWithTheValueWhenTheReceiverGoesWhileWaiting) {
  auto [tx, rx] = base::mpsc::bounded<std::string>(1);
  ASSERT_TRUE(tx.try_send("a"));
  auto waiting = std::thread([tx = tx] {
    auto r = tx.blocking_send("b");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().value, "b");
  });
  std::this_thread::sleep_for(10ms);  // usually reaches its wait first; the outcome is the same either way
  { auto gone = std::move(rx); }
  waiting.join();
  EXPECT_EQ(tx.try_send("c").error().kind(), base::TrySendError<std::string>::Kind::Closed);
}

// ---------------------------------------------------------------------------------------------
// oneshot

TEST(Oneshot, SendReceiveAndClosure) {
  {
    auto [tx, rx] = base::oneshot::channel<std::string>();
    EXPECT_FALSE(tx.is_closed());
    ASSERT_TRUE(tx.send("hi"));
    EXPECT_TRUE(tx.is_closed());  // spent
    EXPECT_EQ(base::block_on(rx.recv()), "hi");
    EXPECT_EQ(rx.try_recv().error().kind(), base::TryRecvError::Kind::Disconnected);
  }
  {
    auto [tx, rx] = base::oneshot::channel<int>();
    EXPECT_EQ(rx.try_recv().error().kind(), base::TryRecvError::Kind::Empty);
    EXPECT_EQ(rx.blocking_recv_for(5ms).error().kind(), base::RecvTimeoutError::Kind::Timeout);
    std::thread t([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
    auto r = base::block_on(rx.recv());
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "channel closed");
  }
  {
    auto [tx, rx] = base::oneshot::channel<int>();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    auto r = tx.send(5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().value, 5);
  }
}

// ---------------------------------------------------------------------------------------------
// broadcast

TEST(Broadcast, LagCountsThenTheOldestValueStillHeld) {
  auto [tx, rx] = base::broadcast::channel<int>(8);
  for (int i = 1; i <= 9; ++i) ASSERT_EQ(tx.send(i), 1u);
  auto lag = rx.try_recv();
  ASSERT_FALSE(lag);
  EXPECT_EQ(lag.error(), base::broadcast::TryRecvError::lagged(1));
  for (int i = 2; i <= 9; ++i) EXPECT_EQ(rx.try_recv(), i);
  EXPECT_EQ(rx.try_recv().error(), base::broadcast::TryRecvError::empty());

  // Capacity 1: only the newest value survives.
  auto [tx1, rx1] = base::broadcast::channel<int>(1);
  for (int i = 1; i <= 20; ++i) ASSERT_TRUE(tx1.send(i));
  auto r = base::block_on(rx1.recv());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), base::broadcast::RecvError::lagged(19));
  EXPECT_EQ(r.error().message(), "channel lagged by 19");
  EXPECT_EQ(base::block_on(rx1.recv()), 20);
  ASSERT_TRUE(tx1.send(21));
  EXPECT_EQ(base::block_on(rx1.recv()), 21);
}

TEST(Broadcast, NoReplayForLateSubscribersAndEveryReceiverGetsItsCopy) {
  auto [tx, rx_a] = base::broadcast::channel<std::string>(4);
  ASSERT_TRUE(tx.send("before"));
  auto rx_b = tx.subscribe();
  auto rx_c = rx_a.resubscribe();
  EXPECT_EQ(tx.send("after"), 3u);
  EXPECT_EQ(rx_a.try_recv(), "before");
  EXPECT_EQ(rx_a.try_recv(), "after");
  EXPECT_EQ(rx_b.try_recv(), "after");
  EXPECT_EQ(rx_c.try_recv(), "after");
  EXPECT_EQ(rx_b.try_recv().error(), base::broadcast::TryRecvError::empty());
}

TEST(Broadcast, SendFailsWithoutReceiversAndReceiversSeeClosedAfterTheValues) {
  auto [tx, rx] = base::broadcast::channel<int>(2);
  ASSERT_TRUE(tx.send(1));
  { auto gone = std::move(tx); }
  EXPECT_EQ(base::block_on(rx.recv()), 1);
  EXPECT_EQ(base::block_on(rx.recv()).error(), base::broadcast::RecvError::closed());

  auto [tx2, rx2] = base::broadcast::channel<int>(2);
  { auto gone = std::move(rx2); }
  auto r = tx2.send(5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value, 5);
}

// ---------------------------------------------------------------------------------------------
// Cancel-safety: receives cut by timeouts racing with sends lose nothing and duplicate nothing.

constexpr int kRounds = 4000;

awaitable<void> produce_with_jitter(base::mpsc::Sender<int> tx, int n, const std::atomic<int>& received) {
  std::minstd_rand rng(7);
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(tx.send(i));
    if (i % 64 == 63) {
      // Let the receiver catch up, then stay quiet for longer than its timeouts last.
      while (received.load() < i) co_await base::sleep(std::chrono::microseconds(50));
      co_await base::sleep(std::chrono::microseconds(300));
    } else if (rng() % 4 == 0) {
      co_await base::sleep(std::chrono::microseconds(rng() % 40));
    }
  }
}

TEST(CancelSafety, MpscReceiveUnderTimeoutsLosesNothing) {
  auto [tx, rx] = base::mpsc::unbounded<int>();
  std::atomic<int> received{0};
  base::spawn(produce_with_jitter(std::move(tx), kRounds, received));
  auto result = base::block_on([](base::mpsc::Receiver<int>& rx, std::atomic<int>& received)
                                   -> awaitable<std::pair<std::vector<int>, int>> {
    std::vector<int> got;
    int timeouts = 0;
    std::minstd_rand rng(11);
    for (;;) {
      auto r = co_await base::timeout(std::chrono::microseconds(rng() % 30), rx.recv());
      if (!r) {
        ++timeouts;
        continue;
      }
      if (!*r) break;
      got.push_back(**r);
      ++received;
    }
    co_return std::make_pair(got, timeouts);
  }(rx, received));
  std::vector<int> expected(kRounds);
  for (int i = 0; i < kRounds; ++i) expected[i] = i;
  EXPECT_EQ(result.first, expected);  // in order, each once
  EXPECT_GT(result.second, 0);        // the race was really run
}

TEST(CancelSafety, SelectOverTwoChannelsLosesNothing) {
  auto [tx_a, rx_a] = base::mpsc::unbounded<int>();
  auto [tx_b, rx_b] = base::mpsc::unbounded<int>();
  std::thread pa([tx = std::move(tx_a)] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(tx.send(i));
  });
  std::thread pb([tx = std::move(tx_b)] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(tx.send(kRounds + i));
  });
  auto got = base::block_on([](base::mpsc::Receiver<int>& a, base::mpsc::Receiver<int>& b) -> awaitable<std::vector<int>> {
    std::vector<int> got;
    bool a_open = true, b_open = true;
    while (a_open && b_open) {
      auto r = co_await base::select(a.recv(), b.recv());
      auto& v = r.index() == 0 ? std::get<0>(r) : std::get<1>(r);
      if (!v) {
        (r.index() == 0 ? a_open : b_open) = false;
        continue;
      }
      got.push_back(*v);
    }
    while (a_open) {
      auto v = co_await a.recv();
      if (!v) break;
      got.push_back(*v);
    }
    while (b_open) {
      auto v = co_await b.recv();
      if (!v) break;
      got.push_back(*v);
    }
    co_return got;
  }(rx_a, rx_b));
  pa.join();
  pb.join();
  ASSERT_EQ(got.size(), 2u * kRounds);
  int next_a = 0, next_b = kRounds;
  for (int v : got) {
    if (v < kRounds) {
      EXPECT_EQ(v, next_a++);
    } else {
      EXPECT_EQ(v, next_b++);
    }
  }
}

TEST(CancelSafety, BoundedSendUnderTimeoutsQueuesEachValueOnce) {
  auto [tx, rx] = base::mpsc::bounded<int>(2);
  base::spawn([](base::mpsc::BoundedSender<int> tx) -> awaitable<void> {
    std::minstd_rand rng(3);
    for (int i = 0; i < kRounds;) {
      auto r = co_await base::timeout(std::chrono::microseconds(rng() % 20), tx.send(i));
      if (r) {
        EXPECT_TRUE(*r);
        ++i;  // queued: next value; timed out: nothing was queued, send the same one again
      }
    }
  }(std::move(tx)));
  std::minstd_rand rng(5);
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(rx.blocking_recv(), i);
    if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 50));
  }
  EXPECT_EQ(rx.blocking_recv(), std::nullopt);
}

TEST(CancelSafety, OneshotAndBroadcastReceiveUnderTimeouts) {
  for (int round = 0; round < 300; ++round) {
    auto [tx, rx] = base::oneshot::channel<int>();
    std::thread t([tx = std::move(tx), round]() mutable { ASSERT_TRUE(tx.send(round)); });
    auto got = base::block_on([](base::oneshot::Receiver<int>& rx) -> awaitable<int> {
      for (;;) {
        auto r = co_await base::timeout(std::chrono::microseconds(5), rx.recv());
        if (r) co_return r->value();
      }
    }(rx));
    t.join();
    EXPECT_EQ(got, round);
  }
  auto [tx, rx] = base::broadcast::channel<int>(kRounds);
  std::thread t([tx = std::move(tx)] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(tx.send(i));
  });
  auto got = base::block_on([](base::broadcast::Receiver<int>& rx) -> awaitable<std::vector<int>> {
    std::vector<int> got;
    for (;;) {
      auto r = co_await base::timeout(std::chrono::microseconds(10), rx.recv());
      if (!r) continue;
      if (!*r) break;
      got.push_back(**r);
    }
    co_return got;
  }(rx));
  t.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(got[i], i);
}

// A receive cancelled while it waits ends without unwinding its own frame; the coroutine that
// awaited it still gets operation_aborted right there, can catch it, and nothing is lost: a value
// sent afterwards is the next one received.
template <class Rx>
awaitable<int> aborted_receives(Rx& rx, int turns) {
  int aborted = 0;
  for (int i = 0; i < turns; ++i) {
    auto catching = [](Rx& rx, int& aborted) -> awaitable<void> {
      try {
        auto r = co_await rx.recv();
        ADD_FAILURE() << "received although nothing was sent";
        (void)r;
      } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
        ++aborted;
        throw;
      }
    };
    auto op = catching(rx, aborted);
    auto deadline = base::sleep(std::chrono::microseconds(200));
    auto r = co_await base::select(std::move(op), std::move(deadline));
    EXPECT_EQ(r.index(), 1u);
  }
  co_return aborted;
}

TEST(CancelSafety, ReceiveCancelledWhileWaitingThrowsToItsCallerOnly) {
  constexpr int kTurns = 50;
  {
    auto [tx, rx] = base::mpsc::unbounded<int>();
    EXPECT_EQ(base::block_on(aborted_receives(rx, kTurns)), kTurns);
    ASSERT_TRUE(tx.send(7));
    EXPECT_EQ(base::block_on(rx.recv()), std::optional<int>(7));
  }
  {
    auto [tx, rx] = base::broadcast::channel<int>(4);
    EXPECT_EQ(base::block_on(aborted_receives(rx, kTurns)), kTurns);
    ASSERT_TRUE(tx.send(7));
    auto got = base::block_on(rx.recv());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 7);
  }
  {
    auto [tx, rx] = base::oneshot::channel<int>();
    EXPECT_EQ(base::block_on(aborted_receives(rx, kTurns)), kTurns);
    ASSERT_TRUE(tx.send(7));
    auto got = base::block_on(rx.recv());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 7);
  }
}

}  // namespace

awaitable<void> cancel_receives_forever(base::mpsc::Receiver<int>& rx, std::atomic<int>& turns) {
  for (;;) {
    (void)co_await base::timeout(0us, rx.recv());
    ++turns;
  }
}

// The runtime's workers keep running while the process exits, so receives are still being
// cancelled after static destruction has begun; each must still reach its caller cleanly.
TEST(CancelSafetyDeathTest, ReceivesCancelledWhileTheProcessExitsDoNotCrashIt) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before anything below makes a static, so it runs after their destructors:
        // the rest of an exit (shared libraries' finalizers) takes a while.
        std::atexit([] { std::this_thread::sleep_for(50ms); });
        auto* turns = new std::atomic<int>(0);
        for (int i = 0; i < 4; ++i) {
          // Left for the process to end with: the tasks still use them while it exits.
          auto* channel = new auto(base::mpsc::unbounded<int>());
          base::spawn(cancel_receives_forever(channel->second, *turns), "cancelled receives");
        }
        test_support::wait_until([&] { return turns->load() > 1000; });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// ---------------------------------------------------------------------------------------------
// wake-ups in turn

// A task woken in turn is queued behind the waker's handler: while that handler keeps its
// worker, the worker the runtime calls in does not take it. Woken plainly, the worker called in
// runs it meanwhile.
TEST(WakeInTurn, TheWokenTaskWaitsForTheWakersHandler) {
  for (bool in_turn : {true, false}) {
    SCOPED_TRACE(in_turn ? "in turn" : "posted");
    base::Runtime rt(2);
    auto [tx, rx] = base::mpsc::bounded<int>(1);
    std::atomic<bool> waiting{false}, received{false}, waker_done{false};
    std::atomic<bool> saw_waker_done{false};
    auto receiving = boost::asio::co_spawn(
        rt.get_executor(),
        [](base::mpsc::Receiver<int>& rx, std::atomic<bool>& waiting, std::atomic<bool>& received,
           std::atomic<bool>& waker_done, std::atomic<bool>& saw) -> awaitable<void> {
          waiting = true;
          auto r = co_await rx.recv();
          EXPECT_EQ(r, 1);
          saw = waker_done.load();
          received = true;
        }(rx, waiting, received, waker_done, saw_waker_done),
        boost::asio::use_future);
    ASSERT_TRUE(test_support::wait_until([&] { return waiting.load(); }));
    std::this_thread::sleep_for(20ms);  // the receive is queued by now
    auto waking = boost::asio::co_spawn(
        rt.get_executor(),
        [](base::mpsc::BoundedSender<int>& tx, bool in_turn, std::atomic<bool>& received,
           std::atomic<bool>& waker_done) -> awaitable<void> {
          if (in_turn) {
            base::WakeInTurn turn;
            EXPECT_TRUE(tx.try_send(1).has_value());
          } else {
            EXPECT_TRUE(tx.try_send(1).has_value());
          }
          // Keeps the worker: 50 ms in turn (nothing may take the woken task meanwhile), up to
          // 10 s posted (until the worker called in has run it).
          auto until = std::chrono::steady_clock::now() + (in_turn ? 50ms : 10s);
          while (std::chrono::steady_clock::now() < until && !(received && !in_turn)) std::this_thread::sleep_for(1ms);
          waker_done = true;
          co_return;
        }(tx, in_turn, received, waker_done),
        boost::asio::use_future);
    waking.get();
    receiving.get();
    EXPECT_EQ(saw_waker_done.load(), in_turn);
  }
}

// A task woken inline runs inside the wake-up, on the waker's thread; what it wakes in turn is
// posted as usual, and so is a waiter whose executor does not run on this thread (another
// runtime's). One worker: nothing posted to it can run before the waker's handler ends.
TEST(WakeInline, TheWokenTaskRunsInsideTheWakeUp) {
  base::Runtime rt(1);
  base::Runtime other(1);
  auto [tx_a, rx_a] = base::mpsc::bounded<int>(1);
  auto [tx_b, rx_b] = base::mpsc::bounded<int>(1);
  auto [tx_c, rx_c] = base::mpsc::bounded<int>(1);
  std::atomic<int> waiting{0};
  std::atomic<bool> a_done{false}, b_done{false}, c_done{false};
  std::atomic<std::thread::id> a_thread, c_thread;
  auto receiver = [](base::mpsc::Receiver<int>& rx, std::atomic<int>& waiting, std::atomic<bool>& done,
                     std::atomic<std::thread::id>* thread, base::mpsc::BoundedSender<int>* next) -> awaitable<void> {
    ++waiting;
    auto r = co_await rx.recv();
    EXPECT_EQ(r, 1);
    if (thread != nullptr) *thread = std::this_thread::get_id();
    done = true;
    if (next != nullptr) {
      EXPECT_TRUE(next->try_send(1).has_value());
    }
  };
  auto a = boost::asio::co_spawn(rt.get_executor(), receiver(rx_a, waiting, a_done, &a_thread, &tx_b), boost::asio::use_future);
  auto b = boost::asio::co_spawn(rt.get_executor(), receiver(rx_b, waiting, b_done, nullptr, nullptr), boost::asio::use_future);
  auto c = boost::asio::co_spawn(other.get_executor(), receiver(rx_c, waiting, c_done, &c_thread, nullptr),
                                 boost::asio::use_future);
  ASSERT_TRUE(test_support::wait_until([&] { return waiting.load() == 3; }));
  auto waking = boost::asio::co_spawn(
      rt.get_executor(),
      [](base::mpsc::BoundedSender<int>& tx_a, base::mpsc::BoundedSender<int>& tx_c, std::atomic<bool>& a_done,
         std::atomic<bool>& b_done, std::atomic<std::thread::id>& a_thread) -> awaitable<void> {
        {
          base::WakeInline in_line;
          EXPECT_TRUE(tx_a.try_send(1).has_value());
          EXPECT_TRUE(tx_c.try_send(1).has_value());
        }
        EXPECT_TRUE(a_done.load());
        EXPECT_EQ(a_thread.load(), std::this_thread::get_id());
        EXPECT_FALSE(b_done.load());
        co_return;
      }(tx_a, tx_c, a_done, b_done, a_thread),
      boost::asio::use_future);
  waking.get();
  a.get();
  b.get();
  c.get();
  EXPECT_TRUE(b_done.load());
  EXPECT_TRUE(c_done.load());
  EXPECT_NE(c_thread.load(), a_thread.load());
}
