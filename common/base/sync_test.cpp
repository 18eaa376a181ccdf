#include "base/sync.hpp"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using base::awaitable;

TEST(FairMutex, HandsOffInArrivalOrderAndNeverToTheReleasingThread) {
  base::FairMutex m;
  std::vector<int> order;
  std::atomic<bool> tried{false};
  m.lock();
  std::vector<std::thread> threads;
  for (int i = 1; i <= 5; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard g(m);
      order.push_back(i);
      // Thread 1 keeps the mutex until the releasing thread has tried to take it back: otherwise
      // all five could be through before it tries, on a loaded machine.
      if (i == 1) {
        while (!tried.load()) std::this_thread::yield();
      }
    });
    // Thread i is queued before thread i+1 starts.
    ASSERT_TRUE(test_support::wait_until([&] { return m.waiters() == static_cast<std::size_t>(i); }));
  }
  m.unlock();
  // The mutex went to thread 1: the releasing thread cannot take it straight back.
  bool retaken = m.try_lock();
  tried = true;
  EXPECT_FALSE(retaken);
  if (retaken) m.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

TEST(FairMutex, MutualExclusionUnderContention) {
  base::FairMutex m;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        std::unique_lock g(m);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 5000);
}

TEST(AsyncMutex, WaitersGetTheMutexInArrivalOrder) {
  base::AsyncMutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  auto [tx, rx] = base::mpsc::unbounded<int>();
  for (int i = 1; i <= 5; ++i) {
    base::spawn([](base::AsyncMutex& m, base::mpsc::Sender<int> tx, int i) -> awaitable<void> {
      auto g = co_await m.lock();
      EXPECT_TRUE(tx.send(i));
      co_await base::sleep(1ms);  // still held: the next one waits
    }(m, tx, i));
    ASSERT_TRUE(test_support::wait_until([&] { return m.waiters() == static_cast<std::size_t>(i); }));
  }
  held->unlock();
  EXPECT_FALSE(m.try_lock());  // handed to the first waiter
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) order.push_back(*rx.blocking_recv());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(test_support::wait_until([&] { return m.try_lock().has_value(); }));
}

TEST(AsyncMutex, LockUnderTimeoutsNeverLeaksOrDoublesTheLock) {
  base::AsyncMutex m;
  std::atomic<int> inside{0};
  std::atomic<int> acquired{0};
  std::atomic<int> timed_out{0};
  auto worker = [](base::AsyncMutex& m, std::atomic<int>& inside, std::atomic<int>& acquired,
                   std::atomic<int>& timed_out, int seed) -> awaitable<void> {
    for (int i = 0; i < 500; ++i) {
      auto g = co_await base::timeout(std::chrono::microseconds((seed * 7 + i) % 50), m.lock());
      if (!g) {
        ++timed_out;
        continue;
      }
      EXPECT_EQ(++inside, 1);
      ++acquired;
      if (i % 3 == 0) co_await base::sleep(std::chrono::microseconds(20));
      --inside;
    }
  };
  auto [tx, rx] = base::mpsc::unbounded<int>();
  for (int w = 0; w < 6; ++w) {
    base::spawn([](auto worker, base::AsyncMutex& m, std::atomic<int>& in, std::atomic<int>& acq,
                   std::atomic<int>& to, int w, base::mpsc::Sender<int> tx) -> awaitable<void> {
      co_await worker(m, in, acq, to, w);
      EXPECT_TRUE(tx.send(w));
    }(worker, m, inside, acquired, timed_out, w, tx));
  }
  { auto gone = std::move(tx); }
  while (rx.blocking_recv()) {
  }
  EXPECT_EQ(acquired + timed_out, 6 * 500);
  EXPECT_GT(timed_out, 0);
  EXPECT_EQ(m.waiters(), 0u);
  EXPECT_TRUE(m.try_lock());  // nobody kept it
}

TEST(AsyncRwLock, ReadersShareAWriterExcludesAndQueuedWritersGoFirst) {
  base::AsyncRwLock lock;
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(lock.try_write());

  // A writer queues behind the readers; a reader arriving after it queues behind the writer.
  auto strand = boost::asio::make_strand(base::runtime_executor());
  auto [tx, rx] = base::mpsc::unbounded<std::string>();
  base::spawn_on(strand, [](base::AsyncRwLock& l, base::mpsc::Sender<std::string> tx) -> awaitable<void> {
    auto w = co_await l.write();
    EXPECT_TRUE(tx.send("writer"));
  }(lock, tx));
  base::spawn_on(strand, [](base::AsyncRwLock& l, base::mpsc::Sender<std::string> tx) -> awaitable<void> {
    auto r = co_await l.read();
    EXPECT_TRUE(tx.send("late reader"));
  }(lock, tx));
  ASSERT_TRUE(test_support::wait_until([&] { return lock.waiters() == 2; }));
  EXPECT_FALSE(lock.try_read());  // the queued writer keeps new readers out
  r1.reset();
  EXPECT_EQ(rx.blocking_recv_for(20ms).error().kind(), base::RecvTimeoutError::Kind::Timeout);
  r2.reset();
  EXPECT_EQ(rx.blocking_recv(), "writer");
  EXPECT_EQ(rx.blocking_recv(), "late reader");
  // The late reader lets go of its guard after its send: the lock must outlive that.
  EXPECT_TRUE(test_support::wait_until([&] { return lock.try_write().has_value(); }));
}

TEST(AsyncRwLock, ACancelledQueuedWriterLetsTheReadersBehindItIn) {
  base::AsyncRwLock lock;
  auto r = lock.try_read();
  auto [tx, rx] = base::mpsc::unbounded<std::string>();
  base::spawn([](base::AsyncRwLock& l, base::mpsc::Sender<std::string> tx) -> awaitable<void> {
    auto w = co_await base::timeout(200ms, l.write());
    EXPECT_TRUE(tx.send(w ? "writer" : "writer gave up"));
  }(lock, tx));
  ASSERT_TRUE(test_support::wait_until([&] { return lock.waiters() == 1; }));
  base::spawn([](base::AsyncRwLock& l, base::mpsc::Sender<std::string> tx) -> awaitable<void> {
    auto g = co_await l.read();
    EXPECT_TRUE(tx.send("reader"));
  }(lock, tx));
  ASSERT_TRUE(test_support::wait_until([&] { return lock.waiters() == 2; }));
  // Both get through while the first reader still holds the lock: the reader only once the
  // writer ahead of it has left the queue.
  std::set<std::string> got{*rx.blocking_recv(), *rx.blocking_recv()};
  EXPECT_EQ(got, (std::set<std::string>{"writer gave up", "reader"}));
  EXPECT_TRUE(r.has_value());
  r.reset();
  // The reader lets go of its guard after its send: the lock must outlive that.
  EXPECT_TRUE(test_support::wait_until([&] { return lock.try_write().has_value(); }));
}

struct InitError {
  std::string text;
};

TEST(AsyncOnceCell, OneInitialiserRunsAndAFailureIsNotKept) {
  base::AsyncOnceCell<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  std::atomic<int> calls{0};

  // The first attempt fails: its caller gets the error, the cell stays empty.
  auto failed = base::block_on(cell.get_or_try_init([&]() -> awaitable<std::expected<std::string, InitError>> {
    ++calls;
    co_return std::unexpected(InitError{"boom"});
  }));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "boom");
  EXPECT_FALSE(cell.initialized());

  // Eight concurrent callers: one initialiser runs, everyone gets its value.
  auto [tx, rx] = base::mpsc::unbounded<std::string>();
  for (int i = 0; i < 8; ++i) {
    base::spawn([](base::AsyncOnceCell<std::string>& cell, std::atomic<int>& calls,
                   base::mpsc::Sender<std::string> tx) -> awaitable<void> {
      auto v = co_await cell.get_or_try_init([&]() -> awaitable<std::expected<std::string, InitError>> {
        ++calls;
        co_await base::sleep(20ms);
        co_return std::string("value");
      });
      EXPECT_TRUE(tx.send(v ? v->get() : "error"));
    }(cell, calls, tx));
  }
  { auto gone = std::move(tx); }
  int n = 0;
  while (auto v = rx.blocking_recv()) {
    EXPECT_EQ(*v, "value");
    ++n;
  }
  EXPECT_EQ(n, 8);
  EXPECT_EQ(calls, 2);
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "value");
}

TEST(AsyncOnceCell, AfterAFailureTheNextWaiterInitialises) {
  base::AsyncOnceCell<int> cell;
  std::atomic<int> attempts{0};
  auto [tx, rx] = base::mpsc::unbounded<std::string>();
  for (int i = 0; i < 3; ++i) {
    base::spawn([](base::AsyncOnceCell<int>& cell, std::atomic<int>& attempts,
                   base::mpsc::Sender<std::string> tx) -> awaitable<void> {
      auto v = co_await cell.get_or_try_init([&]() -> awaitable<std::expected<int, InitError>> {
        int n = ++attempts;
        co_await base::sleep(5ms);
        if (n == 1) co_return std::unexpected(InitError{"first fails"});
        co_return 42;
      });
      EXPECT_TRUE(tx.send(v ? std::to_string(v->get()) : v.error().text));
    }(cell, attempts, tx));
  }
  { auto gone = std::move(tx); }
  std::multiset<std::string> results;
  while (auto v = rx.blocking_recv()) results.insert(*v);
  EXPECT_EQ(results, (std::multiset<std::string>{"42", "42", "first fails"}));
  EXPECT_EQ(attempts, 2);
}

TEST(ShardedMap, OperationsAndCallbacksThatUseTheMapAgain) {
  base::ShardedMap<std::string, int> map;
  EXPECT_FALSE(map.insert("a", 1));
  EXPECT_EQ(map.insert("a", 2), 1);
  EXPECT_FALSE(map.try_insert("a", 3));
  EXPECT_TRUE(map.try_insert("b", 3));
  EXPECT_EQ(map.get("a"), 2);
  EXPECT_EQ(map.with("a", [](int& v) { return v *= 10; }), 20);
  EXPECT_EQ(map.with("zz", [](int& v) { return v; }), std::nullopt);
  EXPECT_EQ(map.read("b", [](const int& v) { return v + 1; }), 4);
  EXPECT_EQ(map.with_or_insert("c", [] { return 100; }, [](int& v) { return ++v; }), 101);
  EXPECT_EQ(map.with_or_insert("c", [] { return 0; }, [](int& v) { return ++v; }), 102);
  EXPECT_EQ(map.size(), 3u);
  // for_each holds no lock while it calls back, so the callback may lock the same shard.
  int visited = 0;
  map.for_each([&](const std::string& k, const int&) {
    ++visited;
    EXPECT_TRUE(map.with(k, [](int& v) { v = -1; }));
    EXPECT_EQ(map.remove(k), -1);
  });
  EXPECT_EQ(visited, 3);
  EXPECT_TRUE(map.empty());
  map.insert("x", 1);
  map.clear();
  EXPECT_FALSE(map.contains("x"));
}

// The walks pass over empty shards without locking them: every path that fills a shard or
// empties it must keep that record, or entries go missing from snapshot, size and for_each.
TEST(ShardedMap, WalksSeeEveryEntryAsShardsFillAndEmpty) {
  base::ShardedMap<int, int> map;
  std::map<int, int> model;
  auto check = [&] {
    auto snap = map.snapshot();
    EXPECT_EQ((std::map<int, int>(snap.begin(), snap.end())), model);
    std::map<int, int> walked;
    map.for_each([&](const int& k, const int& v) { walked.emplace(k, v); });
    EXPECT_EQ(walked, model);
    EXPECT_EQ(map.size(), model.size());
    EXPECT_EQ(map.empty(), model.empty());
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // 200 keys fill all 16 shards whatever the seed; each insert path in turn.
    for (int k = 0; k < 200; ++k) {
      switch (k % 3) {
        case 0: map.insert(k, k); break;
        case 1: EXPECT_TRUE(map.try_insert(k, k)); break;
        default: map.with_or_insert(k, [k] { return k; }, [](int&) {}); break;
      }
      model[k] = k;
    }
    check();
    for (int k = 0; k < 200; k += 2) {
      EXPECT_EQ(map.remove(k), k);
      model.erase(k);
    }
    check();
    if (round == 0) {
      for (int k = 1; k < 200; k += 2) EXPECT_EQ(map.remove(k), k);
      model.clear();
    } else {
      map.clear();
      model.clear();
    }
    check();
  }
}

// A thread sees its own insert in a walk that starts after it, and its removal too, while
// others fill and empty the shards around it.
TEST(ShardedMap, AWalkAfterAnInsertSeesIt) {
  base::ShardedMap<int, int> map;
  std::atomic<int> missed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        map.insert(t, i);
        bool seen = false;
        for (const auto& [k, v] : map.snapshot()) seen = seen || (k == t && v == i);
        if (!seen || map.empty()) ++missed;
        map.remove(t);
        for (const auto& [k, v] : map.snapshot()) {
          if (k == t) ++missed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(missed, 0);
  EXPECT_TRUE(map.empty());
}

TEST(ShardedMap, ConcurrentWritersAndReaders) {
  base::ShardedMap<int, int> map;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        map.with_or_insert(i % 100, [] { return 0; }, [](int& v) { return ++v; });
        if (t % 2 == 0) (void)map.snapshot();
      }
    });
  }
  for (auto& t : threads) t.join();
  int total = 0;
  map.for_each([&](const int&, const int& v) { total += v; });
  EXPECT_EQ(total, 8 * 2000);
  EXPECT_EQ(map.size(), 100u);
}

}  // namespace

namespace {

TEST(SetOnce, HoldsTheFirstValueAndASecondWriteAborts) {
  base::SetOnce<std::shared_ptr<int>> cell("TEST_CELL");
  EXPECT_EQ(cell.get(), std::nullopt);
  cell.set(std::make_shared<int>(7));
  ASSERT_TRUE(cell.get());
  EXPECT_EQ(**cell.get(), 7);
  EXPECT_DEATH(cell.set(std::make_shared<int>(8)), "TEST_CELL is already set");
  cell.reset_for_tests();
  EXPECT_EQ(cell.get(), std::nullopt);
}

TEST(Locked, ChangesUnderTheLockLoseNothing) {
  static constinit base::Locked<int> counter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 10000; ++i) counter.with([](int& v) { ++v; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.get(), 40000);
  EXPECT_EQ(counter.replace(0), 40000);
  EXPECT_EQ(counter.with([](const int& v) { return v + 1; }), 1);
}

// A task that waits once on `n` and reports whether it woke.
awaitable<void> wait_once(base::Notify& n, std::atomic<int>& woke) {
  co_await n.notified();
  ++woke;
}

TEST(Notify, KeepsOneNotificationForTheNextWaitAndWakesAWaiter) {
  base::Notify n;
  std::atomic<int> woke{0};
  // Made while nobody waits: kept, and two are kept as one.
  n.notify_one();
  n.notify_one();
  ASSERT_TRUE(base::block_on(base::timeout(5s, wait_once(n, woke)))) << "the notification was not kept";
  EXPECT_EQ(woke, 1);
  base::spawn(wait_once(n, woke));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woke, 1) << "the two notifications woke twice";
  // From a plain thread, to the task waiting now.
  std::thread([&] { n.notify_one(); }).join();
  EXPECT_TRUE(test_support::wait_until([&] { return woke == 2; }));
}

// A notification made while one is kept is kept as one, and the waiter that takes it sees what
// both notifiers did before them (each thread's write is plain: a race would show under TSan).
TEST(Notify, TheKeptNotificationCarriesWhatEachNotifierDidBefore) {
  for (int round = 0; round < 50; ++round) {
    base::Notify n;
    int first = 0, second = 0;
    std::atomic<bool> done{false};
    std::thread notifier([&] {
      first = round + 1;
      n.notify_one();
      second = round + 1;
      n.notify_one();
      done.store(true, std::memory_order_relaxed);
    });
    while (!done.load(std::memory_order_relaxed)) std::this_thread::yield();
    std::atomic<int> woke{0};
    ASSERT_TRUE(base::block_on(base::timeout(5s, wait_once(n, woke))));
    EXPECT_EQ(first, round + 1);
    EXPECT_EQ(second, round + 1);
    notifier.join();
  }
}

// A wait cut short leaves nothing behind: a notification after it is kept for the next wait
// instead of going to the task that has gone. Each round cuts a wait at a different moment,
// some of them racing a notification (which the cut wait may or may not have used up: a
// waiter looks at its state again before it waits, so nothing rests on it).
TEST(Notify, ACancelledWaitLeavesNothingBehind) {
  for (int round = 0; round < 200; ++round) {
    base::Notify n;
    std::thread notifier;
    if (round % 2 == 1) {
      notifier = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(round % 50));
        n.notify_one();
      });
    }
    (void)base::block_on(base::timeout(std::chrono::microseconds(round % 40), [](base::Notify& n) -> awaitable<void> {
      co_await n.notified();
    }(n)));
    if (notifier.joinable()) notifier.join();
    n.notify_one();
    std::atomic<int> woke{0};
    auto again = base::block_on(base::timeout(5s, wait_once(n, woke)));
    ASSERT_TRUE(again) << "round " << round << ": the notification went to the wait that was cut short";
    EXPECT_EQ(woke, 1);
  }
}

}  // namespace
