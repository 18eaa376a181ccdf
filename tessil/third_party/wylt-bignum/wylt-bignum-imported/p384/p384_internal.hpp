#pragma once
// The P-384 steps that have no exported routine, as functions of their own in both forms (MULX:
// plain name; portable: _alt) for the tests and the benchmark. The point routines carry them out
// in line; these bodies are the same inline code, compiled once per form.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// The almost-Montgomery square: congruent to x^2·2^-384 mod p_384 and below 2^384, with p_384
// subtracted only when the value before the correction carried out of 384 bits (so possibly in
// [p_384, 2^384)). The MULX form of the point addition uses it for three of its squares.
void bignum_amontsqr_p384(uint64_t z[6], const uint64_t x[6]);
void bignum_amontsqr_p384_alt(uint64_t z[6], const uint64_t x[6]);

// The scalar multiplication's private point addition: p3 = p1 + p2 for Montgomery-Jacobian
// points with reduced coordinates. One input at infinity (Z all zero limbs) returns the other
// limb for limb; equal finite points give the all-zero triple (it never doubles); p1 = -p2 gives
// Z3 = 0. p3 may be p1 or p2.
void p384_montjadd(uint64_t p3[18], const uint64_t p1[18], const uint64_t p2[18]);
void p384_montjadd_alt(uint64_t p3[18], const uint64_t p1[18], const uint64_t p2[18]);

TESSIL_END_NAMESPACE
