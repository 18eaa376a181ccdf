/*
 * Exercises the once, lock, reference-count and thread-local primitives, mostly from several
 * threads at a time, so that a missing wait or lost exclusion shows as a wrong total after the
 * joins. Cases that end the process or leave a process-wide destructor behind run their own body
 * again in a child. There the in_child() branch does the work and reports values, while the parent
 * branch starts the child and checks its status and reports.
 */
#include "tessil/crypto/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "tessil/crypto/err/err.hpp"
#include "test_support/child.hpp"

namespace {

using namespace tessil;

std::atomic<int> once_runs{0};
std::atomic<bool> once_finished{false};
CRYPTO_once_t test_once = CRYPTO_ONCE_INIT;

// The sleep widens the window in which a caller let through too early would still read
// once_finished as false.
void slow_init() {
  once_runs++;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  once_finished = true;
}

TEST(Once, RunsOnceAndEveryCallerWaitsForIt) {
  std::latch start(8);
  std::atomic<int> saw_finished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      // Holds each thread until all eight have arrived, so that their CRYPTO_once calls overlap.
      start.arrive_and_wait();
      CRYPTO_once(&test_once, slow_init);
      if (once_finished) saw_finished++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(once_runs, 1);
  EXPECT_EQ(saw_finished, 8);
  CRYPTO_once(&test_once, slow_init);
  EXPECT_EQ(once_runs, 1);
}

TEST(Locks, ReadersShareWritersExclude) {
  CRYPTO_MUTEX lock;
  CRYPTO_MUTEX_init(&lock);
  CRYPTO_MUTEX_lock_read(&lock);
  CRYPTO_MUTEX_lock_read(&lock);  // a second reader does not wait
  CRYPTO_MUTEX_unlock_read(&lock);
  CRYPTO_MUTEX_unlock_read(&lock);

  static CRYPTO_STATIC_MUTEX static_lock = CRYPTO_STATIC_MUTEX_INIT;
  // Plain longs guarded only by the two locks: overlapping writers could lose increments and leave
  // a total below 4 * 2000 = 8000.
  long counter = 0, static_counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; i++) {
        CRYPTO_MUTEX_lock_write(&lock);
        counter++;
        CRYPTO_MUTEX_unlock_write(&lock);
        CRYPTO_STATIC_MUTEX_lock_write(&static_lock);
        static_counter++;
        CRYPTO_STATIC_MUTEX_unlock_write(&static_lock);
        CRYPTO_STATIC_MUTEX_lock_read(&static_lock);
        // This thread has already added one, and the counter never falls.
        EXPECT_GT(static_counter, 0);
        CRYPTO_STATIC_MUTEX_unlock_read(&static_lock);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 2000);
  EXPECT_EQ(static_counter, 4 * 2000);
  EXPECT_EQ(CRYPTO_MUTEX_cleanup(&lock), 0);
}

TEST(RefCount, IncrementAndDecrement) {
  CRYPTO_refcount_t count = 1;
  CRYPTO_refcount_inc(&count);
  EXPECT_EQ(count, 2u);
  // 2 to 1 leaves a reference, hence false; the next call goes 1 to 0 and reports true.
  EXPECT_FALSE(CRYPTO_refcount_dec_and_test_zero(&count));
  EXPECT_TRUE(CRYPTO_refcount_dec_and_test_zero(&count));
  EXPECT_EQ(count, 0u);
}

// A count that reaches the maximum sticks there: decrements neither lower it nor report zero, so
// its owner is never told to free the object.
TEST(RefCount, SaturatedCountNeverChanges) {
  CRYPTO_refcount_t count = CRYPTO_REFCOUNT_MAX - 1;
  CRYPTO_refcount_inc(&count);
  EXPECT_EQ(count, CRYPTO_REFCOUNT_MAX);
  for (int i = 0; i < 3; i++) {
    CRYPTO_refcount_inc(&count);
    EXPECT_FALSE(CRYPTO_refcount_dec_and_test_zero(&count));
  }
  EXPECT_EQ(count, CRYPTO_REFCOUNT_MAX);
}

TEST(RefCount, ConcurrentReleasesSeeZeroExactlyOnce) {
  for (int round = 0; round < 50; round++) {
    CRYPTO_refcount_t count = 1;
    CRYPTO_refcount_inc(&count);
    std::atomic<int> zeros{0};
    std::latch start(2);
    // Two holders each drop one reference of a count of 2. Two zeros would mean a double free,
    // none a leak.
    auto release = [&] {
      start.arrive_and_wait();
      if (CRYPTO_refcount_dec_and_test_zero(&count)) zeros++;
    };
    std::thread a(release), b(release);
    a.join();
    b.join();
    ASSERT_EQ(zeros, 1) << round;
    ASSERT_EQ(count, 0u);
  }
}

TEST(RefCount, ReleasingAZeroCountEndsTheProcess) {
  if (test_support::in_child()) {
    CRYPTO_refcount_t count = 0;
    // Must not return; the report below is reached only if it does, and the parent looks for that
    // key.
    CRYPTO_refcount_dec_and_test_zero(&count);
    test_support::child_report("survived", "yes");
    return;
  }
  auto r = test_support::run_current_test_in_child({}, {}, test_support::ChildEnd::kEndsTheProcess);
  // Death by a signal shows as 128 plus its number, so 134 where SIGABRT is 6.
  EXPECT_EQ(r.status, 128 + SIGABRT) << r.output;
  EXPECT_EQ(r.values.count("survived"), 0u);
}

// Needs a new thread, because the main one may already have filled slots in earlier cases.
TEST(ThreadLocal, FreshThreadHasNothing) {
  std::thread([] {
    for (unsigned slot = 0; slot < NUM_TESSIL_THREAD_LOCALS; slot++) {
      EXPECT_EQ(CRYPTO_get_thread_local(static_cast<thread_local_data_t>(slot)), nullptr);
    }
  }).join();
}

std::atomic<int> slot5_calls{0};
std::atomic<int> slot5_null_calls{0};
void slot5_destructor(void* value) {
  slot5_calls++;
  if (value == nullptr) slot5_null_calls++;
}

// Slot destructors are process-wide, so this runs in a child: the slot of the random state
// must not keep a test's destructor.
TEST(ThreadLocal, ExitRunsEveryRegisteredDestructorEvenForUnsetSlots) {
  if (test_support::in_child()) {
    int marker = 0;
    // Registers the destructor from this thread. The thread below never sets the slot, yet its
    // exit must still call the destructor, with null.
    ASSERT_EQ(CRYPTO_set_thread_local(TESSIL_THREAD_LOCAL_RAND, &marker, slot5_destructor), 1);
    EXPECT_EQ(CRYPTO_get_thread_local(TESSIL_THREAD_LOCAL_RAND), &marker);
    std::thread([] {
      // Only slot 0: the error queue.
      ERR_put_error(ERR_LIB_CRYPTO, 0, ERR_R_INTERNAL_ERROR, __FILE__, __LINE__);
      EXPECT_NE(CRYPTO_get_thread_local(TESSIL_THREAD_LOCAL_ERR), nullptr);
      EXPECT_EQ(CRYPTO_get_thread_local(TESSIL_THREAD_LOCAL_RAND), nullptr);
    }).join();
    // After join() the thread's exit destructors have run. The main thread has not exited, so
    // &marker is not counted and one null call remains.
    test_support::child_report("calls", std::to_string(slot5_calls.load()));
    test_support::child_report("null_calls", std::to_string(slot5_null_calls.load()));
    return;
  }
  auto r = test_support::run_current_test_in_child({});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["calls"], "1");
  EXPECT_EQ(r.values["null_calls"], "1");
}

TEST(ThreadLocal, ValuesArePerThread) {
  static std::atomic<int> freed;
  freed = 0;  // the case may run more than once in a process
  // Captures nothing, since freed is static, and so converts to a plain function pointer.
  auto destructor = [](void* v) {
    if (v != nullptr) freed++;
  };
  int a = 1, b = 2;
  std::thread([&] {
    ASSERT_EQ(CRYPTO_set_thread_local(TESSIL_THREAD_LOCAL_UNUSED_3, &a, destructor), 1);
    std::thread([&] {
      EXPECT_EQ(CRYPTO_get_thread_local(TESSIL_THREAD_LOCAL_UNUSED_3), nullptr);
      ASSERT_EQ(CRYPTO_set_thread_local(TESSIL_THREAD_LOCAL_UNUSED_3, &b, destructor), 1);
      EXPECT_EQ(CRYPTO_get_thread_local(TESSIL_THREAD_LOCAL_UNUSED_3), &b);
    }).join();
    EXPECT_EQ(CRYPTO_get_thread_local(TESSIL_THREAD_LOCAL_UNUSED_3), &a);
  }).join();
  // The inner thread's exit passes &b and the outer one's &a; calls with null are not counted.
  EXPECT_EQ(freed, 2);
  // Unregister the slot's destructor again.
  ASSERT_EQ(CRYPTO_set_thread_local(TESSIL_THREAD_LOCAL_UNUSED_3, nullptr, nullptr), 1);
}

TEST(Library, StateQueries) {
  CRYPTO_library_init();
  EXPECT_EQ(FIPS_mode(), 0);
  EXPECT_EQ(is_fips_build(), 0);
}

}  // namespace
