#pragma once
// The per-thread random state, for the library's tests.

#include <atomic>
#include <cstdint>

#include "tessil/crypto/core/rand/ctrdrbg.hpp"
#include "tessil/crypto/core/rand/entropy.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

struct rand_thread_local_state {
  CTR_DRBG_STATE drbg;
  uint64_t generate_calls_since_seed;
  uint64_t reseed_calls_since_initialization;
  uint64_t generation_number;
  entropy_source_t* entropy_source;
  rand_thread_local_state* next;
  rand_thread_local_state* previous;
  CRYPTO_MUTEX state_clear_lock;
};

inline constexpr uint64_t kCtrDrbgReseedInterval = 4096;

// The calling thread's state, or null.
rand_thread_local_state* rand_thread_state_for_testing();

// Counted by every request: generate calls, those with additional input, reseeds.
struct rand_counters {
  std::atomic<uint64_t> generates{0}, generates_with_input{0}, reseeds{0};
};
inline rand_counters rand_counters_for_testing;

// The two image destructors, callable by tests in child processes.
void rand_thread_local_state_clear_all();

TESSIL_END_NAMESPACE
