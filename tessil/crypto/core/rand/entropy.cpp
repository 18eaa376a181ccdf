// The tree-jitter and opt-out entropy sources.
#include "tessil/crypto/core/rand/entropy.hpp"

#include <immintrin.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/rand/sysrand.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/thread.hpp"
#include "tessil/crypto/ube/ube.hpp"

// Supplies seeds to the per-thread generators, through one of two method tables picked by
// get_entropy_source. In the tree source, a global CTR_DRBG seeded from CPU jitter seeds one
// CTR_DRBG per thread, and get_seed draws 48 bytes from the thread's. The global one is created on
// first use and shared under global_seed_drbg_lock; once it is released at exit, threads that need
// it wait for the process to end. The opt-out source reads the kernel's random bytes directly.
// Internal failures abort instead of returning weak seeds.
TESSIL_BEGIN_NAMESPACE

struct tree_jitter_drbg_t {
  uint8_t is_global;
  CTR_DRBG_STATE drbg;
  // The DRBG is reseeded before the next seed once it has made this many since its last seeding.
  uint64_t max_generate_calls;
  // Counts the first seeding too, so it is 1 after initialization; the wipe at exit also adds one.
  uint64_t reseed_calls_since_initialization;
  // The UBE generation number last seen, or 0 if there was none; a different number forces a
  // reseed.
  uint64_t generation_number;
  // Set once at initialization. When 0, a thread DRBG mixes kernel bytes into each seed it makes.
  uint8_t ube_protection;
  // Only the global DRBG has a collector; in thread DRBGs this stays null.
  jent_collector* jitter_ec;
  // Thread DRBGs: taken by the owner's derivations and by the exit-time wipe.
  pthread_mutex_t lock;
};

namespace {

constexpr uint64_t kGlobalMaxGenerateCalls = uint64_t{1} << 24;
constexpr uint64_t kThreadMaxGenerateCalls = uint64_t{1} << 20;
constexpr int kMaxJitterReads = 3;

tree_jitter_drbg_t* global_seed_drbg = nullptr;
// Tells a global DRBG that has been released from one that was not created: the first makes
// callers wait, the second aborts.
bool global_seed_drbg_released = false;
CRYPTO_once_t global_seed_drbg_once = PTHREAD_ONCE_INIT;
CRYPTO_once_t global_seed_drbg_zeroize_once = PTHREAD_ONCE_INIT;
// Guards the pointer, the released flag and the global DRBG's state. Deriving a seed changes that
// state, so it too takes the lock for writing.
CRYPTO_STATIC_MUTEX global_seed_drbg_lock = CRYPTO_STATIC_MUTEX_INIT;

std::atomic<uint64_t> jitter_reads{0}, collectors_allocated{0}, collectors_freed{0};

[[noreturn]] void die() { std::abort(); }

// After the release at exit nothing may come from the global DRBG: the caller waits until the
// process has ended.
[[noreturn]] void wait_for_exit() {
  for (;;) pause();
}

jent_collector* new_collector() {
  jent_collector* ec = jitter_calls_for_testing()->alloc(0, 0x20);
  if (ec == nullptr) die();
  collectors_allocated.fetch_add(1, std::memory_order_relaxed);
  return ec;
}

void free_collector(jent_collector* ec) {
  jitter_calls_for_testing()->free(ec);
  collectors_freed.fetch_add(1, std::memory_order_relaxed);
}

// 48 bytes of jitter, replacing the collector after a failed read; three reads at most.
void read_jitter(tree_jitter_drbg_t* d, uint8_t out[kSeedLen]) {
  if (d->jitter_ec == nullptr) die();
  for (int attempt = 1;; attempt++) {
    jitter_reads.fetch_add(1, std::memory_order_relaxed);
    // Anything but the full 48 bytes counts as a failure, including a short read; the next attempt
    // fills the buffer from the start.
    if (jitter_calls_for_testing()->read(d->jitter_ec, reinterpret_cast<char*>(out), kSeedLen) ==
        static_cast<ssize_t>(kSeedLen)) {
      return;
    }
    // Attempts 1 and 2 each replace the collector when they fail; a failed third attempt aborts.
    if (attempt == kMaxJitterReads) die();
    free_collector(d->jitter_ec);
    d->jitter_ec = nullptr;
    d->jitter_ec = new_collector();
  }
}

// Returns 0 when there is no number; a caller that must tell this from a real 0 passes
// `available`.
uint64_t ube_number_or_zero(bool* available = nullptr) {
  uint64_t n;
  const bool ok = CRYPTO_get_ube_generation_number(&n) == 1;
  if (available != nullptr) *available = ok;
  return ok ? n : 0;
}

void create_global_drbg() {
  // Zeroed memory matters here: jitter_ec and ube_protection start out as null and 0.
  auto* d = static_cast<tree_jitter_drbg_t*>(TESSIL_zalloc(sizeof(tree_jitter_drbg_t)));
  if (d == nullptr) die();
  d->is_global = 1;
  d->max_generate_calls = kGlobalMaxGenerateCalls;
  d->generation_number = ube_number_or_zero();
  d->jitter_ec = new_collector();
  uint8_t seed[kSeedLen];
  read_jitter(d, seed);
  if (!CTR_DRBG_init(&d->drbg, seed, nullptr, 0)) die();
  d->reseed_calls_since_initialization = 1;
  TESSIL_cleanse(seed, sizeof(seed));
  // Published under the lock: the exit-time release may run on another thread meanwhile.
  CRYPTO_STATIC_MUTEX_lock_write(&global_seed_drbg_lock);
  const bool released = global_seed_drbg_released;
  if (!released) global_seed_drbg = d;
  CRYPTO_STATIC_MUTEX_unlock_write(&global_seed_drbg_lock);
  // The release has already happened and will not come back for this object, so it is freed here
  // and the thread waits.
  if (released) {
    free_collector(d->jitter_ec);
    TESSIL_free(d);
    wait_for_exit();
  }
}

// Declared early because the two functions call each other. The recursion ends at the global DRBG,
// which reads jitter instead of asking a parent.
void derive_seed(tree_jitter_drbg_t* d, uint8_t out[kSeedLen]);

// The global DRBG's output, under its lock; waits for the end after its release.
void derive_from_global(uint8_t out[kSeedLen]) {
  CRYPTO_STATIC_MUTEX_lock_write(&global_seed_drbg_lock);
  if (global_seed_drbg == nullptr) {
    const bool released = global_seed_drbg_released;
    CRYPTO_STATIC_MUTEX_unlock_write(&global_seed_drbg_lock);
    if (released) wait_for_exit();
    die();
  }
  // Runs with the lock held. This cannot lock it a second time, because the global DRBG does not
  // take the derive_from_global branch.
  derive_seed(global_seed_drbg, out);
  CRYPTO_STATIC_MUTEX_unlock_write(&global_seed_drbg_lock);
}

void derive_seed(tree_jitter_drbg_t* d, uint8_t out[kSeedLen]) {
  if (d == nullptr) die();
  // The count is 1 after seeding, so a thread DRBG makes 2^20 seeds and reseeds before the next
  // one.
  bool reseed = d->drbg.reseed_counter > d->max_generate_calls;
  uint64_t n;
  // A new number means the process state may have been duplicated, so the old DRBG state must not
  // produce another seed. Without a number this test is skipped.
  if (CRYPTO_get_ube_generation_number(&n) == 1 && n != d->generation_number) {
    d->generation_number = n;
    reseed = true;
  }
  if (reseed) {
    uint8_t root[kSeedLen];
    if (d->is_global) {
      read_jitter(d, root);
    } else {
      derive_from_global(root);
    }
    if (CTR_DRBG_reseed(&d->drbg, root, nullptr, 0) != 1) die();
    TESSIL_cleanse(root, sizeof(root));
    d->reseed_calls_since_initialization++;
  }
  uint8_t add[kPredResistanceLen];
  size_t add_len = 0;
  // With no generation number to reveal a duplicated state, fresh kernel bytes make the copies'
  // outputs differ.
  if (!d->is_global && !d->ube_protection) {
    CRYPTO_sysrand(add, sizeof(add));
    add_len = sizeof(add);
  }
  if (!CTR_DRBG_generate(&d->drbg, out, kSeedLen, add_len ? add : nullptr, add_len)) die();
  TESSIL_cleanse(add, sizeof(add));
}

// Replaces the DRBG's state by a one-way update of it (kernel bytes, zeros before the pool is
// ready).
void zeroize_drbg(tree_jitter_drbg_t* d) {
  uint8_t seed[kSeedLen];
  CRYPTO_sysrand_if_available(seed, sizeof(seed));
  // The reseed replaces key and V even if the seed is all zeros, so earlier seeds can't be
  // recomputed from what remains.
  if (CTR_DRBG_reseed(&d->drbg, seed, nullptr, 0) != 1) die();
  TESSIL_cleanse(seed, sizeof(seed));
  d->reseed_calls_since_initialization++;
}

void zeroize_global_drbg() {
  CRYPTO_STATIC_MUTEX_lock_write(&global_seed_drbg_lock);
  // Null if the global DRBG was never created or has been released already; then there is nothing
  // to wipe.
  if (global_seed_drbg != nullptr) {
    if (global_seed_drbg->is_global != 1) die();
    zeroize_drbg(global_seed_drbg);
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&global_seed_drbg_lock);
}

// ---- tree-jitter source ----

int tree_jitter_initialize(entropy_source_t* src) {
  if (src == nullptr) die();
  auto* d = static_cast<tree_jitter_drbg_t*>(TESSIL_zalloc(sizeof(tree_jitter_drbg_t)));
  if (d == nullptr) die();
  pthread_mutex_init(&d->lock, nullptr);
  // The first thread to get here creates the global DRBG, and others wait until it is done. This
  // has to precede derive_from_global, which aborts if there is no DRBG.
  CRYPTO_once(&global_seed_drbg_once, create_global_drbg);
  uint8_t seed[kSeedLen];
  derive_from_global(seed);
  if (!CTR_DRBG_init(&d->drbg, seed, nullptr, 0)) die();
  d->reseed_calls_since_initialization = 1;
  TESSIL_cleanse(seed, sizeof(seed));
  d->is_global = 0;
  d->max_generate_calls = kThreadMaxGenerateCalls;
  bool available;
  d->generation_number = ube_number_or_zero(&available);
  d->ube_protection = available ? 1 : 0;
  // The source now owns the DRBG, until tree_jitter_free_thread_drbg releases it.
  src->state = d;
  return 1;
}

void tree_jitter_zeroize_thread_drbg(entropy_source_t* src) {
  if (src == nullptr) die();
  // The first thread DRBG to be wiped also triggers the wipe of the global one; later calls skip
  // it.
  CRYPTO_once(&global_seed_drbg_zeroize_once, zeroize_global_drbg);
  auto* d = static_cast<tree_jitter_drbg_t*>(src->state);
  if (d == nullptr) return;
  if (d->is_global) die();
  pthread_mutex_lock(&d->lock);
  zeroize_drbg(d);
  pthread_mutex_unlock(&d->lock);
}

void tree_jitter_free_thread_drbg(entropy_source_t* src) {
  if (src == nullptr) die();
  auto* d = static_cast<tree_jitter_drbg_t*>(src->state);
  if (d != nullptr) {
    pthread_mutex_destroy(&d->lock);
    TESSIL_free(d);
  }
  // Cleared so that a second free finds null and does nothing.
  src->state = nullptr;
}

int tree_jitter_get_seed(const entropy_source_t* src, uint8_t seed[kSeedLen]) {
  if (src == nullptr || seed == nullptr) die();
  auto* d = static_cast<tree_jitter_drbg_t*>(src->state);
  if (d == nullptr || d->is_global) die();
  // Held over the whole derivation, because a reseed and the generate after it must see the same
  // state.
  pthread_mutex_lock(&d->lock);
  derive_seed(d, seed);
  pthread_mutex_unlock(&d->lock);
  return 1;
}

// Kernel bytes, independent of the jitter tree, which the caller mixes in beside the seed.
int entropy_get_extra_entropy(const entropy_source_t*, uint8_t out[kSeedLen]) {
  CRYPTO_sysrand(out, kSeedLen);
  return 1;
}

int entropy_get_prediction_resistance(const entropy_source_t*, uint8_t out[kPredResistanceLen]) {
  return rdrand_multiple8(out, kPredResistanceLen);
}

// ---- opt-out source ----

int opt_out_initialize(entropy_source_t*) { return 1; }
void opt_out_nothing(entropy_source_t*) {}
int opt_out_get_seed(const entropy_source_t*, uint8_t seed[kSeedLen]) {
  CRYPTO_sysrand(seed, kSeedLen);
  return 1;
}
// Used as the extra input when RDRAND is available, so that the seed does not rest on the kernel
// alone.
int opt_out_rdrand_extra(const entropy_source_t*, uint8_t out[kSeedLen]) {
  return rdrand_multiple8(out, kSeedLen);
}

// Filled at run time, since some entries depend on the CPU; the once flags let sources on several
// threads share them.
entropy_source_methods tree_jitter_methods;
entropy_source_methods opt_out_methods;
CRYPTO_once_t tree_jitter_methods_once = PTHREAD_ONCE_INIT;
CRYPTO_once_t opt_out_methods_once = PTHREAD_ONCE_INIT;

void fill_tree_jitter_methods() {
  // Without RDRAND the prediction resistance entry is null, which callers must test for.
  tree_jitter_methods = {tree_jitter_initialize,
                         tree_jitter_zeroize_thread_drbg,
                         tree_jitter_free_thread_drbg,
                         tree_jitter_get_seed,
                         entropy_get_extra_entropy,
                         CRYPTO_is_RDRAND_capable() ? entropy_get_prediction_resistance : nullptr,
                         kTreeJitterSourceId};
}

void fill_opt_out_methods() {
  opt_out_methods = {opt_out_initialize,
                     opt_out_nothing,
                     opt_out_nothing,
                     opt_out_get_seed,
                     CRYPTO_is_RDRAND_capable() ? opt_out_rdrand_extra : opt_out_get_seed,
                     nullptr,
                     kOptOutSourceId};
}

// The target attribute allows the instruction in this function alone, so it may run only on a CPU
// that has RDRAND. The length must be a multiple of 8, as each step stores eight bytes.
__attribute__((target("rdrnd"))) int rdrand_fill(uint8_t* buf, size_t len) {
  for (size_t off = 0; off < len; off += 8) {
    unsigned long long v;
    // Fails the whole fill at the first bad word; words already stored stay in the buffer, so the
    // caller must not use it after a 0.
    if (!_rdrand64_step(&v) || v == 0 || v == ~0ull) return 0;
    std::memcpy(buf + off, &v, 8);
  }
  return 1;
}

}  // namespace

int CRYPTO_rdrand_multiple8(uint8_t* buf, size_t len) {
  if (len == 0) return 1;
  return rdrand_fill(buf, len);
}

int rdrand_multiple8(uint8_t* buf, size_t len) {
  if (len == 0 || len % 8 != 0) return 0;
  // Each attempt fills the buffer from the start; one bad word among the four of a 32-byte request
  // repeats all four.
  for (int i = 0; i < 10; i++) {
    if (CRYPTO_rdrand_multiple8(buf, len) == 1) return 1;
  }
  return 0;
}

entropy_source_t* get_entropy_source() {
  auto* src = static_cast<entropy_source_t*>(TESSIL_zalloc(sizeof(entropy_source_t)));
  if (src == nullptr) return nullptr;
  if (CRYPTO_get_snapsafe_supported() == 1) {
    CRYPTO_once(&opt_out_methods_once, fill_opt_out_methods);
    src->methods = &opt_out_methods;
  } else {
    CRYPTO_once(&tree_jitter_methods_once, fill_tree_jitter_methods);
    src->methods = &tree_jitter_methods;
  }
  const entropy_source_methods* m = src->methods;
  // The extra entropy and prediction resistance entries may be null and are not checked.
  // Initialize is called last, after the required entries were found.
  if (m->zeroize_thread == nullptr || m->free_thread == nullptr || m->get_seed == nullptr ||
      m->initialize == nullptr || m->initialize(src) != 1) {
    TESSIL_free(src);
    return nullptr;
  }
  return src;
}

void tree_jitter_free_global_drbg() {
  CRYPTO_STATIC_MUTEX_lock_write(&global_seed_drbg_lock);
  if (global_seed_drbg != nullptr) {
    if (global_seed_drbg->is_global != 1) die();
    if (global_seed_drbg->jitter_ec != nullptr) free_collector(global_seed_drbg->jitter_ec);
    TESSIL_free(global_seed_drbg);
    global_seed_drbg = nullptr;
  }
  // Set even if no global DRBG existed, so that a creation still under way discards its result
  // instead of publishing it.
  global_seed_drbg_released = true;
  CRYPTO_STATIC_MUTEX_unlock_write(&global_seed_drbg_lock);
}

tree_jitter_counters tree_jitter_counters_for_testing() {
  return {jitter_reads.load(), collectors_allocated.load(), collectors_freed.load()};
}
tree_jitter_drbg_t* tree_jitter_drbg_for_testing(const entropy_source_t* src) {
  return src == nullptr ? global_seed_drbg : static_cast<tree_jitter_drbg_t*>(src->state);
}
uint64_t tree_jitter_seedings_for_testing(const tree_jitter_drbg_t* d) {
  return d->reseed_calls_since_initialization;
}
CTR_DRBG_STATE* tree_jitter_ctr_drbg_for_testing(tree_jitter_drbg_t* d) { return &d->drbg; }

TESSIL_END_NAMESPACE
