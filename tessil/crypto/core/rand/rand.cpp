// RAND_bytes over per-thread CTR-DRBGs kept in thread-local slot 5, all linked in one list so
// that process exit can wipe them.
#include "tessil/crypto/core/rand/rand.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tessil/crypto/core/rand/rand_internal.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/ube/ube.hpp"

// Gives each thread its own CTR_DRBG and serves random bytes from it. The first request on a
// thread builds the state, seeds it from an entropy source and links it into a shared list; later
// requests reuse it and reseed when needed. The list lock guards the links, and each state's clear
// lock keeps its generator apart from the wipe at exit. That wipe keeps the locks, so threads
// still running block instead of reading a wiped generator. Failures abort, so a return means the
// buffer was filled.
TESSIL_BEGIN_NAMESPACE
namespace {

// Only fills the argument in RAND_bytes; with use_user false it is not read.
constexpr uint8_t kZeroPredResistance[kPredResistanceLen] = {};

// Head of a doubly linked list, which lets an ending thread unlink its state without a search.
rand_thread_local_state* thread_states_list_head = nullptr;
CRYPTO_STATIC_MUTEX thread_local_states_list_lock = CRYPTO_STATIC_MUTEX_INIT;
// Set by the exit-time clearing, which keeps every lock taken.
std::atomic<bool> states_cleared{false};

[[noreturn]] void die() { std::abort(); }
[[noreturn]] void wait_for_exit() {
  for (;;) pause();
}

void rand_thread_local_state_free(void* p) {
  auto* state = static_cast<rand_thread_local_state*>(p);
  if (state == nullptr) return;
  // After the clearing the list lock is held for good and the state is already wiped.
  if (states_cleared.load(std::memory_order_acquire)) return;
  CRYPTO_STATIC_MUTEX_lock_write(&thread_local_states_list_lock);
  if (states_cleared.load(std::memory_order_acquire)) wait_for_exit();
  // No previous entry means this state is the head, so the head itself must move on.
  if (state->previous != nullptr) {
    state->previous->next = state->next;
  } else {
    thread_states_list_head = state->next;
  }
  if (state->next != nullptr) state->next->previous = state->previous;
  CRYPTO_STATIC_MUTEX_unlock_write(&thread_local_states_list_lock);
  // The state is out of the list by now, so the wipe at exit can't reach the memory being freed.
  state->entropy_source->methods->free_thread(state->entropy_source);
  TESSIL_free(state->entropy_source);
  CRYPTO_MUTEX_cleanup(&state->state_clear_lock);
  TESSIL_free(state);
}

// Fetches a seed and, if the source offers it, 48 bytes of extra input. When extra_len comes back
// as 0, `extra` was not written and must not be used.
void get_seed_entropy(const entropy_source_t* src, uint8_t seed[kSeedLen], uint8_t extra[kSeedLen],
                      size_t* extra_len) {
  if (src->methods->get_seed(src, seed) != 1) die();
  *extra_len = 0;
  if (src->methods->get_extra_entropy != nullptr) {
    if (src->methods->get_extra_entropy(src, extra) != 1) die();
    *extra_len = kSeedLen;
  }
}

rand_thread_local_state* rand_state_initialize() {
  if (states_cleared.load(std::memory_order_acquire)) wait_for_exit();
  auto* state = static_cast<rand_thread_local_state*>(TESSIL_zalloc(sizeof(rand_thread_local_state)));
  if (state == nullptr) die();
  // Registers the function that frees the state when its thread ends.
  if (!CRYPTO_set_thread_local(TESSIL_THREAD_LOCAL_RAND, state, rand_thread_local_state_free)) die();
  state->entropy_source = get_entropy_source();
  if (state->entropy_source == nullptr) die();
  uint8_t seed[kSeedLen], personalization[kSeedLen];
  size_t personalization_len;
  get_seed_entropy(state->entropy_source, seed, personalization, &personalization_len);
  if (!CTR_DRBG_init(&state->drbg, seed, personalization_len ? personalization : nullptr,
                     personalization_len)) {
    die();
  }
  state->generate_calls_since_seed = 0;
  state->reseed_calls_since_initialization = 0;
  uint64_t n;
  state->generation_number = CRYPTO_get_ube_generation_number(&n) == 1 ? n : 0;
  CRYPTO_MUTEX_init(&state->state_clear_lock);
  TESSIL_cleanse(seed, sizeof(seed));
  TESSIL_cleanse(personalization, sizeof(personalization));
  // Linked last, when the source, the generator and the clear lock are ready, because the wipe
  // uses all three. If the wipe has already run, this lock is not released and the thread stops
  // here.
  CRYPTO_STATIC_MUTEX_lock_write(&thread_local_states_list_lock);
  state->next = thread_states_list_head;
  state->previous = nullptr;
  if (thread_states_list_head != nullptr) thread_states_list_head->previous = state;
  thread_states_list_head = state;
  CRYPTO_STATIC_MUTEX_unlock_write(&thread_local_states_list_lock);
  return state;
}

void rand_bytes_core(rand_thread_local_state* state, uint8_t* out, size_t len,
                     const uint8_t user_pred_resistance[kPredResistanceLen], bool use_user,
                     bool fresh) {
  // Without a generation number a duplicated state can't be noticed, so each request on an
  // existing state reseeds; a fresh one was seeded a moment ago. With a number, an unchanged value
  // makes this reseed unnecessary.
  bool must_reseed = !fresh;
  uint64_t n;
  if (CRYPTO_get_ube_generation_number(&n) == 1) {
    if (n == state->generation_number) {
      must_reseed = false;
    } else {
      state->generation_number = n;
    }
  }
  const entropy_source_t* src = state->entropy_source;
  uint8_t pr[kPredResistanceLen] = {};
  size_t pr_len = 0;
  if (src->methods->get_prediction_resistance != nullptr) {
    if (src->methods->get_prediction_resistance(src, pr) != 1) die();
    pr_len = kPredResistanceLen;
  }
  if (use_user) {
    // XOR combines the caller's bytes with the RDRAND bytes, or with zeros if the source gave
    // none, so neither replaces the other.
    for (size_t i = 0; i < kPredResistanceLen; i++) pr[i] ^= user_pred_resistance[i];
    pr_len = kPredResistanceLen;
  }
  // Shared mode is enough although the state changes: only the owning thread generates from it,
  // and the wipe takes the lock for writing.
  CRYPTO_MUTEX_lock_read(&state->state_clear_lock);
  while (len > 0) {
    const size_t chunk = len < CTR_DRBG_MAX_GENERATE_LENGTH ? len : CTR_DRBG_MAX_GENERATE_LENGTH;
    // With an interval of N, N generate calls run on one seed and the next one reseeds first.
    if (must_reseed || state->generate_calls_since_seed + 1 > kCtrDrbgReseedInterval) {
      // Fetching a seed can be slow, or wait for good once the global seed DRBG is released, so
      // the clear lock is not held meanwhile. If the wipe runs in between, taking the lock again
      // blocks and the wiped generator is not used.
      CRYPTO_MUTEX_unlock_read(&state->state_clear_lock);
      uint8_t seed[kSeedLen], extra[kSeedLen];
      size_t extra_len;
      get_seed_entropy(src, seed, extra, &extra_len);
      CRYPTO_MUTEX_lock_read(&state->state_clear_lock);
      if (CTR_DRBG_reseed(&state->drbg, seed, extra_len ? extra : nullptr, extra_len) != 1) die();
      state->reseed_calls_since_initialization++;
      state->generate_calls_since_seed = 0;
      rand_counters_for_testing.reseeds.fetch_add(1, std::memory_order_relaxed);
      TESSIL_cleanse(seed, sizeof(seed));
      TESSIL_cleanse(extra, sizeof(extra));
    }
    if (!CTR_DRBG_generate(&state->drbg, out, chunk, pr_len ? pr : nullptr, pr_len)) die();
    state->generate_calls_since_seed++;
    rand_counters_for_testing.generates.fetch_add(1, std::memory_order_relaxed);
    if (pr_len != 0) rand_counters_for_testing.generates_with_input.fetch_add(1, std::memory_order_relaxed);
    // The extra input goes into the first chunk only: a request for 100000 bytes makes 65536 with
    // it and 34464 without.
    pr_len = 0;
    must_reseed = false;
    out += chunk;
    len -= chunk;
  }
  TESSIL_cleanse(pr, sizeof(pr));
  // If the number changed during the call, a duplicate of the process may hold the same output, so
  // the bytes must not be returned.
  if (CRYPTO_get_ube_generation_number(&n) == 1 && n != state->generation_number) die();
  CRYPTO_MUTEX_unlock_read(&state->state_clear_lock);
}

void rand_bytes_private(uint8_t* out, size_t len, const uint8_t* user_pred_resistance, bool use_user) {
  // An empty request succeeds before the pointer check, so buf may be null, and it creates no
  // state for the thread.
  if (len == 0) return;
  if (out == nullptr) die();
  auto* state = static_cast<rand_thread_local_state*>(CRYPTO_get_thread_local(TESSIL_THREAD_LOCAL_RAND));
  bool fresh = false;
  if (state == nullptr) {
    state = rand_state_initialize();
    fresh = true;
  }
  rand_bytes_core(state, out, len, user_pred_resistance, use_user, fresh);
}

}  // namespace

int RAND_bytes(uint8_t* buf, size_t len) {
  rand_bytes_private(buf, len, kZeroPredResistance, false);
  return 1;
}

int RAND_bytes_with_user_prediction_resistance(uint8_t* buf, size_t len,
                                               const uint8_t user_pred_resistance[32]) {
  // Checked even for a length of 0, unlike the output pointer.
  if (user_pred_resistance == nullptr) die();
  rand_bytes_private(buf, len, user_pred_resistance, true);
  return 1;
}

// Null until the calling thread has made its first request for at least one byte.
rand_thread_local_state* rand_thread_state_for_testing() {
  return static_cast<rand_thread_local_state*>(CRYPTO_get_thread_local(TESSIL_THREAD_LOCAL_RAND));
}

// Must run only when the process is ending, since it returns with the list lock and the clear
// locks held.
void rand_thread_local_state_clear_all() {
  CRYPTO_STATIC_MUTEX_lock_write(&thread_local_states_list_lock);
  for (auto* s = thread_states_list_head; s != nullptr; s = s->next) {
    // Waits for a thread that is generating to let go of its read lock, then shuts it out for
    // good.
    CRYPTO_MUTEX_lock_write(&s->state_clear_lock);
    CTR_DRBG_clear(&s->drbg);
  }
  // The seed DRBGs come in a second pass, after the output generators have been locked and wiped.
  for (auto* s = thread_states_list_head; s != nullptr; s = s->next) {
    s->entropy_source->methods->zeroize_thread(s->entropy_source);
  }
  // Release order pairs with the acquire loads, so a thread that sees true also sees the wiped
  // states.
  states_cleared.store(true, std::memory_order_release);
  // Every lock stays taken: no output can come from a wiped generator.
}

namespace {

// At process exit, after the C++ static destructors (which join the runtime's pools): the
// global seed DRBG is released first (larger priority numbers run first), then every
// per-thread state is wiped.
__attribute__((destructor(201))) void release_global_seed_drbg_at_exit() { tree_jitter_free_global_drbg(); }
// By now the global seed DRBG is gone, so the global wipe triggered by the first thread finds null
// and does nothing.
__attribute__((destructor(200))) void clear_rand_states_at_exit() { rand_thread_local_state_clear_all(); }

}  // namespace

TESSIL_END_NAMESPACE
