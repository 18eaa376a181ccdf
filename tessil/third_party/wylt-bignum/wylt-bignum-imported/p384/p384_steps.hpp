#pragma once
// The field steps modulo p_384 = 2^384 - 2^128 - 2^96 + 2^32 - 1 in the portable form, as inline
// functions over (output, inputs) for the P-384 routines to carry out in line. Every function has
// internal linkage: each unit that includes this header gets its own copy, compiled for that
// unit's form.
//
// Elements are held in Montgomery form with R = 2^384. c = 2^384 - p = 2^128 + 2^96 - 2^32 + 1 is
// the constant of every comparison with p (x >= p exactly when x + c carries out of 384 bits) and
// also R mod p. Every step reads all of its inputs into locals before it writes its output, so
// the output may be any of the input arrays. No step branches on, or addresses memory by, the
// values: corrections are made by masks.

#include <immintrin.h>

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace p384_alt {

using u128 = unsigned __int128;

#define TESSIL_P384_INLINE [[gnu::always_inline, maybe_unused]] static inline

// The limbs of c; limbs 3 to 5 are zero.
inline constexpr uint64_t kC0 = 0xffffffff00000001, kC1 = 0x00000000ffffffff, kC2 = 1;
// R^2 mod p, the factor of the conversion into Montgomery form.
inline constexpr uint64_t kRR[6] = {0xfffffffe00000001, 0x0000000200000000, 0xfffffffe00000000,
                                    0x0000000200000000, 0x0000000000000001, 0x0000000000000000};

// All ones when `bit` (0 or 1) is 1, else 0, hidden from the optimiser.
TESSIL_P384_INLINE uint64_t mask_of(uint64_t bit) { return value_barrier_u64(0 - bit); }

TESSIL_P384_INLINE uint64_t lo(u128 v) { return static_cast<uint64_t>(v); }
TESSIL_P384_INLINE uint64_t hi(u128 v) { return static_cast<uint64_t>(v >> 64); }
// The borrow of a u128 difference of two words and a borrow (its top bit).
TESSIL_P384_INLINE uint64_t borrow_of(u128 v) { return static_cast<uint64_t>(v >> 127); }

// a += b + carry (0 or 1) over six limbs; returns the carry out. One carry chain of base
// x86-64 instructions (ADC, SBB).
TESSIL_P384_INLINE uint64_t add_6(uint64_t a[6], const uint64_t b[6], uint64_t carry) {
  unsigned long long r[6];
  unsigned char c = _addcarry_u64(static_cast<unsigned char>(carry), a[0], b[0], &r[0]);
  c = _addcarry_u64(c, a[1], b[1], &r[1]);
  c = _addcarry_u64(c, a[2], b[2], &r[2]);
  c = _addcarry_u64(c, a[3], b[3], &r[3]);
  c = _addcarry_u64(c, a[4], b[4], &r[4]);
  c = _addcarry_u64(c, a[5], b[5], &r[5]);
  a[0] = r[0], a[1] = r[1], a[2] = r[2], a[3] = r[3], a[4] = r[4], a[5] = r[5];
  return c;
}

// a -= b + borrow (0 or 1) over six limbs; returns the borrow out.
TESSIL_P384_INLINE uint64_t sub_6(uint64_t a[6], const uint64_t b[6], uint64_t borrow) {
  unsigned long long r[6];
  unsigned char c = _subborrow_u64(static_cast<unsigned char>(borrow), a[0], b[0], &r[0]);
  c = _subborrow_u64(c, a[1], b[1], &r[1]);
  c = _subborrow_u64(c, a[2], b[2], &r[2]);
  c = _subborrow_u64(c, a[3], b[3], &r[3]);
  c = _subborrow_u64(c, a[4], b[4], &r[4]);
  c = _subborrow_u64(c, a[5], b[5], &r[5]);
  a[0] = r[0], a[1] = r[1], a[2] = r[2], a[3] = r[3], a[4] = r[4], a[5] = r[5];
  return c;
}

// c AND mask as six limbs.
TESSIL_P384_INLINE void c_masked(uint64_t out[6], uint64_t mask) {
  out[0] = kC0 & mask, out[1] = kC1 & mask, out[2] = kC2 & mask;
  out[3] = out[4] = out[5] = 0;
}

TESSIL_P384_INLINE void load_6(uint64_t a[6], const uint64_t x[6]) {
  a[0] = x[0], a[1] = x[1], a[2] = x[2], a[3] = x[3], a[4] = x[4], a[5] = x[5];
}
TESSIL_P384_INLINE void store_6(uint64_t z[6], const uint64_t a[6]) {
  z[0] = a[0], z[1] = a[1], z[2] = a[2], z[3] = a[3], z[4] = a[4], z[5] = a[5];
}

// z = (x + y) mod p for x, y < p: s = x + y, then s + c with the carry running into the carry
// word; its top word is zero exactly when x + y < p, and then c is taken off again.
TESSIL_P384_INLINE void add(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  uint64_t s[6], cm[6];
  load_6(s, x);
  uint64_t top = add_6(s, y, 0);
  c_masked(cm, ~uint64_t{0});
  top += add_6(s, cm, 0);
  c_masked(cm, mask_of(1 ^ top));
  sub_6(s, cm, 0);
  store_6(z, s);
}

// z = (x - y) mod p for x, y < p: the difference, plus p (minus c) when it borrowed.
TESSIL_P384_INLINE void sub(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  uint64_t d[6], cm[6];
  load_6(d, x);
  const uint64_t borrow = sub_6(d, y, 0);
  c_masked(cm, mask_of(borrow));
  sub_6(d, cm, 0);
  store_6(z, d);
}

// z = x + y, carry-only: p is subtracted (c added) only when the sum carries out of 384 bits,
// so the result is below 2^384 and congruent, possibly in [p, 2^384).
TESSIL_P384_INLINE void add_carry_only(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  uint64_t s[6], cm[6];
  load_6(s, x);
  const uint64_t carry = add_6(s, y, 0);
  c_masked(cm, mask_of(carry));
  add_6(s, cm, 0);
  store_6(z, s);
}

// 1 when any limb of x is non-zero, else 0 (the number, not its residue: p gives 1).
TESSIL_P384_INLINE uint64_t nonzero(const uint64_t x[6]) {
  const uint64_t o = x[0] | x[1] | x[2] | x[3] | x[4] | x[5];
  return (o | (0 - o)) >> 63;
}

// z = (-x) mod p for x <= p: (p AND m) - x with m all ones when x is non-zero.
TESSIL_P384_INLINE void neg(uint64_t z[6], const uint64_t x[6]) {
  const uint64_t m = mask_of(nonzero(x));
  uint64_t d[6] = {0x00000000ffffffff & m, 0xffffffff00000000 & m, 0xfffffffffffffffe & m, m, m, m};
  sub_6(d, x, 0);
  store_6(z, d);
}

// The six limbs of V - e·p (or V - (e - 1)·p) for a seven-limb V = v[0..5] + top·2^384 with top
// read as a signed word and V in [-2^384, 21·2^384): e = top + 1; v + e·c carries out of 384
// bits exactly when V - e·p >= 0, and otherwise p is added back (c taken off).
TESSIL_P384_INLINE void reduce_small(uint64_t z[6], uint64_t v[6], uint64_t top) {
  const uint64_t e = top + 1;
  const u128 m0 = static_cast<u128>(e) * kC0;
  const uint64_t ec[6] = {lo(m0), hi(m0) + e * kC1, e, 0, 0, 0};
  const uint64_t carry = add_6(v, ec, 0);
  uint64_t cm[6];
  c_masked(cm, mask_of(1 ^ carry));
  sub_6(v, cm, 0);
  store_6(z, v);
}

// z = (12·a - 9·b) mod p for a, b < p, as 12·a + 9·(p - b).
TESSIL_P384_INLINE void cmsub_12_9(uint64_t z[6], const uint64_t a[6], const uint64_t b[6]) {
  uint64_t pb[6] = {0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe,
                    0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
  sub_6(pb, b, 0);
  uint64_t v[6];
  uint64_t carry = 0;
  u128 s = 0;
#define TESSIL_P384_CM_LIMB(i)                                                          \
  s = static_cast<u128>(a[i]) * 12 + carry;                                             \
  {                                                                                     \
    const u128 s2 = static_cast<u128>(pb[i]) * 9 + lo(s);                               \
    v[i] = lo(s2);                                                                      \
    carry = hi(s) + hi(s2);                                                             \
  }
  TESSIL_P384_CM_LIMB(0)
  TESSIL_P384_CM_LIMB(1)
  TESSIL_P384_CM_LIMB(2)
  TESSIL_P384_CM_LIMB(3)
  TESSIL_P384_CM_LIMB(4)
  TESSIL_P384_CM_LIMB(5)
#undef TESSIL_P384_CM_LIMB
  reduce_small(z, v, carry);
}

// z = (3·a - 8·b) mod p for a, b < p, as 3·a + 8·(p - b), the multiple of p - b by a shift.
TESSIL_P384_INLINE void cmsub_3_8(uint64_t z[6], const uint64_t a[6], const uint64_t b[6]) {
  uint64_t pb[6] = {0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe,
                    0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
  sub_6(pb, b, 0);
  const uint64_t e8[6] = {pb[0] << 3,                    (pb[1] << 3) | (pb[0] >> 61),
                          (pb[2] << 3) | (pb[1] >> 61), (pb[3] << 3) | (pb[2] >> 61),
                          (pb[4] << 3) | (pb[3] >> 61), (pb[5] << 3) | (pb[4] >> 61)};
  uint64_t top = pb[5] >> 61;
  uint64_t v[6];
  uint64_t carry = 0;
  u128 s = 0;
#define TESSIL_P384_CM_LIMB(i)                                                          \
  s = static_cast<u128>(a[i]) * 3 + carry;                                              \
  {                                                                                     \
    const u128 s2 = static_cast<u128>(e8[i]) + lo(s);                                   \
    v[i] = lo(s2);                                                                      \
    carry = hi(s) + hi(s2);                                                             \
  }
  TESSIL_P384_CM_LIMB(0)
  TESSIL_P384_CM_LIMB(1)
  TESSIL_P384_CM_LIMB(2)
  TESSIL_P384_CM_LIMB(3)
  TESSIL_P384_CM_LIMB(4)
  TESSIL_P384_CM_LIMB(5)
#undef TESSIL_P384_CM_LIMB
  reduce_small(z, v, top + carry);
}

// z = (4·a - b) mod p for a, b < p: 4·a by a shift, then b taken off with the borrow running
// into the top limb (V may be negative, but not below -2^384).
TESSIL_P384_INLINE void cmsub_4_1(uint64_t z[6], const uint64_t a[6], const uint64_t b[6]) {
  uint64_t v[6] = {a[0] << 2,                   (a[1] << 2) | (a[0] >> 62),
                   (a[2] << 2) | (a[1] >> 62), (a[3] << 2) | (a[2] >> 62),
                   (a[4] << 2) | (a[3] >> 62), (a[5] << 2) | (a[4] >> 62)};
  const uint64_t top = (a[5] >> 62) - sub_6(v, b, 0);
  reduce_small(z, v, top);
}

// The Montgomery final correction of T = t[0..5] + top·2^384 < 2^384 + p: T + c, kept when the
// addition carries into a non-zero top word (T >= p), else T.
TESSIL_P384_INLINE void final_correct(uint64_t z[6], const uint64_t t[6], uint64_t top) {
  uint64_t s[6], cm[6];
  load_6(s, t);
  c_masked(cm, ~uint64_t{0});
  const uint64_t over = top + add_6(s, cm, 0);
  const uint64_t m = mask_of(over);
  z[0] = (s[0] & m) | (t[0] & ~m);
  z[1] = (s[1] & m) | (t[1] & ~m);
  z[2] = (s[2] & m) | (t[2] & ~m);
  z[3] = (s[3] & m) | (t[3] & ~m);
  z[4] = (s[4] & m) | (t[4] & ~m);
  z[5] = (s[5] & m) | (t[5] & ~m);
}

// The lighter correction of the almost-Montgomery square: c is added (p subtracted) only when T
// itself carried out of 384 bits, so the result is below 2^384 but possibly in [p, 2^384).
TESSIL_P384_INLINE void almost_correct(uint64_t z[6], const uint64_t t[6], uint64_t top) {
  uint64_t s[6], cm[6];
  load_6(s, t);
  c_masked(cm, mask_of(top));
  add_6(s, cm, 0);
  store_6(z, s);
}

// One Montgomery reduction step on t[0..7] (t[7] a carry word): w = t0·(2^32 + 1) mod 2^64 makes
// the low limb of t + w·p vanish. w·p = w·2^384 - w·c, and w·c has the limbs t0, hi(w·c0) +
// lo(w·c1), hi(w·c1) + w and a carry; limbs 1 to 3 of it are subtracted, the borrow runs to limb
// 5, and w less the borrow joins limb 6. The result, divided by 2^64, is left in t[0..6].
TESSIL_P384_INLINE void reduce_step(uint64_t t[8]) {
  const uint64_t w = t[0] + (t[0] << 32);
  const u128 m0 = static_cast<u128>(w) * kC0;
  const u128 m1 = static_cast<u128>(w) * kC1;
  const u128 l1 = static_cast<u128>(hi(m0)) + lo(m1);
  const u128 l2 = static_cast<u128>(hi(m1)) + w + hi(l1);
  const uint64_t l3 = hi(l2);
  u128 d = static_cast<u128>(t[1]) - lo(l1);
  t[0] = lo(d);
  d = static_cast<u128>(t[2]) - lo(l2) - borrow_of(d);
  t[1] = lo(d);
  d = static_cast<u128>(t[3]) - l3 - borrow_of(d);
  t[2] = lo(d);
  d = static_cast<u128>(t[4]) - borrow_of(d);
  t[3] = lo(d);
  d = static_cast<u128>(t[5]) - borrow_of(d);
  t[4] = lo(d);
  const u128 s = static_cast<u128>(t[6]) + (w - borrow_of(d));
  t[5] = lo(s);
  t[6] = t[7] + hi(s);
  t[7] = 0;
}

// t[0..6] += x·yi, the carry out in t[7] (one row of the schoolbook product, one carry chain).
TESSIL_P384_INLINE void mul_row(uint64_t t[8], const uint64_t x[6], uint64_t yi) {
  uint64_t carry = 0;
  u128 s = 0;
#define TESSIL_P384_ROW_LIMB(i)                            \
  s = static_cast<u128>(x[i]) * yi + t[i] + carry;         \
  t[i] = lo(s);                                            \
  carry = hi(s);
  TESSIL_P384_ROW_LIMB(0)
  TESSIL_P384_ROW_LIMB(1)
  TESSIL_P384_ROW_LIMB(2)
  TESSIL_P384_ROW_LIMB(3)
  TESSIL_P384_ROW_LIMB(4)
  TESSIL_P384_ROW_LIMB(5)
#undef TESSIL_P384_ROW_LIMB
  s = static_cast<u128>(t[6]) + carry;
  t[6] = lo(s);
  t[7] = hi(s);
}

// T = (x·y + m·p) / 2^384 for the m below 2^384 that makes the division exact: six rows
// interleaved with six reduction steps. T < 2^384 + p, left in t[0..5] and the top word t[6].
TESSIL_P384_INLINE void montmul_t(uint64_t t[8], const uint64_t x[6], const uint64_t y[6]) {
  const uint64_t xx[6] = {x[0], x[1], x[2], x[3], x[4], x[5]};
  const uint64_t y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3], y4 = y[4], y5 = y[5];
  t[0] = t[1] = t[2] = t[3] = t[4] = t[5] = t[6] = t[7] = 0;
  mul_row(t, xx, y0);
  reduce_step(t);
  mul_row(t, xx, y1);
  reduce_step(t);
  mul_row(t, xx, y2);
  reduce_step(t);
  mul_row(t, xx, y3);
  reduce_step(t);
  mul_row(t, xx, y4);
  reduce_step(t);
  mul_row(t, xx, y5);
  reduce_step(t);
}

// z = x·y·2^-384 mod p: reduced whenever x·y <= 2^384·p (in particular when either input is
// reduced), otherwise congruent and below 2^384. Any 6-limb x, y.
TESSIL_P384_INLINE void montmul(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  uint64_t t[8];
  montmul_t(t, x, y);
  final_correct(z, t, t[6]);
}

// The full 12-limb square, column by column with a three-limb running sum: each cross product
// is doubled before it joins its column, then the squares of the limbs are added.
TESSIL_P384_INLINE void sqr_6_12(uint64_t p[12], const uint64_t x[6]) {
  const uint64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5];
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  auto add3 = [&](uint64_t l, uint64_t h, uint64_t top) __attribute__((always_inline)) {
    u128 s = static_cast<u128>(c0) + l;
    c0 = lo(s);
    s = static_cast<u128>(c1) + h + hi(s);
    c1 = lo(s);
    c2 += top + hi(s);
  };
  auto cross = [&](uint64_t a, uint64_t b) __attribute__((always_inline)) {  // 2·a·b
    const u128 t = static_cast<u128>(a) * b;
    const uint64_t l = lo(t), h = hi(t);
    add3(l << 1, (h << 1) | (l >> 63), h >> 63);
  };
  auto square = [&](uint64_t a) __attribute__((always_inline)) {
    const u128 t = static_cast<u128>(a) * a;
    add3(lo(t), hi(t), 0);
  };
  auto shift = [&](uint64_t& out) __attribute__((always_inline)) {
    out = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  };
  square(x0);
  shift(p[0]);
  cross(x0, x1);
  shift(p[1]);
  cross(x0, x2), square(x1);
  shift(p[2]);
  cross(x0, x3), cross(x1, x2);
  shift(p[3]);
  cross(x0, x4), cross(x1, x3), square(x2);
  shift(p[4]);
  cross(x0, x5), cross(x1, x4), cross(x2, x3);
  shift(p[5]);
  cross(x1, x5), cross(x2, x4), square(x3);
  shift(p[6]);
  cross(x2, x5), cross(x3, x4);
  shift(p[7]);
  cross(x3, x5), square(x4);
  shift(p[8]);
  cross(x4, x5);
  shift(p[9]);
  square(x5);
  shift(p[10]);
  p[11] = c0;
}

// T for the square: the low six limbs reduced by six steps on their own (each step leaves six
// limbs, the new top limb being w less the borrow), added to the high six limbs with the carry
// as the top word. The same T as montmul_t(x, x).
TESSIL_P384_INLINE void montsqr_t(uint64_t t[8], const uint64_t x[6]) {
  uint64_t p[12];
  sqr_6_12(p, x);
  uint64_t r[8] = {p[0], p[1], p[2], p[3], p[4], p[5], 0, 0};
  reduce_step(r);
  reduce_step(r);
  reduce_step(r);
  reduce_step(r);
  reduce_step(r);
  reduce_step(r);
  load_6(t, r);
  t[6] = add_6(t, p + 6, 0);
  t[7] = 0;
}

// z = x^2·2^-384 mod p: reduced whenever x^2 <= 2^384·p, otherwise congruent, below 2^384.
TESSIL_P384_INLINE void montsqr(uint64_t z[6], const uint64_t x[6]) {
  uint64_t t[8];
  montsqr_t(t, x);
  final_correct(z, t, t[6]);
}

// The almost-Montgomery square: congruent to montsqr, below 2^384, possibly in [p, 2^384).
TESSIL_P384_INLINE void amontsqr(uint64_t z[6], const uint64_t x[6]) {
  uint64_t t[8];
  montsqr_t(t, x);
  almost_correct(z, t, t[6]);
}

// The square of the values that feed only Montgomery products (three squares of the point
// addition): the full square in the portable form.
TESSIL_P384_INLINE void psqr(uint64_t z[6], const uint64_t x[6]) { montsqr(z, x); }

// z = x·2^384 mod p, reduced for every x: the Montgomery product with R^2 mod p (below p).
TESSIL_P384_INLINE void tomont(uint64_t z[6], const uint64_t x[6]) { montmul(z, x, kRR); }

// z = x·2^-384 mod p, reduced for every x: six reduction steps on x itself, then the correction
// (the value before it is at most p).
TESSIL_P384_INLINE void deamont(uint64_t z[6], const uint64_t x[6]) {
  uint64_t t[8] = {x[0], x[1], x[2], x[3], x[4], x[5], 0, 0};
  reduce_step(t);
  reduce_step(t);
  reduce_step(t);
  reduce_step(t);
  reduce_step(t);
  reduce_step(t);
  final_correct(z, t, t[6]);
}

}  // namespace p384_alt
}  // namespace
TESSIL_END_NAMESPACE
