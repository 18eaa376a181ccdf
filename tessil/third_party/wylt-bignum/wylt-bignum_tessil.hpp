#pragma once
// The fixed-size curve routines as the elliptic-curve code calls them, and their selectors.
//
// Every routine takes the output array first, then its inputs in operand order; the output may be
// the same array as any input. A routine with two forms is never called directly by the
// elliptic-curve code: it goes through its selector below, or applies the same rule
// (wylt_bignum_use_mulx) immediately before the call. The selectors of the P-384 and P-521
// multiplications and squarings are functions of their own, local to the including unit, so
// that their addresses can fill a method table; the others are expanded where they are called.

#include <cstdint>

#include "tessil/crypto/internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/conventions.hpp"

TESSIL_BEGIN_NAMESPACE

// z = -x mod p_25519, fully reduced, for x in [0, p_25519] (0 and p_25519 give 0). One form.
void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]);

// The inverses by divsteps. Each input need not be reduced (any value that fits its limbs) and a
// multiple of p gives 0; the output is fully reduced and may be the input array. One form each.
// z = 2^512·x^-1 mod p_256: with x in Montgomery form, the inverse in Montgomery form.
void bignum_montinv_p256(uint64_t z[4], const uint64_t x[4]);
// z = 2^768·x^-1 mod p_384: with x in Montgomery form, the inverse in Montgomery form.
void bignum_montinv_p384(uint64_t z[6], const uint64_t x[6]);
// z = x^-1 mod p_521.
void bignum_inv_p521(uint64_t z[9], const uint64_t x[9]);

// Arithmetic modulo p_384 on 6-limb numbers, elements in Montgomery form (R = 2^384). The output
// may be any input array. Sum and difference take x, y < p and give reduced results; the
// negation takes x <= p (0 and p give 0). One form each.
void bignum_add_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void bignum_sub_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void bignum_neg_p384(uint64_t z[6], const uint64_t x[6]);
// 1 when the number x is not zero, else 0 (p gives 1: the number is tested, not its residue).
uint64_t bignum_nonzero_6(const uint64_t x[6]);
// The 48-byte little-endian string and the 6-limb number have the same memory image: one body
// copying six 8-byte words, under three names (either direction).
void bignum_fromlebytes_6(uint64_t z[6], const uint8_t x[48]);
void bignum_tolebytes_6(uint8_t z[48], const uint64_t x[6]);
void bignum_littleendian_6(uint64_t z[6], const uint64_t x[6]);
// z = x·y·2^-384 mod p_384 for any x, y: reduced whenever x·y <= 2^384·p (in particular when
// either input is reduced), otherwise congruent and below 2^384. Two forms.
void bignum_montmul_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void bignum_montmul_p384_alt(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
// z = x^2·2^-384 mod p_384 for any x: reduced whenever x^2 <= 2^384·p. Two forms.
void bignum_montsqr_p384(uint64_t z[6], const uint64_t x[6]);
void bignum_montsqr_p384_alt(uint64_t z[6], const uint64_t x[6]);
// z = x·2^384 mod p_384 (into Montgomery form) and z = x·2^-384 mod p_384 (out of it), reduced
// for every 6-limb x. Two forms each.
void bignum_tomont_p384(uint64_t z[6], const uint64_t x[6]);
void bignum_tomont_p384_alt(uint64_t z[6], const uint64_t x[6]);
void bignum_deamont_p384(uint64_t z[6], const uint64_t x[6]);
void bignum_deamont_p384_alt(uint64_t z[6], const uint64_t x[6]);

// p3 = 2·p1 for an 18-limb Montgomery-Jacobian point of P-384 with reduced coordinates; the
// output is reduced and may be the input array. Z1 = 0 (or Y1 = 0) gives Z3 = 0. Two forms.
void p384_montjdouble(uint64_t p3[18], const uint64_t p1[18]);
void p384_montjdouble_alt(uint64_t p3[18], const uint64_t p1[18]);
// res = (k mod n_384)·P in constant time, for any 6-limb scalar k and an 18-limb
// Montgomery-Jacobian point P with reduced coordinates (not checked to lie on the curve: the
// caller validates peer points). The result is not normalised; a result at infinity is the
// all-zero triple. res may be the scalar or the point array. Two forms.
void p384_montjscalarmul(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]);
void p384_montjscalarmul_alt(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]);

// res = (k mod n_256)·P in constant time, for any 4-limb scalar k and a 12-limb
// Montgomery-Jacobian point P of P-256 with reduced coordinates on the curve (or Z = 0). The
// result is reduced, not normalised; at infinity it is (0, 0, 0). res may be the point array.
// Two forms.
void p256_montjscalarmul(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]);
void p256_montjscalarmul_alt(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]);

// X25519 of RFC 7748: result = the u-coordinate of n·P, fully reduced, for the clamped scalar n
// (bits 0, 1, 2, 254 and 255 of `scalar` are never read) and the point's u-coordinate with bit
// 255 cleared, not reduced. 32-byte strings, least significant byte first; result may be the
// same array as either input. A point of small order gives 32 zero bytes, reported as nothing:
// refusing that result is the caller's job. The 4-limb names are the same routines.
void curve25519_x25519_byte(uint8_t result[32], const uint8_t scalar[32], const uint8_t point[32]);
void curve25519_x25519_byte_alt(uint8_t result[32], const uint8_t scalar[32],
                                const uint8_t point[32]);
void curve25519_x25519(uint64_t result[4], const uint64_t scalar[4], const uint64_t point[4]);
void curve25519_x25519_alt(uint64_t result[4], const uint64_t scalar[4], const uint64_t point[4]);

// X25519 of the scalar and the base point u = 9 (an X25519 public value), by the fixed-base
// method on Edwards25519: the same bytes as curve25519_x25519_byte with u = 9, never zero.
// result may be the same array as scalar.
void curve25519_x25519base_byte(uint8_t result[32], const uint8_t scalar[32]);
void curve25519_x25519base_byte_alt(uint8_t result[32], const uint8_t scalar[32]);
void curve25519_x25519base(uint64_t result[4], const uint64_t scalar[4]);
void curve25519_x25519base_alt(uint64_t result[4], const uint64_t scalar[4]);

// Arithmetic modulo the Ed25519 group order n_25519. z = x mod n_25519 for a k-limb x (any k;
// k below 4 copies x, zero-extended); every limb of x is read before z is written, so z may be x
// (which then has room for 4 limbs). One form.
void bignum_mod_n25519(uint64_t z[4], uint64_t k, const uint64_t* x);
// z = (x·y + c) mod n_25519 for any 4-limb x, y, c; z may be any input.
void bignum_madd_n25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                        const uint64_t c[4]);
void bignum_madd_n25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                            const uint64_t c[4]);

// The 32-byte Edwards25519 encoding of RFC 8032 of the affine point p = (x, y) (8 limbs, x
// first, both fully reduced): y with bit 255 replaced by the low bit of x. Nothing is checked or
// reduced. One form.
void edwards25519_encode(uint8_t z[32], const uint64_t p[8]);
// The decoding: z = (x, y) for the encoding c. Returns 0 when c is the canonical encoding of a
// curve point, 1 otherwise (y not below p_25519, no x for this y, or x = 0 with the sign bit
// set); z is written either way and must be ignored on failure. Constant time in c.
uint64_t edwards25519_decode(uint64_t z[8], const uint8_t c[32]);
uint64_t edwards25519_decode_alt(uint64_t z[8], const uint8_t c[32]);

// Arithmetic modulo p_521 = 2^521 - 1 on 9-limb plain values. The output may be any input array
// (the negation and the byte conversions: the same array exactly, not an offset one).
// z = (x + y) mod p for x + y < 2p, reduced. One form.
void bignum_add_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
// z = x - y mod p for x, y < 2^521: below 2^521, reduced when both inputs are (sub(p, 0) = p).
void bignum_sub_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
// z = -x mod p for x < 2^521, reduced (neg(0) = neg(p) = 0). One form.
void bignum_neg_p521(uint64_t z[9], const uint64_t x[9]);
// The 66 little-endian bytes as limbs; limb 8 is bytes 64 and 65, not masked (up to 0xffff): the
// caller checks the range. Exactly 66 bytes are read. One form.
void bignum_fromlebytes_p521(uint64_t z[9], const uint8_t x[66]);
// The limbs as 66 bytes (limb 8's low 16 bits); bytes after the 66th are not written. One form.
void bignum_tolebytes_p521(uint8_t z[66], const uint64_t x[9]);
// z = x·y mod p and z = x^2 mod p for inputs below 2^521 (p acts as 0), reduced. Two forms each.
void bignum_mul_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void bignum_mul_p521_alt(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void bignum_sqr_p521(uint64_t z[9], const uint64_t x[9]);
void bignum_sqr_p521_alt(uint64_t z[9], const uint64_t x[9]);

// p3 = 2·p1 for a 27-limb Jacobian point of P-521 (X, Y, Z plain, each below 2^521; p stands
// for 0); the output is reduced, not normalised, and may overlap the input. Z1 = 0 gives Z3 = 0.
// Two forms.
void p521_jdouble(uint64_t p3[27], const uint64_t p1[27]);
void p521_jdouble_alt(uint64_t p3[27], const uint64_t p1[27]);
// res = (k mod n_521)·P in constant time for any 9-limb scalar and a 27-limb Jacobian point with
// any coordinates (reduced first; not checked to lie on the curve). Reduced, not normalised; at
// infinity Z = 0. res may be the scalar or the point array. Two forms.
void p521_jscalarmul(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]);
void p521_jscalarmul_alt(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]);

// The P-384 and P-521 multiplication and squaring selectors are functions of their own, local to the
// including unit, so that their addresses can fill a method table.
[[maybe_unused]] static void bignum_montmul_p384_selector(uint64_t z[6], const uint64_t x[6],
                                                          const uint64_t y[6]) {
  return wylt_bignum_select<bignum_montmul_p384, bignum_montmul_p384_alt>(z, x, y);
}
[[maybe_unused]] static void bignum_montsqr_p384_selector(uint64_t z[6], const uint64_t x[6]) {
  return wylt_bignum_select<bignum_montsqr_p384, bignum_montsqr_p384_alt>(z, x);
}
[[maybe_unused]] static void bignum_mul_p521_selector(uint64_t z[9], const uint64_t x[9],
                                                      const uint64_t y[9]) {
  return wylt_bignum_select<bignum_mul_p521, bignum_mul_p521_alt>(z, x, y);
}
[[maybe_unused]] static void bignum_sqr_p521_selector(uint64_t z[9], const uint64_t x[9]) {
  return wylt_bignum_select<bignum_sqr_p521, bignum_sqr_p521_alt>(z, x);
}

// res = n·B (x then y, fully reduced) for the Edwards25519 base point B and any 4-limb scalar n
// (not necessarily below n_25519); res may be the scalar's array. Constant time in n.
void edwards25519_scalarmulbase(uint64_t res[8], const uint64_t scalar[4]);
void edwards25519_scalarmulbase_alt(uint64_t res[8], const uint64_t scalar[4]);

// res = scalar·point + bscalar·B (x then y, fully reduced) for any 4-limb scalars and an affine
// curve point (x then y; unreduced coordinates allowed, the point is not checked: pass a decoded
// one). Note the order: bscalar multiplies B and comes last. res may be any input. Constant time
// in all inputs.
void edwards25519_scalarmuldouble(uint64_t res[8], const uint64_t scalar[4],
                                  const uint64_t point[8], const uint64_t bscalar[4]);
void edwards25519_scalarmuldouble_alt(uint64_t res[8], const uint64_t scalar[4],
                                      const uint64_t point[8], const uint64_t bscalar[4]);

// The selectors expanded at their call sites.
[[gnu::always_inline, maybe_unused]] static inline void bignum_tomont_p384_selector(
    uint64_t z[6], const uint64_t x[6]) {
  return wylt_bignum_select<bignum_tomont_p384, bignum_tomont_p384_alt>(z, x);
}
[[gnu::always_inline, maybe_unused]] static inline void bignum_deamont_p384_selector(
    uint64_t z[6], const uint64_t x[6]) {
  return wylt_bignum_select<bignum_deamont_p384, bignum_deamont_p384_alt>(z, x);
}
[[gnu::always_inline, maybe_unused]] static inline void p384_montjdouble_selector(
    uint64_t p3[18], const uint64_t p1[18]) {
  return wylt_bignum_select<p384_montjdouble, p384_montjdouble_alt>(p3, p1);
}
[[gnu::always_inline, maybe_unused]] static inline void p384_montjscalarmul_selector(
    uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]) {
  return wylt_bignum_select<p384_montjscalarmul, p384_montjscalarmul_alt>(res, scalar, point);
}
[[gnu::always_inline, maybe_unused]] static inline void p521_jdouble_selector(
    uint64_t p3[27], const uint64_t p1[27]) {
  return wylt_bignum_select<p521_jdouble, p521_jdouble_alt>(p3, p1);
}
[[gnu::always_inline, maybe_unused]] static inline void p521_jscalarmul_selector(
    uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]) {
  return wylt_bignum_select<p521_jscalarmul, p521_jscalarmul_alt>(res, scalar, point);
}
[[gnu::always_inline, maybe_unused]] static inline void p256_montjscalarmul_selector(
    uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]) {
  return wylt_bignum_select<p256_montjscalarmul, p256_montjscalarmul_alt>(res, scalar, point);
}
[[gnu::always_inline, maybe_unused]] static inline void curve25519_x25519_byte_selector(
    uint8_t result[32], const uint8_t scalar[32], const uint8_t point[32]) {
  return wylt_bignum_select<curve25519_x25519_byte, curve25519_x25519_byte_alt>(result, scalar,
                                                                                point);
}
[[gnu::always_inline, maybe_unused]] static inline void curve25519_x25519base_byte_selector(
    uint8_t result[32], const uint8_t scalar[32]) {
  return wylt_bignum_select<curve25519_x25519base_byte, curve25519_x25519base_byte_alt>(result,
                                                                                        scalar);
}
[[gnu::always_inline, maybe_unused]] static inline void bignum_madd_n25519_selector(
    uint64_t z[4], const uint64_t x[4], const uint64_t y[4], const uint64_t c[4]) {
  return wylt_bignum_select<bignum_madd_n25519, bignum_madd_n25519_alt>(z, x, y, c);
}
[[gnu::always_inline, maybe_unused]] static inline uint64_t edwards25519_decode_selector(
    uint64_t z[8], const uint8_t c[32]) {
  return wylt_bignum_select<edwards25519_decode, edwards25519_decode_alt>(z, c);
}
[[gnu::always_inline, maybe_unused]] static inline void edwards25519_scalarmulbase_selector(
    uint64_t res[8], const uint64_t scalar[4]) {
  return wylt_bignum_select<edwards25519_scalarmulbase, edwards25519_scalarmulbase_alt>(res,
                                                                                        scalar);
}
[[gnu::always_inline, maybe_unused]] static inline void edwards25519_scalarmuldouble_selector(
    uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8], const uint64_t bscalar[4]) {
  return wylt_bignum_select<edwards25519_scalarmuldouble, edwards25519_scalarmuldouble_alt>(
      res, scalar, point, bscalar);
}

TESSIL_END_NAMESPACE
