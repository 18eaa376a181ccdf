#pragma once
// The P-256 point operations private to the scalar multiplication, as functions of their own in
// both forms (MULX: plain name; portable: _alt) for the tests and the benchmark: the same inline
// code the scalar multiplications carry, compiled once per form. Points are 12-limb
// Montgomery-Jacobian points with reduced coordinates; the output may be any input.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// p3 = p1 + p2; one input at infinity returns the other limb for limb, equal finite points give
// (0, 0, 0) (it never doubles), p1 = -p2 gives Z3 = 0.
void p256_montjadd(uint64_t p3[12], const uint64_t p1[12], const uint64_t p2[12]);
void p256_montjadd_alt(uint64_t p3[12], const uint64_t p1[12], const uint64_t p2[12]);
// p3 = 2·p1 (Z1 = 0 gives Z3 = 0).
void p256_montjdouble(uint64_t p3[12], const uint64_t p1[12]);
void p256_montjdouble_alt(uint64_t p3[12], const uint64_t p1[12]);
// The Montgomery product and square modulo p_256 (reduced when one operand is), for the tests'
// and the benchmark's affine conversions.
void montmul_p256(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void montmul_p256_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void montsqr_p256(uint64_t z[4], const uint64_t x[4]);
void montsqr_p256_alt(uint64_t z[4], const uint64_t x[4]);
// The almost-Montgomery square modulo p_256 (below 2^256, possibly in [p, 2^256)).
void bignum_amontsqr_p256(uint64_t z[4], const uint64_t x[4]);
void bignum_amontsqr_p256_alt(uint64_t z[4], const uint64_t x[4]);

TESSIL_END_NAMESPACE
