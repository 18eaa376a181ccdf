/*
 * Checks the fork, snapshot and combined generation numbers from the outside, by really forking
 * and by faking kernel behaviour. Fork cases use in_fork, which brings one number back through a
 * pipe and compares it with the parent's reading. Cases that need a special kernel or device
 * answer rerun the test in a child, because detection is set up once per process and the fake must
 * be in place before the first query.
 */
#include "tessil/crypto/ube/ube.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tessil/crypto/err/err.hpp"
#include "tessil/test/seccomp.hpp"
#include "test_support/child.hpp"

namespace {

using namespace tessil;

// Runs `f` in a forked child and returns what it wrote (a number) through a pipe.
template <typename F>
uint64_t in_fork(F f) {
  // All ones stands for a failed pipe or a child that delivered no full number, so such a failure
  // does not look like a generation.
  int fds[2];
  if (pipe(fds) != 0) return ~uint64_t{0};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const uint64_t v = f();
    if (write(fds[1], &v, sizeof v) != sizeof v) _exit(2);
    // _exit leaves without running exit handlers or the rest of the test program in the child.
    _exit(0);
  }
  // The parent's write end must be closed before the read: otherwise a child that dies early would
  // leave the read waiting instead of giving end of file.
  close(fds[1]);
  uint64_t v = ~uint64_t{0};
  if (read(fds[0], &v, sizeof v) != sizeof v) v = ~uint64_t{0};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return v;
}

// Marks an unavailable number with all ones minus 1, which keeps it apart from in_fork's own
// failure value.
uint64_t ube() {
  uint64_t v = 0;
  return CRYPTO_get_ube_generation_number(&v) ? v : ~uint64_t{0} - 1;
}

TEST(Ube, ForksRaiseTheNumbersOncePerObservedChange) {
  // With a real device the snapshot expectations below, 0 and unsupported, would not hold.
  if (access(CRYPTO_get_sysgenid_path(), F_OK) == 0) GTEST_SKIP() << "this host has /dev/sysgenid";
  const uint64_t parent_fork = CRYPTO_get_fork_generation();
  ASSERT_GE(parent_fork, 1u);
  EXPECT_EQ(CRYPTO_get_fork_generation(), parent_fork);
  // This reading also fills the cache that children inherit. Without it a child's first call would
  // initialise the state with its own fork generation and see no step.
  const uint64_t parent_ube = ube();
  ASSERT_NE(parent_ube, ~uint64_t{0} - 1);
  EXPECT_EQ(ube(), parent_ube);
  uint32_t sgn = 7;
  EXPECT_EQ(CRYPTO_get_snapsafe_generation(&sgn), 1);
  EXPECT_EQ(sgn, 0u);
  EXPECT_EQ(CRYPTO_get_snapsafe_supported(), 0);
  // The child's first reading is the parent's + 1, and stays.
  EXPECT_EQ(in_fork([] {
              // Reads twice and returns 0 on a difference, which cannot equal parent_fork + 1.
              const uint64_t a = CRYPTO_get_fork_generation();
              return a == CRYPTO_get_fork_generation() ? a : 0;
            }),
            parent_fork + 1);
  EXPECT_EQ(in_fork([] { return ube(); }), parent_ube + 1);
  EXPECT_EQ(CRYPTO_get_fork_generation(), parent_fork);
  EXPECT_EQ(ube(), parent_ube);
  // A child that forks before asking: the grandchild is only one above the grandparent.
  EXPECT_EQ(in_fork([] { return in_fork([] { return CRYPTO_get_fork_generation(); }); }), parent_fork + 1);
  // The middle process never asks, so the page is still zero when the grandchild does, and two
  // forks are observed as one change.
  EXPECT_EQ(in_fork([] { return in_fork([] { return ube(); }); }), parent_ube + 1);
}

TEST(Ube, NullOutputIsAnError) {
  // An empty queue ensures that the error examined below comes from this call.
  ERR_clear_error();
  EXPECT_EQ(CRYPTO_get_ube_generation_number(nullptr), 0);
  const uint32_t e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), 14);
  EXPECT_EQ(ERR_GET_REASON(e), 67);
  ERR_clear_error();
}

TEST(Ube, ConcurrentReadersAgree) {
  std::vector<std::thread> threads;
  std::vector<uint64_t> seen(8);
  for (int t = 0; t < 8; t++) {
    // t is captured by value because the loop goes on changing it; each thread writes only its own
    // element of seen.
    threads.emplace_back([t, &seen] {
      uint64_t last = 0;
      for (int i = 0; i < 2000; i++) {
        uint64_t v = 0;
        CRYPTO_get_ube_generation_number(&v);
        // No fork happens during the loop, so both numbers stand still and the threads must end
        // with equal sums.
        last = v + CRYPTO_get_fork_generation();
      }
      seen[t] = last;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < 8; t++) EXPECT_EQ(seen[t], seen[0]);
}

// A kernel that refuses MADV_WIPEONFORK, or accepts any advice, leaves detection unavailable.
TEST(Ube, UntrustworthyMadviseMakesDetectionUnavailable) {
  if (test_support::in_child()) {
    const char* which = getenv("TESSIL_UBE_CASE");
    // The filter matches one advice value: 18 is MADV_WIPEONFORK, and 0xffffffff is the -1 that
    // init_fork_detect uses as a probe. Error 0 makes that probe appear to succeed.
    const uint32_t advice = std::string(which) == "refuse" ? 18u : 0xffffffffu;
    const int err = std::string(which) == "refuse" ? EINVAL : 0;
    if (!tessil_test::install_seccomp_errno(SYS_madvise, err, &advice)) std::abort();
    uint64_t v = 5;
    test_support::child_report("fork", std::to_string(CRYPTO_get_fork_generation()));
    test_support::child_report("ube", std::to_string(CRYPTO_get_ube_generation_number(&v)));
    // The second call checks that the number stays unavailable.
    test_support::child_report("ube2", std::to_string(CRYPTO_get_ube_generation_number(&v)));
    return;
  }
  for (const char* which : {"refuse", "accept-any"}) {
    auto r = test_support::run_current_test_in_child({{"TESSIL_UBE_CASE", which}});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["fork"], "0") << which;
    EXPECT_EQ(r.values["ube"], "0") << which;
    EXPECT_EQ(r.values["ube2"], "0") << which;
  }
}

// A private mount namespace with a tmpfs over /dev stands in for a virtual machine's device.
TEST(Ube, SnapshotCounterThroughADeviceFile) {
  if (test_support::in_child()) {
    const std::string which = getenv("TESSIL_UBE_CASE");
    if (unshare(CLONE_NEWNS) != 0) {
      test_support::child_report("skip", "unshare refused");
      return;
    }
    // Mounts are made private first, so that the tmpfs over /dev does not spread to the host's
    // namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) {
      test_support::child_report("skip", "mount refused");
      return;
    }
    if (which == "file") {
      const int fd = open("/dev/sysgenid", O_RDWR | O_CREAT, 0600);
      uint32_t counter = 3;
      if (fd < 0 || pwrite(fd, &counter, 4, 0) != 4) std::abort();
      uint32_t sgn = 0;
      uint64_t before = 0, after = 0;
      test_support::child_report("state", std::to_string(CRYPTO_get_snapsafe_generation(&sgn)));
      test_support::child_report("sgn", std::to_string(sgn));
      test_support::child_report("ok1", std::to_string(CRYPTO_get_ube_generation_number(&before)));
      // The counter goes from 3 to 8, but the two readings observe one change, so the expected
      // step is 1, not 5.
      counter += 5;
      if (pwrite(fd, &counter, 4, 0) != 4) std::abort();
      test_support::child_report("ok2", std::to_string(CRYPTO_get_ube_generation_number(&after)));
      test_support::child_report("step", std::to_string(after - before));
      close(fd);
    } else {
      // A directory passes stat and opens read-only but cannot be mapped, which gives the failed
      // state: supported, yet without a generation.
      if (mkdir("/dev/sysgenid", 0700) != 0) std::abort();
      uint32_t sgn = 9;
      uint64_t v;
      test_support::child_report("supported", std::to_string(CRYPTO_get_snapsafe_supported()));
      test_support::child_report("state", std::to_string(CRYPTO_get_snapsafe_generation(&sgn)));
      test_support::child_report("sgn", std::to_string(sgn));
      test_support::child_report("ube", std::to_string(CRYPTO_get_ube_generation_number(&v)));
    }
    return;
  }
  auto r = test_support::run_current_test_in_child({{"TESSIL_UBE_CASE", "file"}});
  ASSERT_EQ(r.status, 0) << r.output;
  // The child cannot skip on the parent's behalf, so it reports the reason and the parent skips.
  if (!r.values["skip"].empty()) GTEST_SKIP() << r.values["skip"];
  EXPECT_EQ(r.values["state"], "1");
  EXPECT_EQ(r.values["sgn"], "3");
  EXPECT_EQ(r.values["ok1"], "1");
  EXPECT_EQ(r.values["ok2"], "1");
  EXPECT_EQ(r.values["step"], "1");
  r = test_support::run_current_test_in_child({{"TESSIL_UBE_CASE", "dir"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["supported"], "1");
  EXPECT_EQ(r.values["state"], "0");
  EXPECT_EQ(r.values["sgn"], "0");
  EXPECT_EQ(r.values["ube"], "0");
}

}  // namespace
