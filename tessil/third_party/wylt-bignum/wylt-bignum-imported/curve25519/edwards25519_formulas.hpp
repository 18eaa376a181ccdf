#pragma once
// The Edwards25519 point formulas as functions of their own, in both forms (MULX: plain name;
// portable: _alt), for the tests and the benchmark. The scalar multiplications carry the same
// inline code (edwards25519_impl.hpp); nothing else calls these. The MULX forms must only run
// where the processor has BMI2 and ADX.
//
//   pdouble(r, p)     r = 2·p, projective (12 limbs) in and out; r[12..15] untouched
//   epdouble(r, p)    r = 2·p, extended result (16 limbs) from a projective p
//   epadd(r, p, q)    r = p + q, extended points
//   pepadd(r, p, q)   r = p + q, p extended, q a table point (y - x, y + x, 2d·x·y)
// r may be p or q.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

void edwards25519_pdouble(uint64_t r[12], const uint64_t p[12]);
void edwards25519_pdouble_alt(uint64_t r[12], const uint64_t p[12]);
void edwards25519_epdouble(uint64_t r[16], const uint64_t p[12]);
void edwards25519_epdouble_alt(uint64_t r[16], const uint64_t p[12]);
void edwards25519_epadd(uint64_t r[16], const uint64_t p[16], const uint64_t q[16]);
void edwards25519_epadd_alt(uint64_t r[16], const uint64_t p[16], const uint64_t q[16]);
void edwards25519_pepadd(uint64_t r[16], const uint64_t p[16], const uint64_t q[12]);
void edwards25519_pepadd_alt(uint64_t r[16], const uint64_t p[16], const uint64_t q[12]);

TESSIL_END_NAMESPACE
