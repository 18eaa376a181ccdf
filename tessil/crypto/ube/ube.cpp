// The UBE generation number: one step per observed change of the fork or snapshot generation,
// however many events happened between two readings. The common path takes read locks only.
#include "tessil/crypto/ube/ube.hpp"

#include <atomic>

#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

struct ube_state {
  uint64_t generation_number;
  uint64_t cached_fork_gn;
  uint32_t cached_snapsafe_gn;
};

struct detection_gn {
  uint64_t current_fork_gn;
  uint32_t current_snapsafe_gn;
};

ube_state ube_global_state;
CRYPTO_STATIC_MUTEX ube_lock = CRYPTO_STATIC_MUTEX_INIT;
// Read and written under ube_detection_unavailable_once and then read only; atomic for readers
// racing the one writer.
std::atomic<uint8_t> ube_detection_unavailable{0};
CRYPTO_once_t ube_state_initialize_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t ube_detection_unavailable_once = CRYPTO_ONCE_INIT;

void set_ube_detection_unavailable_once() {
  CRYPTO_once(&ube_detection_unavailable_once, [] { ube_detection_unavailable.store(1); });
}

void ube_state_initialize() {
  ube_global_state.generation_number = 0;
  bool ok = true;
  const uint64_t fork_gn = CRYPTO_get_fork_generation();
  if (fork_gn == 0) {
    ok = false;
  } else {
    ube_global_state.cached_fork_gn = fork_gn;
  }
  if (CRYPTO_get_snapsafe_generation(&ube_global_state.cached_snapsafe_gn) == 0) ok = false;
  if (!ok) set_ube_detection_unavailable_once();
}

bool ube_get_detection_generation_numbers(detection_gn* out) {
  out->current_fork_gn = CRYPTO_get_fork_generation();
  if (out->current_fork_gn == 0 || CRYPTO_get_snapsafe_generation(&out->current_snapsafe_gn) == 0) {
    set_ube_detection_unavailable_once();
    return false;
  }
  return true;
}

bool matches_cache(const detection_gn& d) {
  return d.current_fork_gn == ube_global_state.cached_fork_gn &&
         d.current_snapsafe_gn == ube_global_state.cached_snapsafe_gn;
}

}  // namespace

int CRYPTO_get_ube_generation_number(uint64_t* out) {
  if (out == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CRYPTO_once(&ube_state_initialize_once, ube_state_initialize);
  if (ube_detection_unavailable.load() == 1) return 0;
  detection_gn d;
  if (!ube_get_detection_generation_numbers(&d)) return 0;
  CRYPTO_STATIC_MUTEX_lock_read(&ube_lock);
  if (matches_cache(d)) {
    *out = ube_global_state.generation_number;
    CRYPTO_STATIC_MUTEX_unlock_read(&ube_lock);
    return 1;
  }
  CRYPTO_STATIC_MUTEX_unlock_read(&ube_lock);
  CRYPTO_STATIC_MUTEX_lock_write(&ube_lock);
  // A fresh reading: another thread may already have moved the number on.
  if (!ube_get_detection_generation_numbers(&d)) {
    CRYPTO_STATIC_MUTEX_unlock_write(&ube_lock);
    return 0;
  }
  if (!matches_cache(d)) {
    ube_global_state.cached_fork_gn = d.current_fork_gn;
    ube_global_state.cached_snapsafe_gn = d.current_snapsafe_gn;
    ube_global_state.generation_number++;
  }
  *out = ube_global_state.generation_number;
  CRYPTO_STATIC_MUTEX_unlock_write(&ube_lock);
  return 1;
}

TESSIL_END_NAMESPACE
