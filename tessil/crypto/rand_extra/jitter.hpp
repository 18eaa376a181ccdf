#pragma once
// The CPU-jitter entropy collector at the root of the seed-DRBG tree: timing jitter of a memory
// walk, checked by the SP 800-90B repetition-count and adaptive-proportion tests and
// conditioned with SHA-256. Only the three calls below are used by the library.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

struct jent_collector;

// A collector that passed its start-up self-test, or null (a failed self-test or allocation).
// `osr` is the oversampling rate (0: the minimum, 1); `flags` 0x20 asks for the strict
// behaviour, which is the only behaviour this collector has.
jent_collector* jent_entropy_collector_alloc(unsigned osr, unsigned flags);
// Fills `len` bytes with conditioned jitter entropy; returns `len`, or a negative code when a
// health test failed (the collector must then be replaced).
ssize_t jent_read_entropy(jent_collector* ec, char* data, size_t len);
void jent_entropy_collector_free(jent_collector* ec);

// The three calls as the seed-DRBG tree makes them, replaceable by tests before the first use.
struct jitter_calls {
  jent_collector* (*alloc)(unsigned osr, unsigned flags);
  ssize_t (*read)(jent_collector* ec, char* data, size_t len);
  void (*free)(jent_collector* ec);
};
jitter_calls* jitter_calls_for_testing();

TESSIL_END_NAMESPACE
