// Kernel entropy: the flavour (getrandom or "/dev/urandom") is chosen once, the pool is waited
// for once before the first blocking fill, and every failure either retries or ends the process
// with a message: no caller ever gets bytes that did not come from the kernel.
#include "tessil/crypto/core/rand/sysrand.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/random.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

// Zero is the static initial value, so a flavour that initialization failed to set is caught by
// the abort in fill_with_entropy.
enum random_flavor_t { NOT_CHOSEN = 0, USE_GETRANDOM = 1, USE_DEV_URANDOM = 2 };
enum random_state_t { STATE_NOT_READY = 0, STATE_READY = 1 };

constexpr int kBitsNeeded = 256;
// 250,000,000 ns, a quarter of a second between two polls of the entropy count.
constexpr long kSleepNs = 250 * 1000 * 1000;
// Ten failed tries in all, hence at most nine back-offs; EINTR is not counted.
constexpr int kMaxAttempts = 10;
constexpr unsigned kGrndNonblock = 1;

ssize_t real_getrandom(void* buf, size_t len, unsigned flags) {
  return syscall(SYS_getrandom, buf, len, flags);
}
ssize_t real_read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
int real_ioctl_entropy_count(int fd, int* bits) { return ioctl(fd, RNDGETENTCNT, bits); }

sysrand_kernel_calls g_calls = {real_getrandom, real_read, real_ioctl_entropy_count};

// The flavour, the readiness and the descriptor are written only inside the two CRYPTO_once
// callbacks and read after the matching CRYPTO_once returns, so they need no lock.
random_flavor_t random_flavor = NOT_CHOSEN;
random_state_t random_flavor_state = STATE_NOT_READY;
int urandom_fd = -1;
CRYPTO_once_t initialize_random_flavor_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t ensure_random_state_is_initialized_once = CRYPTO_ONCE_INIT;

const char* program_path() {
  // getauxval gives 0 when the entry is absent, which becomes the null pointer tested below.
  const auto p = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  return p != nullptr ? p : "<unknown>";
}

// Back-off before retry k (1 to 9): 10^k ns, capped below one second.
void back_off(int k) {
  long ns = 1;
  for (int i = 0; i < k; i++) ns *= 10;
  // At k = 9 the product is 1,000,000,000, one more than nanosleep accepts in tv_nsec.
  if (ns > 999999999) ns = 999999999;
  timespec ts{0, ns};
  nanosleep(&ts, nullptr);
}

void init_random_flavor_once() {
  uint8_t dummy;
  for (;;) {
    // One byte without blocking answers two questions at once: whether the system call exists and
    // whether the pool is ready. ENOSYS alone leads to the device; any other unexpected answer
    // aborts.
    const ssize_t r = g_calls.getrandom(&dummy, 1, kGrndNonblock);
    if (r == 1) {
      random_flavor = USE_GETRANDOM;
      random_flavor_state = STATE_READY;
      return;
    }
    if (r == -1 && errno == EINTR) continue;
    // The call exists but the pool is not ready. The state stays STATE_NOT_READY, which leaves the
    // waiting to the first blocking fill.
    if (r == -1 && errno == EAGAIN) {
      random_flavor = USE_GETRANDOM;
      return;
    }
    if (r == -1 && errno == ENOSYS) break;
    perror("getrandom");
    abort();
  }
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY);
  } while (fd == -1 && errno == EINTR);
  if (fd < 0) {
    perror("failed to open /dev/urandom");
    abort();
  }
  const int flags = fcntl(fd, F_GETFD);
  if (flags == -1) {
    if (errno != ENOSYS) {
      perror("failed to get flags from urandom fd");
      abort();
    }
  } else if (fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1) {
    perror("failed to set FD_CLOEXEC on urandom fd");
    abort();
  }
  // Kept open for the life of the process, as every later read uses it.
  urandom_fd = fd;
  random_flavor = USE_DEV_URANDOM;
}

void ensure_entropy_state_is_initd_once() {
  if (random_flavor == USE_GETRANDOM) {
    if (random_flavor_state == STATE_READY) return;
    uint8_t dummy;
    for (;;) {
      // Asked again because the pool may have become ready since the flavour was chosen; in that
      // case no warning is printed.
      const ssize_t r = g_calls.getrandom(&dummy, 1, kGrndNonblock);
      if (r == 1) {
        random_flavor_state = STATE_READY;
        return;
      }
      if (r == -1 && errno == EINTR) continue;
      if (r == -1 && errno == EAGAIN) break;
      perror("getrandom");
      abort();
    }
    fprintf(stderr,
            "%s: getrandom indicates that the entropy pool has not been initialized. Rather than "
            "continue with poor entropy, this process will block until entropy is available.\n",
            program_path());
    int attempts = 0;
    for (;;) {
      // With flags 0 the kernel itself blocks until the pool is ready, so the back-off serves only
      // calls that return an error.
      const ssize_t r = g_calls.getrandom(&dummy, 1, 0);
      if (r == 1) {
        random_flavor_state = STATE_READY;
        return;
      }
      if (r == -1 && errno == EINTR) continue;
      if (++attempts >= kMaxAttempts) {
        perror("getrandom");
        abort();
      }
      back_off(attempts);
    }
  }
  if (random_flavor == USE_DEV_URANDOM) {
    for (;;) {
      int bits = 0;
      if (g_calls.ioctl_entropy_count(urandom_fd, &bits) == -1) {
        fprintf(stderr,
                "RNDGETENTCNT on /dev/urandom failed. We cannot determine if the kernel has "
                "enough entropy and must abort.\n");
        abort();
      }
      // A count of 255 prints the message and sleeps, 256 is enough. The message is repeated at
      // each poll.
      if (bits >= kBitsNeeded) {
        random_flavor_state = STATE_READY;
        return;
      }
      fprintf(stderr,
              "RNDGETENTCNT on /dev/urandom indicates that the entropy pool does not have enough "
              "entropy. Rather than continue with poor entropy, this process will block until "
              "entropy is available.\n");
      timespec ts{0, kSleepNs};
      nanosleep(&ts, nullptr);
    }
  }
  abort();
}

int fill_with_entropy(uint8_t* out, size_t len, int block) {
  CRYPTO_once(&initialize_random_flavor_once, init_random_flavor_once);
  if (random_flavor == NOT_CHOSEN) abort();
  if (block) {
    CRYPTO_once(&ensure_random_state_is_initialized_once, ensure_entropy_state_is_initd_once);
    if (random_flavor_state != STATE_READY) abort();
  }
  // Cleared because the probe may have left EAGAIN behind. A read that returns 0 sets no errno,
  // and CRYPTO_sysrand_if_available would take the stale value for a pool that is not ready.
  errno = 0;
  while (len > 0) {
    // The attempts start again after each piece received, so the limit applies to failures without
    // progress, not to the whole fill.
    int attempts = 0;
    ssize_t r;
    for (;;) {
      if (random_flavor == USE_GETRANDOM) {
        r = g_calls.getrandom(out, len, block ? 0 : kGrndNonblock);
      } else {
        r = g_calls.read(urandom_fd, out, len);
      }
      if (r != -1) break;
      if (errno == EINTR) continue;
      // A non-blocking fill gives up at the first error and leaves errno for its caller to tell
      // EAGAIN from a real failure.
      if (!block || ++attempts >= kMaxAttempts) return 0;
      back_off(attempts);
    }
    if (r <= 0) return 0;
    out += r;
    len -= static_cast<size_t>(r);
  }
  return 1;
}

}  // namespace

sysrand_kernel_calls* sysrand_kernel_calls_for_testing() { return &g_calls; }

void CRYPTO_sysrand(uint8_t* out, size_t len) {
  if (len == 0) return;
  if (!fill_with_entropy(out, len, 1)) {
    perror("entropy fill failed");
    abort();
  }
}

int CRYPTO_sysrand_if_available(uint8_t* out, size_t len) {
  if (len == 0) return 1;
  if (fill_with_entropy(out, len, 0)) return 1;
  if (errno == EAGAIN) {
    // Clears the whole buffer, including bytes that an earlier partial read may have filled.
    std::memset(out, 0, len);
    return 0;
  }
  perror("opportunistic entropy fill failed");
  abort();
}

TESSIL_END_NAMESPACE
