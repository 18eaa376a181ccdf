#pragma once
// Entropy sources of the per-thread generators, and the seed-DRBG tree behind the normal one:
// a global seed DRBG seeded from CPU jitter, one thread seed DRBG per thread seeded from it.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/rand/ctrdrbg.hpp"
#include "tessil/crypto/internal.hpp"
#include "tessil/crypto/rand_extra/jitter.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t kSeedLen = 48;
inline constexpr size_t kPredResistanceLen = 32;

struct entropy_source_methods;

struct entropy_source_t {
  void* state;
  const entropy_source_methods* methods;
};

struct entropy_source_methods {
  int (*initialize)(entropy_source_t* src);
  void (*zeroize_thread)(entropy_source_t* src);
  void (*free_thread)(entropy_source_t* src);
  int (*get_seed)(const entropy_source_t* src, uint8_t seed[kSeedLen]);
  int (*get_extra_entropy)(const entropy_source_t* src, uint8_t out[kSeedLen]);
  int (*get_prediction_resistance)(const entropy_source_t* src, uint8_t out[kPredResistanceLen]);
  int id;
};

inline constexpr int kTreeJitterSourceId = 1;
inline constexpr int kOptOutSourceId = 2;

// A new source with `initialize` run, or null. The caller frees it with TESSIL_free after
// calling its free_thread.
entropy_source_t* get_entropy_source();

// RDRAND: `len` a non-zero multiple of 8 (else 0 without executing it), up to 10 attempts.
int rdrand_multiple8(uint8_t* buf, size_t len);
// One attempt; a word that is missing, 0 or all ones fails it. 1 for a length of 0.
int CRYPTO_rdrand_multiple8(uint8_t* buf, size_t len);

// Releases the global seed DRBG (process exit; also called by tests in child processes).
void tree_jitter_free_global_drbg();

struct tree_jitter_drbg_t;
// Test hooks: how often jitter was read and collectors made or freed; the tree DRBG of a
// source (the global one with null); its seedings and the generator's reseed counter.
struct tree_jitter_counters {
  uint64_t jitter_reads, collectors_allocated, collectors_freed;
};
tree_jitter_counters tree_jitter_counters_for_testing();
tree_jitter_drbg_t* tree_jitter_drbg_for_testing(const entropy_source_t* src);
uint64_t tree_jitter_seedings_for_testing(const tree_jitter_drbg_t* d);
CTR_DRBG_STATE* tree_jitter_ctr_drbg_for_testing(tree_jitter_drbg_t* d);

TESSIL_END_NAMESPACE
