#pragma once
// The field steps modulo p_25519 = 2^255 - 19 in the portable form, as inline functions over
// (output, inputs) for the Curve25519 and Edwards25519 routines to carry out in line. Every
// function has internal linkage: each unit that includes this header gets its own copy, compiled
// for that unit's form, and no copy can stand in for another at link time.
//
// All steps rest on 2^255 = 19 and 2^256 = 38 (mod p). Results stay weakly reduced (below 2^256,
// congruent) between steps; full reduction is done where a value leaves a routine. An output slot
// may be one of the input slots: every input limb is read before the first output limb is
// written. No step branches on, or addresses memory by, the values.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace p25519_alt {

using u128 = unsigned __int128;

#define TESSIL_P25519_INLINE [[gnu::always_inline, maybe_unused]] static inline

// All ones when `bit` (0 or 1) is 1, else 0, hidden from the optimiser.
TESSIL_P25519_INLINE uint64_t mask_of(uint64_t bit) { return value_barrier_u64(0 - bit); }

// The 4 × 4 limb product in 8 limbs, column by column with a three-limb running sum.
TESSIL_P25519_INLINE void mul_4_8(uint64_t p[8], const uint64_t x[4], const uint64_t y[4]) {
  const uint64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  const uint64_t y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  auto acc = [&](uint64_t a, uint64_t b) __attribute__((always_inline)) {
    const u128 t = static_cast<u128>(a) * b;
    u128 s = static_cast<u128>(c0) + static_cast<uint64_t>(t);
    c0 = static_cast<uint64_t>(s);
    s = static_cast<u128>(c1) + static_cast<uint64_t>(t >> 64) + static_cast<uint64_t>(s >> 64);
    c1 = static_cast<uint64_t>(s);
    c2 += static_cast<uint64_t>(s >> 64);
  };
  auto shift = [&](uint64_t& out) __attribute__((always_inline)) {
    out = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  };
  acc(x0, y0);
  shift(p[0]);
  acc(x0, y1), acc(x1, y0);
  shift(p[1]);
  acc(x0, y2), acc(x1, y1), acc(x2, y0);
  shift(p[2]);
  acc(x0, y3), acc(x1, y2), acc(x2, y1), acc(x3, y0);
  shift(p[3]);
  acc(x1, y3), acc(x2, y2), acc(x3, y1);
  shift(p[4]);
  acc(x2, y3), acc(x3, y2);
  shift(p[5]);
  acc(x3, y3);
  shift(p[6]);
  p[7] = c0;
}

// The square in 8 limbs: each of the six cross products is doubled before it joins its column,
// then the squares of the limbs are added.
TESSIL_P25519_INLINE void sqr_4_8(uint64_t p[8], const uint64_t x[4]) {
  const uint64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  auto add3 = [&](uint64_t lo, uint64_t hi, uint64_t top) __attribute__((always_inline)) {
    u128 s = static_cast<u128>(c0) + lo;
    c0 = static_cast<uint64_t>(s);
    s = static_cast<u128>(c1) + hi + static_cast<uint64_t>(s >> 64);
    c1 = static_cast<uint64_t>(s);
    c2 += top + static_cast<uint64_t>(s >> 64);
  };
  auto cross = [&](uint64_t a, uint64_t b) __attribute__((always_inline)) {  // 2·a·b
    const u128 t = static_cast<u128>(a) * b;
    const uint64_t lo = static_cast<uint64_t>(t), hi = static_cast<uint64_t>(t >> 64);
    add3(lo << 1, (hi << 1) | (lo >> 63), hi >> 63);
  };
  auto square = [&](uint64_t a) __attribute__((always_inline)) {
    const u128 t = static_cast<u128>(a) * a;
    add3(static_cast<uint64_t>(t), static_cast<uint64_t>(t >> 64), 0);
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
  cross(x1, x3), square(x2);
  shift(p[4]);
  cross(x2, x3);
  shift(p[5]);
  square(x3);
  shift(p[6]);
  p[7] = c0;
}

// S = L + 38·H for the low and high halves of an 8-limb product: 5 limbs, the fifth at most 38.
TESSIL_P25519_INLINE void fold38(uint64_t s[5], const uint64_t p[8]) {
  u128 t = static_cast<u128>(p[4]) * 38 + p[0];
  s[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(p[5]) * 38 + p[1] + static_cast<uint64_t>(t >> 64);
  s[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(p[6]) * 38 + p[2] + static_cast<uint64_t>(t >> 64);
  s[2] = static_cast<uint64_t>(t);
  t = static_cast<u128>(p[7]) * 38 + p[3] + static_cast<uint64_t>(t >> 64);
  s[3] = static_cast<uint64_t>(t);
  s[4] = static_cast<uint64_t>(t >> 64);
}

// The weak fold: (v mod 2^255) + 19·floor(v / 2^255) for a 4-limb value with a small fifth limb.
TESSIL_P25519_INLINE void weak_fold(uint64_t z[4], const uint64_t v[5]) {
  const uint64_t m = (v[4] << 1) | (v[3] >> 63);
  u128 t = static_cast<u128>(v[0]) + 19 * m;
  const uint64_t z0 = static_cast<uint64_t>(t);
  t = static_cast<u128>(v[1]) + static_cast<uint64_t>(t >> 64);
  const uint64_t z1 = static_cast<uint64_t>(t);
  t = static_cast<u128>(v[2]) + static_cast<uint64_t>(t >> 64);
  const uint64_t z2 = static_cast<uint64_t>(t);
  const uint64_t z3 = (v[3] & 0x7fffffffffffffff) + static_cast<uint64_t>(t >> 64);
  z[0] = z0, z[1] = z1, z[2] = z2, z[3] = z3;
}

// The full reduction of S (a folded product, or any 5-limb value whose fifth limb is at most 38):
// with m = floor(S / 2^255) + 1, T = (S mod 2^255) + 2^255 + 19·m over 256 bits; without a carry
// out of 256 bits 19 is taken off; then bit 255 is cleared. The result is in [0, p).
TESSIL_P25519_INLINE void full_reduce(uint64_t z[4], const uint64_t s[5]) {
  const uint64_t m = ((s[4] << 1) | (s[3] >> 63)) + 1;
  u128 t = static_cast<u128>(s[0]) + 19 * m;
  uint64_t z0 = static_cast<uint64_t>(t);
  t = static_cast<u128>(s[1]) + static_cast<uint64_t>(t >> 64);
  uint64_t z1 = static_cast<uint64_t>(t);
  t = static_cast<u128>(s[2]) + static_cast<uint64_t>(t >> 64);
  uint64_t z2 = static_cast<uint64_t>(t);
  t = static_cast<u128>(s[3] | 0x8000000000000000) + static_cast<uint64_t>(t >> 64);
  uint64_t z3 = static_cast<uint64_t>(t);
  const uint64_t low = mask_of(1 ^ static_cast<uint64_t>(t >> 64)) & 19;
  t = static_cast<u128>(z0) - low;
  z0 = static_cast<uint64_t>(t);
  t = static_cast<u128>(z1) - static_cast<uint64_t>(t >> 127);
  z1 = static_cast<uint64_t>(t);
  t = static_cast<u128>(z2) - static_cast<uint64_t>(t >> 127);
  z2 = static_cast<uint64_t>(t);
  z3 = (z3 - static_cast<uint64_t>(t >> 127)) & 0x7fffffffffffffff;
  z[0] = z0, z[1] = z1, z[2] = z2, z[3] = z3;
}

// z = x·y, at most 2^255 + 1462.
TESSIL_P25519_INLINE void weakmul(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  uint64_t p[8], s[5];
  mul_4_8(p, x, y);
  fold38(s, p);
  weak_fold(z, s);
}

// z = x^2, at most 2^255 + 1462.
TESSIL_P25519_INLINE void weaksqr(uint64_t z[4], const uint64_t x[4]) {
  uint64_t p[8], s[5];
  sqr_4_8(p, x);
  fold38(s, p);
  weak_fold(z, s);
}

// z = x·y as a wide value (5 limbs, the fifth at most 38).
TESSIL_P25519_INLINE void widemul(uint64_t z[5], const uint64_t x[4], const uint64_t y[4]) {
  uint64_t p[8];
  mul_4_8(p, x, y);
  fold38(z, p);
}

// z = x·y mod p, fully reduced, for any 4-limb x, y.
TESSIL_P25519_INLINE void mul_p25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  uint64_t p[8], s[5];
  mul_4_8(p, x, y);
  fold38(s, p);
  full_reduce(z, s);
}

// The same, under the name both forms give the multiplication the routines carry in line.
TESSIL_P25519_INLINE void mul_p25519_inline(uint64_t z[4], const uint64_t x[4],
                                            const uint64_t y[4]) {
  mul_p25519(z, x, y);
}

// The final step of nsqr: r (at most 2^255 + 1462) reduced by one conditional subtraction of p.
TESSIL_P25519_INLINE void final_subtract(uint64_t z[4], const uint64_t r[4]) {
  u128 t = static_cast<u128>(r[0]) + 19;
  const uint64_t t0 = static_cast<uint64_t>(t);
  t = static_cast<u128>(r[1]) + static_cast<uint64_t>(t >> 64);
  const uint64_t t1 = static_cast<uint64_t>(t);
  t = static_cast<u128>(r[2]) + static_cast<uint64_t>(t >> 64);
  const uint64_t t2 = static_cast<uint64_t>(t);
  const uint64_t t3 = r[3] + static_cast<uint64_t>(t >> 64);
  const uint64_t big = mask_of(t3 >> 63);
  const uint64_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
  z[0] = r0 ^ (big & (r0 ^ t0));
  z[1] = r1 ^ (big & (r1 ^ t1));
  z[2] = r2 ^ (big & (r2 ^ t2));
  z[3] = r3 ^ (big & (r3 ^ (t3 & 0x7fffffffffffffff)));
}

// z = x^(2^n) mod p, fully reduced, for n at least 1 (a count fixed by the caller, not a secret).
TESSIL_P25519_INLINE void nsqr_p25519(uint64_t z[4], uint64_t n, const uint64_t x[4]) {
  uint64_t r[4] = {x[0], x[1], x[2], x[3]};
  do {
    weaksqr(r, r);
  } while (--n != 0);
  final_subtract(z, r);
}

// z = x + y, below 2^256, for x + y below 2^257 - 38.
TESSIL_P25519_INLINE void weakadd(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  u128 t = static_cast<u128>(x[0]) + y[0];
  uint64_t z0 = static_cast<uint64_t>(t);
  t = static_cast<u128>(x[1]) + y[1] + static_cast<uint64_t>(t >> 64);
  uint64_t z1 = static_cast<uint64_t>(t);
  t = static_cast<u128>(x[2]) + y[2] + static_cast<uint64_t>(t >> 64);
  uint64_t z2 = static_cast<uint64_t>(t);
  t = static_cast<u128>(x[3]) + y[3] + static_cast<uint64_t>(t >> 64);
  uint64_t z3 = static_cast<uint64_t>(t);
  const uint64_t fix = mask_of(static_cast<uint64_t>(t >> 64)) & 38;
  t = static_cast<u128>(z0) + fix;
  z0 = static_cast<uint64_t>(t);
  t = static_cast<u128>(z1) + static_cast<uint64_t>(t >> 64);
  z1 = static_cast<uint64_t>(t);
  t = static_cast<u128>(z2) + static_cast<uint64_t>(t >> 64);
  z2 = static_cast<uint64_t>(t);
  z3 += static_cast<uint64_t>(t >> 64);
  z[0] = z0, z[1] = z1, z[2] = z2, z[3] = z3;
}

// z = 2·x, below 2^256, for x below 2^256 - 19.
TESSIL_P25519_INLINE void weakdbl(uint64_t z[4], const uint64_t x[4]) { weakadd(z, x, x); }

// z = x - y, below 2^256, for y - x at most 2^256 - 38.
TESSIL_P25519_INLINE void weaksub(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  u128 t = static_cast<u128>(x[0]) - y[0];
  uint64_t z0 = static_cast<uint64_t>(t);
  t = static_cast<u128>(x[1]) - y[1] - static_cast<uint64_t>(t >> 127);
  uint64_t z1 = static_cast<uint64_t>(t);
  t = static_cast<u128>(x[2]) - y[2] - static_cast<uint64_t>(t >> 127);
  uint64_t z2 = static_cast<uint64_t>(t);
  t = static_cast<u128>(x[3]) - y[3] - static_cast<uint64_t>(t >> 127);
  uint64_t z3 = static_cast<uint64_t>(t);
  const uint64_t fix = mask_of(static_cast<uint64_t>(t >> 127)) & 38;
  t = static_cast<u128>(z0) - fix;
  z0 = static_cast<uint64_t>(t);
  t = static_cast<u128>(z1) - static_cast<uint64_t>(t >> 127);
  z1 = static_cast<uint64_t>(t);
  t = static_cast<u128>(z2) - static_cast<uint64_t>(t >> 127);
  z2 = static_cast<uint64_t>(t);
  z3 -= static_cast<uint64_t>(t >> 127);
  z[0] = z0, z[1] = z1, z[2] = z2, z[3] = z3;
}

// z = 121666·x + y, below 2^255 + 2^23, for any 4-limb x, y.
TESSIL_P25519_INLINE void scaleadd(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  uint64_t v[5];
  u128 t = static_cast<u128>(x[0]) * 121666 + y[0];
  v[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(x[1]) * 121666 + y[1] + static_cast<uint64_t>(t >> 64);
  v[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(x[2]) * 121666 + y[2] + static_cast<uint64_t>(t >> 64);
  v[2] = static_cast<uint64_t>(t);
  t = static_cast<u128>(x[3]) * 121666 + y[3] + static_cast<uint64_t>(t >> 64);
  v[3] = static_cast<uint64_t>(t);
  v[4] = static_cast<uint64_t>(t >> 64);
  weak_fold(z, v);
}

// z = a + b for wide values a, b, below 2^255 + 2^12.
TESSIL_P25519_INLINE void wideadd(uint64_t z[4], const uint64_t a[5], const uint64_t b[5]) {
  uint64_t v[5];
  u128 t = static_cast<u128>(a[0]) + b[0];
  v[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(a[1]) + b[1] + static_cast<uint64_t>(t >> 64);
  v[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(a[2]) + b[2] + static_cast<uint64_t>(t >> 64);
  v[2] = static_cast<uint64_t>(t);
  t = static_cast<u128>(a[3]) + b[3] + static_cast<uint64_t>(t >> 64);
  v[3] = static_cast<uint64_t>(t);
  t = static_cast<u128>(a[4]) + b[4] + static_cast<uint64_t>(t >> 64);
  v[4] = static_cast<uint64_t>(t);
  weak_fold(z, v);
}

// z = a - b for wide values a, b, below 2^255 + 2^15: the difference modulo 2^320 plus
// 1000·p = 500·2^256 - 19000, positive for every pair of wide values, then the weak fold.
TESSIL_P25519_INLINE void widesub(uint64_t z[4], const uint64_t a[5], const uint64_t b[5]) {
  uint64_t v[5];
  u128 t = static_cast<u128>(a[0]) - b[0];
  v[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(a[1]) - b[1] - static_cast<uint64_t>(t >> 127);
  v[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(a[2]) - b[2] - static_cast<uint64_t>(t >> 127);
  v[2] = static_cast<uint64_t>(t);
  t = static_cast<u128>(a[3]) - b[3] - static_cast<uint64_t>(t >> 127);
  v[3] = static_cast<uint64_t>(t);
  t = static_cast<u128>(a[4]) - b[4] - static_cast<uint64_t>(t >> 127);
  v[4] = static_cast<uint64_t>(t);
  t = static_cast<u128>(v[0]) - 19000;
  v[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(v[1]) - static_cast<uint64_t>(t >> 127);
  v[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(v[2]) - static_cast<uint64_t>(t >> 127);
  v[2] = static_cast<uint64_t>(t);
  t = static_cast<u128>(v[3]) - static_cast<uint64_t>(t >> 127);
  v[3] = static_cast<uint64_t>(t);
  t = static_cast<u128>(v[4]) - static_cast<uint64_t>(t >> 127);
  v[4] = static_cast<uint64_t>(t);
  v[4] += 500;
  weak_fold(z, v);
}

// z = y when `cond` is non-zero, else x, chosen limb by limb by one mask.
TESSIL_P25519_INLINE void select_4(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                                   uint64_t cond) {
  const uint64_t m = mask_of(static_cast<uint64_t>((cond | (0 - cond)) >> 63));
  const uint64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  const uint64_t y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];
  z[0] = x0 ^ (m & (x0 ^ y0));
  z[1] = x1 ^ (m & (x1 ^ y1));
  z[2] = x2 ^ (m & (x2 ^ y2));
  z[3] = x3 ^ (m & (x3 ^ y3));
}

// z = -x mod p for x in [0, p]: (mask AND (2^256 - 19)) - x with bit 255 cleared, where the mask
// is all ones when x is non-zero.
TESSIL_P25519_INLINE void neg(uint64_t z[4], const uint64_t x[4]) {
  const uint64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  const uint64_t any = x0 | x1 | x2 | x3;
  const uint64_t m = mask_of((any | (0 - any)) >> 63);
  u128 t = static_cast<u128>(m & 0xffffffffffffffed) - x0;
  const uint64_t z0 = static_cast<uint64_t>(t);
  t = static_cast<u128>(m) - x1 - static_cast<uint64_t>(t >> 127);
  const uint64_t z1 = static_cast<uint64_t>(t);
  t = static_cast<u128>(m) - x2 - static_cast<uint64_t>(t >> 127);
  const uint64_t z2 = static_cast<uint64_t>(t);
  const uint64_t z3 = (m - x3 - static_cast<uint64_t>(t >> 127)) & 0x7fffffffffffffff;
  z[0] = z0, z[1] = z1, z[2] = z2, z[3] = z3;
}

}  // namespace p25519_alt
}  // namespace
TESSIL_END_NAMESPACE
