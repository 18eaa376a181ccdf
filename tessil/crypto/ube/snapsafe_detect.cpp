// Snapshot detection through the system generation counter device, mapped read-only.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tessil/crypto/thread.hpp"
#include "tessil/crypto/ube/ube.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

enum { SNAPSAFE_FAILED = 0, SNAPSAFE_ACTIVE = 1, SNAPSAFE_NOT_SUPPORTED = 2 };

CRYPTO_once_t snapsafe_once = CRYPTO_ONCE_INIT;
int snapsafety_state = SNAPSAFE_NOT_SUPPORTED;
volatile uint32_t* sgn_addr = nullptr;

void init_snapsafe_detect() {
  snapsafety_state = SNAPSAFE_NOT_SUPPORTED;
  sgn_addr = nullptr;
  struct stat st;
  if (stat(CRYPTO_get_sysgenid_path(), &st) != 0) return;
  // The device exists from here on, so each early return below means failure rather than no
  // support.
  snapsafety_state = SNAPSAFE_FAILED;
  const int fd = open(CRYPTO_get_sysgenid_path(), O_RDONLY);
  if (fd < 0) return;
  // MAP_SHARED lets later changes of the counter show through the mapping, which stays valid after
  // the descriptor is closed.
  void* addr = mmap(nullptr, sizeof(uint32_t), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (addr == MAP_FAILED) return;
  sgn_addr = static_cast<volatile uint32_t*>(addr);
  snapsafety_state = SNAPSAFE_ACTIVE;
}

}  // namespace

const char* CRYPTO_get_sysgenid_path() { return "/dev/sysgenid"; }

// The state is fixed by the first call, but an active counter is read anew through the volatile
// pointer each time. Without a device the constant 0 counts as success, so callers see a
// generation that never changes.
int CRYPTO_get_snapsafe_generation(uint32_t* out) {
  CRYPTO_once(&snapsafe_once, init_snapsafe_detect);
  switch (snapsafety_state) {
    case SNAPSAFE_ACTIVE:
      *out = *sgn_addr;
      return 1;
    case SNAPSAFE_NOT_SUPPORTED:
      *out = 0;
      return 1;
    case SNAPSAFE_FAILED:
      *out = 0;
      return 0;
    default:
      abort();
  }
}

int CRYPTO_get_snapsafe_supported() {
  // Any caller may come first, so the setup is triggered here too.
  CRYPTO_once(&snapsafe_once, init_snapsafe_detect);
  return snapsafety_state != SNAPSAFE_NOT_SUPPORTED;
}

TESSIL_END_NAMESPACE
