#pragma once
// The working layout inside a caller's poly1305_state: at its first 64-byte aligned address.

#include <cstdint>

#include "tessil/crypto/poly1305/poly1305.hpp"

TESSIL_BEGIN_NAMESPACE

// A 16-byte vector; the arithmetic uses the low 32 bits of each 64-bit lane.
struct poly1305_vec {
  uint8_t b[16];
};

// The five 26-bit limbs of a power (R20 .. R24) and 5 times limbs 1 to 4 (S21 .. S24).
struct poly1305_power {
  poly1305_vec R[5];
  poly1305_vec S[4];
};

struct poly1305_state_internal {
  poly1305_power P[2];  // P[0] holds r^4, P[1] r^2 (and, in its spare halves, r and s)
  poly1305_vec H[5];    // the accumulator lanes; HH[0..2] after the finish's combination
  uint64_t started;
  uint64_t leftover;
  uint8_t buffer[64];
};

static_assert(sizeof(poly1305_power) == 144);
static_assert(sizeof(poly1305_state_internal) == 448);
static_assert(sizeof(poly1305_state_internal) + 63 <= sizeof(poly1305_state));

poly1305_state_internal* poly1305_aligned_state(poly1305_state* state);

TESSIL_END_NAMESPACE
