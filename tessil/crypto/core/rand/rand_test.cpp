// RAND_bytes, the per-thread generators and the seed-DRBG tree. Each case that depends on the
// process's random state (its global seed DRBG, its jitter collector, the exit destructors) runs
// in a child process of its own.
#include "tessil/crypto/core/rand/rand.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tessil/crypto/core/rand/entropy.hpp"
#include "tessil/crypto/core/rand/rand_internal.hpp"
#include "tessil/crypto/rand_extra/jitter.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/seccomp.hpp"
#include "test_support/child.hpp"

namespace {

using namespace tessil;

// Two lower-case digits per byte, high nibble first: 0x5c gives "5c".
std::string hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Runs `body` on a new thread and waits for it.
template <typename F>
void on_new_thread(F body) {
  // The new thread has made no request yet, so the body sees the first-use path of the per-thread
  // state. Joining before returning lets the body capture the caller's locals by reference.
  std::thread t(body);
  t.join();
}

TEST(Rand, ZeroLengthTouchesNothing) {
  on_new_thread([] {
    EXPECT_EQ(RAND_bytes(nullptr, 0), 1);
    // A real array even for length 0, since the user pointer is checked whatever the length.
    const uint8_t user[32] = {};
    EXPECT_EQ(RAND_bytes_with_user_prediction_resistance(nullptr, 0, user), 1);
    // An empty request returns before any per-thread state is created. The 8-byte request that
    // follows does create it, which shows that the null here comes from the length and not from
    // the accessor.
    EXPECT_EQ(rand_thread_state_for_testing(), nullptr);
    uint8_t b[8];
    EXPECT_EQ(RAND_bytes(b, sizeof b), 1);
    EXPECT_NE(rand_thread_state_for_testing(), nullptr);
  });
}

TEST(Rand, NullBuffersEndTheProcess) {
  // The same test body runs twice: the parent starts a child that takes this branch, and the
  // environment variable tells the child which call to make.
  if (test_support::in_child()) {
    const std::string which = getenv("TESSIL_RAND_CASE");
    if (which == "buffer") RAND_bytes(nullptr, 1);
    if (which == "user") {
      uint8_t b[1];
      // Length 0 with a null user input: the process ends here only if the pointer is checked
      // before the empty-length return.
      RAND_bytes_with_user_prediction_resistance(b, 0, nullptr);
    }
    // Reached only when the chosen call came back, in which case the child does not die by SIGABRT
    // and the parent's status comparison fails.
    return;
  }
  for (const char* which : {"buffer", "user"}) {
    auto r = test_support::run_current_test_in_child({{"TESSIL_RAND_CASE", which}}, {}, test_support::ChildEnd::kEndsTheProcess);
    EXPECT_EQ(r.status, 128 + SIGABRT) << which << r.output;
  }
}

TEST(Rand, ReseedPolicy) {
  on_new_thread([] {
    // These counters are shared by the whole process, so the differences taken below are exact
    // only while no other thread is making requests.
    auto& c = rand_counters_for_testing;
    // 200 pieces of 65,536 bytes, the most one generate call produces, so filling the whole buffer
    // takes exactly 200 generate calls.
    std::vector<uint8_t> buf(200 * 65536);
    RAND_bytes(buf.data(), 16);
    rand_thread_local_state* s = rand_thread_state_for_testing();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->reseed_calls_since_initialization, 0u);  // the first request does not reseed
    // A source without this method supplies no additional input, so the count expected for a plain
    // request depends on the source chosen on this host.
    const bool pr = s->entropy_source->methods->get_prediction_resistance != nullptr;
    // 65,537 bytes: two generate calls, only the first with the prediction-resistance input.
    uint64_t g = c.generates, gi = c.generates_with_input;
    // 65,537 is one byte more than a single generate call can give, the smallest request that
    // needs a second call.
    RAND_bytes(buf.data(), 65537);
    EXPECT_EQ(c.generates - g, 2u);
    EXPECT_EQ(c.generates_with_input - gi, pr ? 1u : 0u);
    // With a user input the first call always has one.
    gi = c.generates_with_input;
    const uint8_t user[32] = {1};
    RAND_bytes_with_user_prediction_resistance(buf.data(), 65537, user);
    EXPECT_EQ(c.generates_with_input - gi, 1u);
    // Call 4,096 since seeding does not reseed; call 4,097 does, leaving the count at 1.
    s->generate_calls_since_seed = 4095;
    const uint64_t reseeds = s->reseed_calls_since_initialization;
    // The count is set by hand to avoid making thousands of calls. At 4,095 it is still below the
    // interval of 4,096, so this call generates without reseeding and moves it to 4,096.
    RAND_bytes(buf.data(), 1);
    EXPECT_EQ(s->reseed_calls_since_initialization, reseeds);
    EXPECT_EQ(s->generate_calls_since_seed, 4096u);
    // The count now equals the interval, so the reseed comes first and clears it, and this call's
    // own generate makes it 1.
    RAND_bytes(buf.data(), 1);
    EXPECT_EQ(s->reseed_calls_since_initialization, reseeds + 1);
    EXPECT_EQ(s->generate_calls_since_seed, 1u);
    // Inside one long request: 200 calls starting 4,000 after a seeding reseed once, before
    // call 97, and leave 104 since.
    s->generate_calls_since_seed = 4000;
    // From 4,000 there is room for 96 calls before the count reaches 4,096. The reseed clears it
    // and the other 200 - 96 = 104 calls are counted afresh.
    RAND_bytes(buf.data(), buf.size());
    EXPECT_EQ(s->reseed_calls_since_initialization, reseeds + 2);
    EXPECT_EQ(s->generate_calls_since_seed, 104u);
  });
}

TEST(Rand, TreeDrbgsReseedFromTheLevelAbove) {
  if (test_support::in_child()) {
    uint8_t b[16];
    RAND_bytes(b, sizeof b);
    rand_thread_local_state* s = rand_thread_state_for_testing();
    // Only this source has the tree of DRBGs examined below. The child passes the reason back as a
    // value so that the parent can mark the case as skipped.
    if (s->entropy_source->methods->id != kTreeJitterSourceId) {
      test_support::child_report("skip", "not the tree-jitter source");
      return;
    }
    tree_jitter_drbg_t* t = tree_jitter_drbg_for_testing(s->entropy_source);
    // A null source selects the DRBG shared by the whole process, the level between the per-thread
    // tree DRBG and the jitter collector.
    tree_jitter_drbg_t* global = tree_jitter_drbg_for_testing(nullptr);
    // The baselines are taken after the first request, so the initial seeding of each level is
    // left out of the differences.
    const auto reads0 = tree_jitter_counters_for_testing().jitter_reads;
    const uint64_t t0 = tree_jitter_seedings_for_testing(t), g0 = tree_jitter_seedings_for_testing(global);
    // Each front reseed derives once from the thread DRBG.
    tree_jitter_ctr_drbg_for_testing(t)->reseed_counter = (uint64_t{1} << 20);
    // A count at the interval makes the next request reseed the thread's front DRBG, and that
    // reseed is what draws on the tree DRBG below it. The same assignment is repeated before each
    // step because every reseed clears the count.
    s->generate_calls_since_seed = 4096;
    RAND_bytes(b, sizeof b);  // derivation with counter 2^20: no reseed yet
    test_support::child_report("t1", std::to_string(tree_jitter_seedings_for_testing(t) - t0));
    s->generate_calls_since_seed = 4096;
    RAND_bytes(b, sizeof b);  // counter 2^20 + 1: reseeds from the global DRBG
    test_support::child_report("t2", std::to_string(tree_jitter_seedings_for_testing(t) - t0));
    test_support::child_report("g2", std::to_string(tree_jitter_seedings_for_testing(global) - g0));
    // Both counters must be past their limits. The per-thread tree DRBG has to reseed for the
    // global one to be asked at all, and the global one has to be over 2^24 to read jitter before
    // answering.
    tree_jitter_ctr_drbg_for_testing(global)->reseed_counter = (uint64_t{1} << 24) + 1;
    tree_jitter_ctr_drbg_for_testing(t)->reseed_counter = (uint64_t{1} << 20) + 1;
    s->generate_calls_since_seed = 4096;
    RAND_bytes(b, sizeof b);  // the global DRBG reseeds from jitter
    test_support::child_report("g3", std::to_string(tree_jitter_seedings_for_testing(global) - g0));
    // Measured over all three steps: the first two are served without touching the collector, so
    // the total of 1 belongs to the last.
    test_support::child_report("reads", std::to_string(tree_jitter_counters_for_testing().jitter_reads - reads0));
    return;
  }
  auto r = test_support::run_current_test_in_child({});
  ASSERT_EQ(r.status, 0) << r.output;
  if (!r.values["skip"].empty()) GTEST_SKIP() << r.values["skip"];
  EXPECT_EQ(r.values["t1"], "0");
  EXPECT_EQ(r.values["t2"], "1");
  EXPECT_EQ(r.values["g2"], "0");
  EXPECT_EQ(r.values["g3"], "1");
  EXPECT_EQ(r.values["reads"], "1");
}

// Without fork detection (a kernel that refuses MADV_WIPEONFORK) every later request reseeds.
TEST(Rand, WithoutDetectionEveryLaterRequestReseeds) {
  if (test_support::in_child()) {
    const uint32_t advice = 18;  // MADV_WIPEONFORK
    // Installed before the first request, so that the refusal is already in place when fork
    // detection is set up.
    if (!tessil_test::install_seccomp_errno(SYS_madvise, EINVAL, &advice)) std::abort();
    uint8_t b[16];
    // The first request seeds a new state, which does not count as a reseed. The other three each
    // reseed, giving 4 - 1 = 3.
    for (int i = 0; i < 4; i++) RAND_bytes(b, sizeof b);
    test_support::child_report("reseeds",
                               std::to_string(rand_thread_state_for_testing()->reseed_calls_since_initialization));
    return;
  }
  auto r = test_support::run_current_test_in_child({});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["reseeds"], "3");
}

// Jitter reads scripted: a number of failures before the reads succeed.
std::atomic<int> g_fail_reads{0};
ssize_t scripted_read(jent_collector* ec, char* data, size_t len) {
  // fetch_sub returns the old value. Starting from 2, the calls see 2 and 1 and fail, then see 0
  // and read for real; later calls see negative values and also succeed.
  if (g_fail_reads.fetch_sub(1) > 0) return -1;
  return jent_read_entropy(ec, data, len);
}

TEST(Rand, JitterIsReadOnceForTheWholeProcessAndRetriedTwice) {
  if (test_support::in_child()) {
    g_fail_reads = std::atoi(getenv("TESSIL_RAND_FAILS"));
    // Replaced before the first request, because seeding the global DRBG is what reads jitter.
    jitter_calls_for_testing()->read = scripted_read;
    uint8_t b[16];
    RAND_bytes(b, sizeof b);
    auto c = tree_jitter_counters_for_testing();
    test_support::child_report("reads", std::to_string(c.jitter_reads));
    test_support::child_report("made", std::to_string(c.collectors_allocated));
    test_support::child_report("freed", std::to_string(c.collectors_freed));
    // A second thread builds its own state but is seeded through the global DRBG that already
    // exists, so the number of jitter reads stays the same.
    on_new_thread([] {
      uint8_t x[16];
      RAND_bytes(x, sizeof x);
    });
    test_support::child_report("reads2", std::to_string(tree_jitter_counters_for_testing().jitter_reads));
    return;
  }
  auto r = test_support::run_current_test_in_child({{"TESSIL_RAND_FAILS", "0"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["reads"], "1");
  EXPECT_EQ(r.values["made"], "1");
  EXPECT_EQ(r.values["freed"], "0");
  EXPECT_EQ(r.values["reads2"], "1");
  // Each failed read discards its collector and the retry allocates another: three made, two
  // freed, and the one that worked is kept.
  r = test_support::run_current_test_in_child({{"TESSIL_RAND_FAILS", "2"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["reads"], "3");
  EXPECT_EQ(r.values["made"], "3");
  EXPECT_EQ(r.values["freed"], "2");
  // A third failure uses up the last retry, so the process ends instead of continuing without a
  // seed.
  r = test_support::run_current_test_in_child({{"TESSIL_RAND_FAILS", "3"}}, {}, test_support::ChildEnd::kEndsTheProcess);
  EXPECT_EQ(r.status, 128 + SIGABRT) << r.output;
}

TEST(Rand, ForkedChildReseedsAndDiffers) {
  if (test_support::in_child()) {
    uint8_t b[32];
    // Drawn before the fork so that the child inherits a state that is already seeded; a state
    // first created in the child would not exercise the reseed.
    RAND_bytes(b, sizeof b);
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
      rand_thread_local_state* s = rand_thread_state_for_testing();
      const uint64_t before = s->reseed_calls_since_initialization;
      RAND_bytes(b, sizeof b);
      const uint8_t reseeded = s->reseed_calls_since_initialization == before + 1;
      // The flag goes first and the 32 bytes second, the order in which the parent reads them. The
      // child leaves through _exit, so it runs neither exit handlers nor the rest of the test.
      if (write(fds[1], &reseeded, 1) != 1 || write(fds[1], b, sizeof b) != ssize_t(sizeof b)) _exit(1);
      _exit(0);
    }
    uint8_t reseeded = 0, child_out[32];
    if (read(fds[0], &reseeded, 1) != 1 || read(fds[0], child_out, 32) != 32) std::abort();
    int status;
    waitpid(pid, &status, 0);
    // The parent's first draw after the fork, matching the child's first draw. Two unchanged
    // copies of one generator would give the same 32 bytes here.
    RAND_bytes(b, sizeof b);
    test_support::child_report("reseeded", std::to_string(reseeded));
    test_support::child_report("differ", std::to_string(std::memcmp(b, child_out, 32) != 0));
    return;
  }
  auto r = test_support::run_current_test_in_child({});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["differ"], "1");
  // Detected or not, an existing state reseeds: after the fork by the new number, without
  // detection on every request.
  EXPECT_EQ(r.values["reseeded"], "1");
}

TEST(Rand, SourceChoiceAndRdrand) {
  if (test_support::in_child()) {
    if (getenv("TESSIL_RAND_DEVICE") != nullptr) {
      // A private mount namespace with a tmpfs over /dev stands in for a virtual machine's
      // device (a directory: present, though it cannot be mapped).
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) {
        // Creating the namespace or mounting can be refused, for instance without the needed
        // privilege; that says nothing about the source choice, so it is reported as a skip.
        test_support::child_report("skip", "no private mount namespace");
        return;
      }
      if (mkdir("/dev/sysgenid", 0700) != 0) std::abort();
    }
    // The source is picked when the thread's state is created, so the replacement /dev has to be
    // in place before this request.
    uint8_t b[16];
    RAND_bytes(b, sizeof b);
    const auto* m = rand_thread_state_for_testing()->entropy_source->methods;
    test_support::child_report("id", std::to_string(m->id));
    test_support::child_report("pr", std::to_string(m->get_prediction_resistance != nullptr));
    return;
  }
  // With the real device present, the first child below would pick source 2 and its expectations
  // would not apply.
  if (access("/dev/sysgenid", F_OK) == 0) GTEST_SKIP() << "this host has /dev/sysgenid";
  auto r = test_support::run_current_test_in_child({});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["id"], "1");
  EXPECT_EQ(r.values["pr"], tessil_test::cpu_has(tessil_test::kRDRAND) ? "1" : "0");
  // Under this capability override the source must offer no prediction resistance, even on a
  // processor that has RDRAND.
  r = test_support::run_current_test_in_child({{"TESSIL_ia32cap", "~0x4000000000000000"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["pr"], "0");
  r = test_support::run_current_test_in_child({{"TESSIL_RAND_DEVICE", "1"}});
  ASSERT_EQ(r.status, 0) << r.output;
  if (r.values["skip"].empty()) {
    EXPECT_EQ(r.values["id"], "2");
    EXPECT_EQ(r.values["pr"], "0");
  }
  uint8_t buf[16];
  // The length must be a non-zero multiple of 8: both 12 and 0 are refused. These refusals are
  // checked on every processor, while the successful call below needs the instruction.
  EXPECT_EQ(rdrand_multiple8(buf, 12), 0);
  EXPECT_EQ(rdrand_multiple8(buf, 0), 0);
  if (tessil_test::cpu_has(tessil_test::kRDRAND)) {
    EXPECT_EQ(rdrand_multiple8(buf, 16), 1);
  }
}

TEST(Rand, ThreadsGetDistinctOutput) {
  std::vector<std::thread> threads;
  // Sized before any thread starts, so the strings never move and each thread can write its own
  // element without a lock. They are read only after every join.
  std::vector<std::string> outs(16);
  for (int t = 0; t < 16; t++) {
    threads.emplace_back([t, &outs] {
      uint8_t b[32];
      for (int i = 0; i < 200; i++) RAND_bytes(b, sizeof b);
      outs[size_t(t)] = hex(b, sizeof b);
    });
  }
  for (auto& th : threads) th.join();
  // A set drops duplicates, so a size of 16 means that no two threads ended on the same 32 bytes.
  EXPECT_EQ(std::set<std::string>(outs.begin(), outs.end()).size(), 16u);
}

// A child that returns from main while workers keep asking, some exiting and some starting.
TEST(Rand, ExitWhileThreadsAskEndsPromptly) {
  if (test_support::in_child()) {
    // Static because the detached threads outlive this block. It stays true, so the workers are
    // still asking while the process exits.
    static std::atomic<bool> go{true};
    for (int t = 0; t < 6; t++) {
      std::thread([] {
        uint8_t b[64];
        while (go.load()) {
          RAND_bytes(b, sizeof b);
          // A short-lived thread, so that states are also being created and destroyed while the
          // exit destructors run.
          std::thread([] {
            uint8_t c[16];
            RAND_bytes(c, sizeof c);
          }).detach();
          usleep(100);
        }
      }).detach();
    }
    usleep(20000);
    test_support::child_report("ran", "1");
    return;  // main returns with the workers still running
  }
  // The outcome depends on how threads interleave with the exit, so one run proves little and the
  // case is repeated.
  for (int i = 0; i < 10; i++) {
    auto r = test_support::run_current_test_in_child({});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["ran"], "1");
  }
}

}  // namespace
