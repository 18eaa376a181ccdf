#pragma once
// The field steps modulo p_256 = 2^256 - 2^224 + 2^192 + 2^96 - 1 in the portable form, as
// inline functions for the P-256 point operations to carry out in line (this field has no
// exported routines). Internal linkage: each unit that includes this header gets its own copy,
// compiled for that unit's form.
//
// Elements are in Montgomery form with R = 2^256; w = -p^-1 mod 2^64 is 1, so a reduction step
// takes the low limb g itself: g·p + g = g·2^96 + g·c·2^192 with c = 0xffffffff00000001, the top
// limb of p. d = 2^256 - p is the constant of every comparison with p. Every step reads its
// inputs before it writes its output, so the output may be an input; corrections are by masks.

#include <immintrin.h>

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace p256_alt {

using u128 = unsigned __int128;

#define TESSIL_P256_INLINE [[gnu::always_inline, maybe_unused]] static inline

inline constexpr uint64_t kC = 0xffffffff00000001;
// 2^256 - p.
inline constexpr uint64_t kD[4] = {0x0000000000000001, 0xffffffff00000000, 0xffffffffffffffff,
                                   0x00000000fffffffe};
inline constexpr uint64_t kP[4] = {0xffffffffffffffff, 0x00000000ffffffff, 0x0000000000000000,
                                   0xffffffff00000001};

TESSIL_P256_INLINE uint64_t mask_of(uint64_t bit) { return value_barrier_u64(0 - bit); }
TESSIL_P256_INLINE uint64_t lo(u128 v) { return static_cast<uint64_t>(v); }
TESSIL_P256_INLINE uint64_t hi(u128 v) { return static_cast<uint64_t>(v >> 64); }
TESSIL_P256_INLINE uint64_t borrow_of(u128 v) { return static_cast<uint64_t>(v >> 127); }

// a += (b AND m) + carry over four limbs; returns the carry out. One carry chain of base
// x86-64 instructions (ADC, SBB).
TESSIL_P256_INLINE uint64_t add_4(uint64_t a[4], const uint64_t b[4], uint64_t m,
                                  uint64_t carry = 0) {
  unsigned long long r0, r1, r2, r3;
  unsigned char c = _addcarry_u64(static_cast<unsigned char>(carry), a[0], b[0] & m, &r0);
  c = _addcarry_u64(c, a[1], b[1] & m, &r1);
  c = _addcarry_u64(c, a[2], b[2] & m, &r2);
  c = _addcarry_u64(c, a[3], b[3] & m, &r3);
  a[0] = r0, a[1] = r1, a[2] = r2, a[3] = r3;
  return c;
}
// a -= (b AND m) over four limbs; returns the borrow out.
TESSIL_P256_INLINE uint64_t sub_4(uint64_t a[4], const uint64_t b[4], uint64_t m) {
  unsigned long long r0, r1, r2, r3;
  unsigned char c = _subborrow_u64(0, a[0], b[0] & m, &r0);
  c = _subborrow_u64(c, a[1], b[1] & m, &r1);
  c = _subborrow_u64(c, a[2], b[2] & m, &r2);
  c = _subborrow_u64(c, a[3], b[3] & m, &r3);
  a[0] = r0, a[1] = r1, a[2] = r2, a[3] = r3;
  return c;
}
TESSIL_P256_INLINE void load_4(uint64_t a[4], const uint64_t x[4]) {
  a[0] = x[0], a[1] = x[1], a[2] = x[2], a[3] = x[3];
}
TESSIL_P256_INLINE void store_4(uint64_t z[4], const uint64_t a[4]) {
  z[0] = a[0], z[1] = a[1], z[2] = a[2], z[3] = a[3];
}

// Modular difference: a - b, plus p when it borrows.
TESSIL_P256_INLINE void sub(uint64_t z[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t v[4];
  load_4(v, a);
  const uint64_t borrow = sub_4(v, b, ~uint64_t{0});
  add_4(v, kP, mask_of(borrow));
  store_4(z, v);
}

// Modular sum: s = a + b in five limbs; s - p unless that borrows.
TESSIL_P256_INLINE void add(uint64_t z[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t s[4], t[4];
  load_4(s, a);
  const uint64_t carry = add_4(s, b, ~uint64_t{0});
  load_4(t, s);
  const uint64_t borrow = sub_4(t, kP, ~uint64_t{0});
  const uint64_t keep = mask_of(borrow & (1 ^ carry));  // s < p
  z[0] = (s[0] & keep) | (t[0] & ~keep);
  z[1] = (s[1] & keep) | (t[1] & ~keep);
  z[2] = (s[2] & keep) | (t[2] & ~keep);
  z[3] = (s[3] & keep) | (t[3] & ~keep);
}

// Carry-only sum: p subtracted only when the sum carries out of 2^256 (not compared with p).
TESSIL_P256_INLINE void add_carry_only(uint64_t z[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t s[4];
  load_4(s, a);
  const uint64_t carry = add_4(s, b, ~uint64_t{0});
  add_4(s, kD, mask_of(carry));
  store_4(z, s);
}

// 1 when any limb is non-zero (the number, not its residue).
TESSIL_P256_INLINE uint64_t nonzero(const uint64_t x[4]) {
  const uint64_t o = x[0] | x[1] | x[2] | x[3];
  return (o | (0 - o)) >> 63;
}

// p - x for a non-zero x <= p, and 0 for x = 0 (a zero Y never becomes p).
TESSIL_P256_INLINE void neg(uint64_t z[4], const uint64_t x[4]) {
  const uint64_t m = mask_of(nonzero(x));
  uint64_t v[4] = {kP[0] & m, kP[1] & m, kP[2] & m, kP[3] & m};
  sub_4(v, x, ~uint64_t{0});
  store_4(z, v);
}

// V - e·p or V - (e - 1)·p for V = v + top·2^256 (top signed, V in [-2^256, 21·2^256)),
// e = top + 1: v + e·d carries out of 256 bits exactly when V - e·p >= 0; otherwise p is added.
TESSIL_P256_INLINE void reduce_small(uint64_t z[4], uint64_t v[4], uint64_t top) {
  const uint64_t e = top + 1;
  const u128 m1 = static_cast<u128>(e) * kD[1];
  const u128 m2 = static_cast<u128>(e) * kD[2] + hi(m1);
  const uint64_t ed[4] = {e, lo(m1), lo(m2), e * kD[3] + hi(m2)};
  const uint64_t carry = add_4(v, ed, ~uint64_t{0});
  add_4(v, kP, mask_of(1 ^ carry));
  store_4(z, v);
}

// p - b for b < p.
TESSIL_P256_INLINE void p_minus(uint64_t pb[4], const uint64_t b[4]) {
  load_4(pb, kP);
  sub_4(pb, b, ~uint64_t{0});
}

// 12·a - 9·b as 12·a + 9·(p - b).
TESSIL_P256_INLINE void cmsub_12_9(uint64_t z[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t pb[4], v[4];
  p_minus(pb, b);
  uint64_t carry = 0;
#define TESSIL_P256_CM_LIMB(i)                                              \
  {                                                                         \
    const u128 s = static_cast<u128>(a[i]) * 12 + carry;                    \
    const u128 s2 = static_cast<u128>(pb[i]) * 9 + lo(s);                   \
    v[i] = lo(s2);                                                          \
    carry = hi(s) + hi(s2);                                                 \
  }
  TESSIL_P256_CM_LIMB(0)
  TESSIL_P256_CM_LIMB(1)
  TESSIL_P256_CM_LIMB(2)
  TESSIL_P256_CM_LIMB(3)
#undef TESSIL_P256_CM_LIMB
  reduce_small(z, v, carry);
}

// 3·a - 8·b as 3·a + 8·(p - b), the multiple of p - b by a shift.
TESSIL_P256_INLINE void cmsub_3_8(uint64_t z[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t pb[4], v[4];
  p_minus(pb, b);
  const uint64_t e8[4] = {pb[0] << 3, (pb[1] << 3) | (pb[0] >> 61), (pb[2] << 3) | (pb[1] >> 61),
                          (pb[3] << 3) | (pb[2] >> 61)};
  uint64_t carry = 0;
#define TESSIL_P256_CM_LIMB(i)                                              \
  {                                                                         \
    const u128 s = static_cast<u128>(a[i]) * 3 + carry;                     \
    const u128 s2 = static_cast<u128>(e8[i]) + lo(s);                       \
    v[i] = lo(s2);                                                          \
    carry = hi(s) + hi(s2);                                                 \
  }
  TESSIL_P256_CM_LIMB(0)
  TESSIL_P256_CM_LIMB(1)
  TESSIL_P256_CM_LIMB(2)
  TESSIL_P256_CM_LIMB(3)
#undef TESSIL_P256_CM_LIMB
  reduce_small(z, v, (pb[3] >> 61) + carry);
}

// 4·a - b: 4·a by a shift, b taken off with the borrow into the top limb.
TESSIL_P256_INLINE void cmsub_4_1(uint64_t z[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t v[4] = {a[0] << 2, (a[1] << 2) | (a[0] >> 62), (a[2] << 2) | (a[1] >> 62),
                   (a[3] << 2) | (a[2] >> 62)};
  const uint64_t top = (a[3] >> 62) - sub_4(v, b, ~uint64_t{0});
  reduce_small(z, v, top);
}

// The final correction of T = t + top·2^256 < 2^256 + p: T + d kept when it carries into a
// non-zero top word (T >= p), else T.
TESSIL_P256_INLINE void final_correct(uint64_t z[4], const uint64_t t[4], uint64_t top) {
  uint64_t s[4];
  load_4(s, t);
  const uint64_t m = mask_of(top + add_4(s, kD, ~uint64_t{0}));
  z[0] = (s[0] & m) | (t[0] & ~m);
  z[1] = (s[1] & m) | (t[1] & ~m);
  z[2] = (s[2] & m) | (t[2] & ~m);
  z[3] = (s[3] & m) | (t[3] & ~m);
}

// The almost-Montgomery correction: d added (p subtracted) only when the top word is non-zero.
TESSIL_P256_INLINE void almost_correct(uint64_t z[4], const uint64_t t[4], uint64_t top) {
  uint64_t s[4];
  load_4(s, t);
  add_4(s, kD, mask_of(top));
  store_4(z, s);
}

// One reduction step on t[0..5] (t[5] a carry word): g = t0; adding g·p + g (which clears the
// low limb, since -p^-1 = 1) is g·2^32 one limb up and g·c three limbs up. Left in t[0..4].
TESSIL_P256_INLINE void reduce_step(uint64_t t[6]) {
  const uint64_t g = t[0];
  const u128 gc = static_cast<u128>(g) * kC;
  u128 s = static_cast<u128>(t[1]) + (g << 32);
  t[0] = lo(s);
  s = static_cast<u128>(t[2]) + (g >> 32) + hi(s);
  t[1] = lo(s);
  s = static_cast<u128>(t[3]) + lo(gc) + hi(s);
  t[2] = lo(s);
  s = static_cast<u128>(t[4]) + hi(gc) + hi(s);
  t[3] = lo(s);
  t[4] = t[5] + hi(s);
  t[5] = 0;
}

// t[0..4] += x·yi, carry out in t[5].
TESSIL_P256_INLINE void mul_row(uint64_t t[6], const uint64_t x[4], uint64_t yi) {
  u128 s = static_cast<u128>(x[0]) * yi + t[0];
  t[0] = lo(s);
  s = static_cast<u128>(x[1]) * yi + t[1] + hi(s);
  t[1] = lo(s);
  s = static_cast<u128>(x[2]) * yi + t[2] + hi(s);
  t[2] = lo(s);
  s = static_cast<u128>(x[3]) * yi + t[3] + hi(s);
  t[3] = lo(s);
  s = static_cast<u128>(t[4]) + hi(s);
  t[4] = lo(s);
  t[5] = hi(s);
}

// T = (x·y + N·p) / 2^256 in t[0..3] and the top word t[4]: two rows, two reduction steps, two
// rows, two reduction steps. The value is below 2^256 + p.
TESSIL_P256_INLINE void montmul_t(uint64_t t[6], const uint64_t x[4], const uint64_t y[4]) {
  const uint64_t xx[4] = {x[0], x[1], x[2], x[3]};
  const uint64_t y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];
  t[0] = t[1] = t[2] = t[3] = t[4] = t[5] = 0;
  mul_row(t, xx, y0);
  reduce_step(t);
  mul_row(t, xx, y1);
  reduce_step(t);
  mul_row(t, xx, y2);
  reduce_step(t);
  mul_row(t, xx, y3);
  reduce_step(t);
}

// Montgomery product: reduced when one operand is reduced (both below 2^256).
TESSIL_P256_INLINE void montmul(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  uint64_t t[6];
  montmul_t(t, x, y);
  final_correct(z, t, t[4]);
}

// The Montgomery square: the 8-limb square (cross products once, doubled, then the squares),
// four reduction steps on the low half added to the high half, the same correction.
TESSIL_P256_INLINE void montsqr_t(uint64_t t[6], const uint64_t x[4]) {
  const uint64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  // Cross products: c1..c6.
  u128 m = static_cast<u128>(x0) * x1;
  uint64_t c1 = lo(m), c2 = hi(m);
  m = static_cast<u128>(x0) * x2 + c2;
  c2 = lo(m);
  uint64_t c3 = hi(m);
  m = static_cast<u128>(x0) * x3 + c3;
  c3 = lo(m);
  uint64_t c4 = hi(m);
  m = static_cast<u128>(x1) * x2 + c3;
  c3 = lo(m);
  u128 s = static_cast<u128>(c4) + hi(m);
  c4 = lo(s);
  uint64_t c5 = hi(s);
  m = static_cast<u128>(x1) * x3 + c4;
  c4 = lo(m);
  s = static_cast<u128>(c5) + hi(m);
  c5 = lo(s);
  m = static_cast<u128>(x2) * x3 + c5;
  c5 = lo(m);
  uint64_t c6 = hi(m);
  // Doubled: c7 takes the bit shifted out.
  const uint64_t c7 = c6 >> 63;
  c6 = (c6 << 1) | (c5 >> 63);
  c5 = (c5 << 1) | (c4 >> 63);
  c4 = (c4 << 1) | (c3 >> 63);
  c3 = (c3 << 1) | (c2 >> 63);
  c2 = (c2 << 1) | (c1 >> 63);
  c1 = c1 << 1;
  // Plus the squares on the diagonal.
  const u128 q0 = static_cast<u128>(x0) * x0, q1 = static_cast<u128>(x1) * x1;
  const u128 q2 = static_cast<u128>(x2) * x2, q3 = static_cast<u128>(x3) * x3;
  uint64_t r[6] = {lo(q0), 0, 0, 0, 0, 0};
  s = static_cast<u128>(c1) + hi(q0);
  r[1] = lo(s);
  s = static_cast<u128>(c2) + lo(q1) + hi(s);
  r[2] = lo(s);
  s = static_cast<u128>(c3) + hi(q1) + hi(s);
  r[3] = lo(s);
  s = static_cast<u128>(c4) + lo(q2) + hi(s);
  const uint64_t h0 = lo(s);
  s = static_cast<u128>(c5) + hi(q2) + hi(s);
  const uint64_t h1 = lo(s);
  s = static_cast<u128>(c6) + lo(q3) + hi(s);
  const uint64_t h2 = lo(s);
  const uint64_t h3 = c7 + hi(q3) + hi(s);
  reduce_step(r);
  reduce_step(r);
  reduce_step(r);
  reduce_step(r);
  const uint64_t h[4] = {h0, h1, h2, h3};
  load_4(t, r);
  t[4] = add_4(t, h, ~uint64_t{0});
  t[5] = 0;
}

TESSIL_P256_INLINE void montsqr(uint64_t z[4], const uint64_t x[4]) {
  uint64_t t[6];
  montsqr_t(t, x);
  final_correct(z, t, t[4]);
}

TESSIL_P256_INLINE void amontsqr(uint64_t z[4], const uint64_t x[4]) {
  uint64_t t[6];
  montsqr_t(t, x);
  almost_correct(z, t, t[4]);
}

// The square of the values that feed only products: the full square in the portable form.
TESSIL_P256_INLINE void psqr(uint64_t z[4], const uint64_t x[4]) { montsqr(z, x); }

}  // namespace p256_alt
}  // namespace
TESSIL_END_NAMESPACE
