#pragma once
// The field steps modulo p_25519 as functions of their own, in both forms (MULX: plain name;
// portable: _alt). The Curve25519 and Edwards25519 routines carry these steps out in line (from
// p25519_steps.hpp and p25519_steps_adx.hpp); these bodies are the same inline code, compiled
// once per form, for the tests and the benchmark to reach each form directly. The MULX forms
// must only run where the processor has BMI2 and ADX.
//
// Ranges (x, y 4-limb field elements, a, b 5-limb wide values with a fifth limb at most 38):
//   weakmul, weaksqr     any inputs            at most 2^255 + 1462
//   weakadd              x + y < 2^257 - 38    below 2^256
//   weakdbl              x < 2^256 - 19        below 2^256
//   weaksub              y - x <= 2^256 - 38   below 2^256
//   scaleadd (121666·x + y)  any inputs        below 2^255 + 2^23
//   widemul              any inputs            5 limbs, fifth at most 38
//   wideadd, widesub     wide values           below 2^255 + 2^12, 2^255 + 2^15
//   mul, nsqr (n >= 1)   any inputs            fully reduced
//   select_4             z = cond ? y : x, by mask
//   inv                  any input             fully reduced (0 for a multiple of p)
// mul_p25519 (MULX) is the point decoder's form, with the quotient estimated before the fold;
// mul_p25519_inline (MULX) and mul_p25519_alt are the form the other routines carry in line.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

void weakmul_p25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void weakmul_p25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void weaksqr_p25519(uint64_t z[4], const uint64_t x[4]);
void weaksqr_p25519_alt(uint64_t z[4], const uint64_t x[4]);
void weakadd_p25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void weakadd_p25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void weakdbl_p25519(uint64_t z[4], const uint64_t x[4]);
void weakdbl_p25519_alt(uint64_t z[4], const uint64_t x[4]);
void weaksub_p25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void weaksub_p25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void scaleadd_p25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void scaleadd_p25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void widemul_p25519(uint64_t z[5], const uint64_t x[4], const uint64_t y[4]);
void widemul_p25519_alt(uint64_t z[5], const uint64_t x[4], const uint64_t y[4]);
void wideadd_p25519(uint64_t z[4], const uint64_t a[5], const uint64_t b[5]);
void wideadd_p25519_alt(uint64_t z[4], const uint64_t a[5], const uint64_t b[5]);
void widesub_p25519(uint64_t z[4], const uint64_t a[5], const uint64_t b[5]);
void widesub_p25519_alt(uint64_t z[4], const uint64_t a[5], const uint64_t b[5]);
void select_4(uint64_t z[4], const uint64_t x[4], const uint64_t y[4], uint64_t cond);
void select_4_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4], uint64_t cond);
void mul_p25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void mul_p25519_inline(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void mul_p25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void nsqr_p25519(uint64_t z[4], uint64_t n, const uint64_t x[4]);
void nsqr_p25519_alt(uint64_t z[4], uint64_t n, const uint64_t x[4]);
// z = x^-1 mod p_25519, fully reduced, by divsteps (any 4-limb x; a multiple of p gives 0).
void inv_p25519(uint64_t z[4], const uint64_t x[4]);
void inv_p25519_alt(uint64_t z[4], const uint64_t x[4]);

TESSIL_END_NAMESPACE
