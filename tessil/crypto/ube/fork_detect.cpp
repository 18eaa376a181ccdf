// Fork detection through one private page marked wipe-on-fork: a child gets it back zeroed.
#include <sys/mman.h>
#include <unistd.h>

#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/thread.hpp"
#include "tessil/crypto/ube/ube.hpp"

#ifndef MADV_WIPEONFORK
// For headers that lack the constant. A kernel without support refuses the advice, and detection
// stays off.
#define MADV_WIPEONFORK 18
#endif

TESSIL_BEGIN_NAMESPACE
namespace {

CRYPTO_once_t fork_detect_once = CRYPTO_ONCE_INIT;
CRYPTO_STATIC_MUTEX fork_detect_lock = CRYPTO_STATIC_MUTEX_INIT;
// Stays null when setup fails, which CRYPTO_get_fork_generation reports as 0. Set once, then only
// read.
volatile char* fork_detect_addr = nullptr;
uint64_t fork_generation = 0;

// Each early return leaves fork_detect_addr null. The address is stored last, after the page has
// been marked 1.
void init_fork_detect() {
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  void* addr = mmap(nullptr, static_cast<size_t>(page_size), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (addr == MAP_FAILED) return;
  if (addr == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    munmap(addr, static_cast<size_t>(page_size));
    return;
  }
  // A kernel that accepts any advice cannot be trusted with this one.
  if (madvise(addr, static_cast<size_t>(page_size), -1) == 0 ||
      madvise(addr, static_cast<size_t>(page_size), MADV_WIPEONFORK) != 0) {
    munmap(addr, static_cast<size_t>(page_size));
    return;
  }
  auto* page = static_cast<volatile char*>(addr);
  *page = 1;
  fork_detect_addr = page;
  fork_generation = 1;
}

}  // namespace

// A zero flag means this process has not yet noted its fork. With a parent at 1, the child's first
// call finds 0, takes the write lock, moves to 2 and sets the flag; later calls return 2 under the
// read lock.
uint64_t CRYPTO_get_fork_generation() {
  CRYPTO_once(&fork_detect_once, init_fork_detect);
  volatile char* const flag = fork_detect_addr;
  if (flag == nullptr) return 0;
  CRYPTO_STATIC_MUTEX_lock_read(&fork_detect_lock);
  uint64_t current = fork_generation;
  if (*flag != 0) {
    CRYPTO_STATIC_MUTEX_unlock_read(&fork_detect_lock);
    return current;
  }
  CRYPTO_STATIC_MUTEX_unlock_read(&fork_detect_lock);
  // Another thread may have handled the fork meanwhile.
  CRYPTO_STATIC_MUTEX_lock_write(&fork_detect_lock);
  current = fork_generation;
  if (*flag == 0) {
    current++;
    // A wrapped counter skips 0, which is reserved for unavailable detection.
    if (current == 0) current = 1;
    fork_generation = current;
    *flag = 1;
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&fork_detect_lock);
  return current;
}

TESSIL_END_NAMESPACE
