/*
 * Drives both fill functions through each kernel answer they must handle: success, a missing or
 * refused system call, interruptions, short reads, end of file and a pool that is not ready. A
 * parent run starts the same test again in a child, the child sets up its kernel and reports
 * values, and the parent checks them with the exit status. Seccomp filters supply plain errors,
 * while the replaceable call table supplies sequences of answers. Either must be in place before
 * the child's first fill, because that fill fixes the flavour for the process.
 */
#include "tessil/crypto/core/rand/sysrand.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tessil/test/seccomp.hpp"
#include "test_support/child.hpp"

namespace {

using namespace tessil;

// Each case runs in a fresh child: the flavour and the pool state are chosen once per process.
test_support::ChildResult in_child(test_support::ChildEnd end = test_support::ChildEnd::kFinishesItsCase) {
  return test_support::run_current_test_in_child({}, {}, end);
}

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (p[i] != 0) return false;
  }
  return true;
}

// The descriptor of /dev/urandom in this process, or -1.
int find_urandom_fd() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    // readlink writes no terminator; the zeroed array and the size less one guarantee it for
    // strcmp.
    char target[PATH_MAX] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strcmp(target, "/dev/urandom") == 0) {
      found = std::atoi(e->d_name);
    }
  }
  closedir(d);
  return found;
}

TEST(Sysrand, FillsAndAZeroLengthFillMakesNoCall) {
  if (test_support::in_child()) {
    // A filter that kills on getrandom: 0-byte fills must not reach it.
    if (!tessil_test::install_seccomp_kill(SYS_getrandom)) std::abort();
    uint8_t buf[4] = {};
    CRYPTO_sysrand(buf, 0);
    test_support::child_report("avail", std::to_string(CRYPTO_sysrand_if_available(buf, 0)));
    return;
  }
  auto r = in_child();
  ASSERT_EQ(r.status, 0) << r.output;
  // Status 0 also shows that neither empty fill made the call, since the filter would have killed
  // the child.
  EXPECT_EQ(r.values["avail"], "1");
  uint8_t a[64] = {}, b[64] = {};
  CRYPTO_sysrand(a, sizeof a);
  EXPECT_EQ(CRYPTO_sysrand_if_available(b, sizeof b), 1);
  // 64 random bytes are all zero with probability 2^-512, so a failure here means the buffer was
  // not filled.
  EXPECT_FALSE(all_zero(a, sizeof a));
  EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}

TEST(Sysrand, WithoutGetrandomReadsDevUrandomCloseOnExec) {
  if (test_support::in_child()) {
    if (!tessil_test::install_seccomp_errno(SYS_getrandom, ENOSYS)) std::abort();
    uint8_t buf[32] = {};
    CRYPTO_sysrand(buf, sizeof buf);
    const int fd = find_urandom_fd();
    test_support::child_report("fd", std::to_string(fd));
    test_support::child_report("cloexec", std::to_string(fd >= 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0));
    test_support::child_report("filled", std::to_string(!all_zero(buf, sizeof buf)));
    return;
  }
  auto r = in_child();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.values["fd"], "-1");
  EXPECT_EQ(r.values["cloexec"], "1");
  EXPECT_EQ(r.values["filled"], "1");
}

TEST(Sysrand, AnUnexpectedGetrandomErrorAborts) {
  if (test_support::in_child()) {
    // EPERM is none of EINTR, EAGAIN or ENOSYS, so the first probe goes straight to perror and
    // abort and the device is not tried.
    if (!tessil_test::install_seccomp_errno(SYS_getrandom, EPERM)) std::abort();
    uint8_t buf[8];
    CRYPTO_sysrand(buf, sizeof buf);
    return;
  }
  auto r = in_child(test_support::ChildEnd::kEndsTheProcess);
  EXPECT_EQ(r.status, 128 + SIGABRT) << r.output;
  EXPECT_NE(r.output.find("getrandom: Operation not permitted"), std::string::npos) << r.output;
}

// Scripted kernel answers through the replaceable table.
struct Script {
  int calls = 0;
  int eintr_runs = 0;  // how many EINTR answers come first
  bool short_reads = false;
  bool pool_not_ready = false;  // EAGAIN to GRND_NONBLOCK calls
};
Script g_script;

ssize_t scripted_getrandom(void* buf, size_t len, unsigned flags) {
  g_script.calls++;
  // Interruptions are answered before anything else, whatever the flags, so they use up the first
  // calls of the process.
  if (g_script.eintr_runs > 0) {
    g_script.eintr_runs--;
    errno = EINTR;
    return -1;
  }
  if (g_script.pool_not_ready && (flags & 1) != 0) {
    errno = EAGAIN;
    return -1;
  }
  const size_t n = g_script.short_reads && len > 3 ? 3 : len;
  // A fixed byte instead of random data, so a test can tell exactly which positions were written.
  std::memset(buf, 0x5c, n);
  return static_cast<ssize_t>(n);
}

// A return of 0 is end of file: no bytes and no error, so errno is not set.
ssize_t eof_read(int, void*, size_t) { return 0; }

TEST(Sysrand, ShortReadsAndRunsOfEintrStillFillEverything) {
  if (test_support::in_child()) {
    g_script.short_reads = true;
    // More than the ten attempts allowed for other errors, which shows that EINTR does not count
    // towards that limit.
    g_script.eintr_runs = 25;
    sysrand_kernel_calls_for_testing()->getrandom = scripted_getrandom;
    uint8_t buf[20] = {};
    CRYPTO_sysrand(buf, sizeof buf);
    bool all = true;
    for (uint8_t b : buf) all = all && b == 0x5c;
    test_support::child_report("all", std::to_string(all));
    test_support::child_report("calls", std::to_string(g_script.calls));
    return;
  }
  auto r = in_child();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["all"], "1");
  // 25 interruptions, the probe, then 7 reads of at most 3 bytes.
  EXPECT_EQ(r.values["calls"], "33");
}

TEST(Sysrand, EndOfFileOnDevUrandomEndsTheProcess) {
  if (test_support::in_child()) {
    if (!tessil_test::install_seccomp_errno(SYS_getrandom, ENOSYS)) std::abort();
    sysrand_kernel_calls_for_testing()->read = eof_read;
    uint8_t buf[8];
    CRYPTO_sysrand(buf, sizeof buf);
    return;
  }
  auto r = in_child(test_support::ChildEnd::kEndsTheProcess);
  EXPECT_EQ(r.status, 128 + SIGABRT) << r.output;
  EXPECT_NE(r.output.find("entropy fill failed"), std::string::npos) << r.output;
}

TEST(Sysrand, PoolNotReadyWarnsOnceThenBlocksAndTheOpportunisticFillGivesZeros) {
  if (test_support::in_child()) {
    g_script.pool_not_ready = true;
    sysrand_kernel_calls_for_testing()->getrandom = scripted_getrandom;
    uint8_t buf[16];
    // A non-zero pattern, so that zeros found afterwards must have been written by the fill.
    std::memset(buf, 0xaa, sizeof buf);
    test_support::child_report("avail", std::to_string(CRYPTO_sysrand_if_available(buf, sizeof buf)));
    test_support::child_report("zeroed", std::to_string(all_zero(buf, sizeof buf)));
    test_support::child_report("mark", "before-blocking");
    // The probe still answers EAGAIN, so this call warns and then succeeds with flags 0. The
    // second fill must not warn again, because the wait runs under CRYPTO_once.
    CRYPTO_sysrand(buf, sizeof buf);
    CRYPTO_sysrand(buf, sizeof buf);
    test_support::child_report("filled", std::to_string(buf[0] == 0x5c));
    return;
  }
  auto r = in_child();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["avail"], "0");
  EXPECT_EQ(r.values["zeroed"], "1");
  EXPECT_EQ(r.values["filled"], "1");
  const std::string warning =
      "getrandom indicates that the entropy pool has not been initialized. Rather than continue "
      "with poor entropy, this process will block until entropy is available.";
  const auto first = r.output.find(warning);
  ASSERT_NE(first, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(warning, first + 1), std::string::npos) << "warned twice";
  // Prefixed with the path the program was started by (getauxval(AT_EXECFN)).
  const size_t line_start = r.output.rfind('\n', first) + 1;
  // If the warning is on the first line of the output, rfind returns npos and adding 1 wraps to 0,
  // the start of the text.
  EXPECT_EQ(r.output.substr(first - 2, 2), ": ");
  EXPECT_EQ(r.output[line_start], '/') << r.output.substr(line_start, first - line_start);
}

}  // namespace
