#pragma once
// Arithmetic modulo p_521 = 2^521 - 1 on 9-limb numbers (plain values, no Montgomery form), as
// inline functions over (output, inputs) for the P-521 routines to carry out in line. Every
// function has internal linkage: each unit that includes this header gets its own copy, compiled
// for that unit's form.
//
// Namespace p521 holds the steps that have one form (sum, difference, negation, the fold of a
// 17-limb product, the byte conversions); p521_alt the portable product and square (column by
// column). p521_adx (p521_steps_adx.hpp) has the MULX product and square under the same names.
// Reductions rest on 2^521 = 1 (mod p): h·2^521 + l is congruent to h + l. Nothing branches on,
// or addresses memory by, a value: every choice is a carry applied as a mask or a further carry.
// The limb loops carry unroll pragmas, so that they are straight-line code at every level of
// optimisation.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

#define TESSIL_P521_INLINE [[gnu::always_inline, maybe_unused]] static inline
#define TESSIL_P521_UNROLL _Pragma("GCC unroll 27")

TESSIL_BEGIN_NAMESPACE
namespace {
namespace p521 {

using u128 = unsigned __int128;

inline constexpr uint64_t kTopMask = 0x1ff;  // the 9 bits of limb 8 below 2^521

TESSIL_P521_INLINE uint64_t lo(u128 v) { return static_cast<uint64_t>(v); }
TESSIL_P521_INLINE uint64_t hi(u128 v) { return static_cast<uint64_t>(v >> 64); }

// z = (x + y) mod p for x + y < 2p: S = x + y + 1; S - 2^521 when bit 521 of S is set (x + y >= p),
// else S - 1, both as one subtraction.
TESSIL_P521_INLINE void add(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  uint64_t s[9];
  u128 acc = 1;
  TESSIL_P521_UNROLL
  for (int i = 0; i < 9; i++) {
    acc += static_cast<u128>(x[i]) + y[i];
    s[i] = lo(acc);
    acc >>= 64;
  }
  const uint64_t ge = value_barrier_u64((s[8] >> 9) & 1);
  // Subtract (1 - ge) at limb 0 and ge·0x200 at limb 8.
  uint64_t borrow = 1 - ge;
  TESSIL_P521_UNROLL
  for (int i = 0; i < 8; i++) {
    const u128 d = static_cast<u128>(s[i]) - borrow;
    z[i] = lo(d);
    borrow = static_cast<uint64_t>(d >> 127);
  }
  z[8] = s[8] - borrow - (ge << 9);
}

// z = x - y mod 2^521 - 1 for x, y < 2^521 (below p when both are): the 576-bit difference, the
// borrow subtracted once more, limb 8 cut to 9 bits.
TESSIL_P521_INLINE void sub(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  uint64_t d[9];
  uint64_t borrow = 0;
  TESSIL_P521_UNROLL
  for (int i = 0; i < 9; i++) {
    const u128 t = static_cast<u128>(x[i]) - y[i] - borrow;
    d[i] = lo(t);
    borrow = static_cast<uint64_t>(t >> 127);
  }
  TESSIL_P521_UNROLL
  for (int i = 0; i < 9; i++) {
    const u128 t = static_cast<u128>(d[i]) - borrow;
    z[i] = i == 8 ? lo(t) & kTopMask : lo(t);
    borrow = static_cast<uint64_t>(t >> 127);
  }
}

// z = -x mod p for x < 2^521: 0 for 0 (not p), else the low 521 bits complemented.
TESSIL_P521_INLINE void neg(uint64_t z[9], const uint64_t x[9]) {
  uint64_t any = 0;
  TESSIL_P521_UNROLL
  for (int i = 0; i < 9; i++) any |= x[i];
  const uint64_t mask = ~constant_time_is_zero_w(any);
  TESSIL_P521_UNROLL
  for (int i = 0; i < 8; i++) z[i] = x[i] ^ mask;
  z[8] = x[8] ^ (mask & kTopMask);
}

// z = P mod p for a 17-limb P < 2^1042: h = P >> 521 plus the top 9 bits of l in its limb 8,
// S = h + l + 1 with -2^9 at limb 8 in the same chain (the carry out tells S >= 2^521), then the
// complemented carry subtracted and limb 8 cut to 9 bits: h + l - p or h + l, below p.
TESSIL_P521_INLINE void reduce_17(uint64_t z[9], const uint64_t P[17]) {
  uint64_t h[9];
  TESSIL_P521_UNROLL
  for (int i = 0; i < 8; i++) h[i] = (P[8 + i] >> 9) | (P[9 + i] << 55);
  h[8] = (P[16] >> 9) + (P[8] & kTopMask);
  uint64_t s[9];
  u128 acc = 1;
  TESSIL_P521_UNROLL
  for (int i = 0; i < 8; i++) {
    acc += static_cast<u128>(h[i]) + P[i];
    s[i] = lo(acc);
    acc >>= 64;
  }
  acc += static_cast<u128>(h[8]) + 0xfffffffffffffe00;
  s[8] = lo(acc);
  const uint64_t carry = hi(acc);
  uint64_t borrow = value_barrier_u64(1 - carry);
  TESSIL_P521_UNROLL
  for (int i = 0; i < 9; i++) {
    const u128 t = static_cast<u128>(s[i]) - borrow;
    z[i] = i == 8 ? lo(t) & kTopMask : lo(t);
    borrow = static_cast<uint64_t>(t >> 127);
  }
}

// The 66 little-endian bytes as nine limbs: limb 8 from bytes 64 and 65, not masked.
TESSIL_P521_INLINE void fromlebytes(uint64_t z[9], const uint8_t x[66]) {
  TESSIL_P521_UNROLL
  for (int i = 0; i < 8; i++) z[i] = CRYPTO_load_u64_le(x + 8 * i);
  z[8] = static_cast<uint64_t>(x[64]) | static_cast<uint64_t>(x[65]) << 8;
}

// The nine limbs as 66 bytes (the low 16 bits of limb 8); nothing after byte 65 is written.
// Limb i is read before its bytes are written, so z may be x's storage.
TESSIL_P521_INLINE void tolebytes(uint8_t z[66], const uint64_t x[9]) {
  TESSIL_P521_UNROLL
  for (int i = 0; i < 8; i++) CRYPTO_store_u64_le(z + 8 * i, x[i]);
  const uint64_t top = x[8];
  z[64] = static_cast<uint8_t>(top);
  z[65] = static_cast<uint8_t>(top >> 8);
}

// The weak fold of a 17-limb product: the nine limbs of l + h as they are (no correction, limb 8
// not cut), congruent to P and at most 2p - 1 for P < 2^1042.
TESSIL_P521_INLINE void weak_fold_17(uint64_t z[9], const uint64_t P[17]) {
  uint64_t h[9];
  TESSIL_P521_UNROLL
  for (int i = 0; i < 8; i++) h[i] = (P[8 + i] >> 9) | (P[9 + i] << 55);
  h[8] = (P[16] >> 9) + (P[8] & kTopMask);
  u128 acc = 0;
  TESSIL_P521_UNROLL
  for (int i = 0; i < 8; i++) {
    acc += static_cast<u128>(h[i]) + P[i];
    z[i] = lo(acc);
    acc >>= 64;
  }
  z[8] = h[8] + lo(acc);
}

// z = x mod p for any nine limbs: s = l + h + 1 (h = limb 8 >> 9, below 2^55); s - 1 when s is
// below 2^521, else its low 521 bits.
TESSIL_P521_INLINE void mod_p521_9(uint64_t z[9], const uint64_t x[9]) {
  uint64_t s[9];
  u128 acc = static_cast<u128>(x[8] >> 9) + 1;
  TESSIL_P521_UNROLL
  for (int i = 0; i < 9; i++) {
    acc += i == 8 ? (x[8] & kTopMask) : x[i];
    s[i] = lo(acc);
    acc >>= 64;
  }
  uint64_t borrow = value_barrier_u64(1 - ((s[8] >> 9) & 1));
  TESSIL_P521_UNROLL
  for (int i = 0; i < 9; i++) {
    const u128 t = static_cast<u128>(s[i]) - borrow;
    z[i] = i == 8 ? lo(t) & kTopMask : lo(t);
    borrow = static_cast<uint64_t>(t >> 127);
  }
}

// The group order n_521 and c_521 = 2^521 - n_521 (five limbs).
inline constexpr uint64_t kOrder[9] = {0xbb6fb71e91386409, 0x3bb5c9b8899c47ae, 0x7fcc0148f709a5d0,
                                       0x51868783bf2f966b, 0xfffffffffffffffa, 0xffffffffffffffff,
                                       0xffffffffffffffff, 0xffffffffffffffff, 0x00000000000001ff};
inline constexpr uint64_t kOrderC[5] = {0x449048e16ec79bf7, 0xc44a36477663b851, 0x8033feb708f65a2f,
                                        0xae79787c40d06994, 0x0000000000000005};

// z = x mod n_521 for any nine limbs: with x = h·2^521 + l and g = h + 1, t = l + g·c; x - g·n is
// t - 2^521 when t >= 2^521, else x - h·n = t - c, each taken to its low 521 bits.
TESSIL_P521_INLINE void mod_n521_9(uint64_t z[9], const uint64_t x[9]) {
  const uint64_t g = (x[8] >> 9) + 1;
  uint64_t t[9];
  u128 acc = 0;
  TESSIL_P521_UNROLL
  for (int i = 0; i < 9; i++) {
    acc += i == 8 ? (x[8] & kTopMask) : x[i];
    if (i < 5) acc += static_cast<u128>(g) * kOrderC[i];
    t[i] = lo(acc);
    acc >>= 64;
  }
  const uint64_t keep = value_barrier_u64(0 - ((t[8] >> 9) & 1));
  uint64_t borrow = 0;
  TESSIL_P521_UNROLL
  for (int i = 0; i < 9; i++) {
    const uint64_t c = i < 5 ? kOrderC[i] & ~keep : 0;
    const u128 d = static_cast<u128>(t[i]) - c - borrow;
    z[i] = i == 8 ? lo(d) & kTopMask : lo(d);
    borrow = static_cast<uint64_t>(d >> 127);
  }
}

// z = C·a - K·b mod p, reduced, for a < 2p (a weak product) and b < 2^521: T = C·a + K·(p - b),
// p - b formed by complementing the 521 bits of b; T is at most 527 bits. The fold: with
// h = T >> 521 and l = T mod 2^521, c is the carry of l + h + 1 out of bit 521 (l + h >= p), and
// the result is the low 521 bits of l + h + c.
template <uint64_t C, uint64_t K>
TESSIL_P521_INLINE void cmsub(uint64_t z[9], const uint64_t a[9], const uint64_t b[9]) {
  uint64_t T[9];
  u128 acc = 0;
  TESSIL_P521_UNROLL
  for (int i = 0; i < 9; i++) {
    const uint64_t nb = i == 8 ? b[8] ^ kTopMask : ~b[i];
    acc += static_cast<u128>(a[i]) * C + static_cast<u128>(nb) * K;
    T[i] = lo(acc);
    acc >>= 64;
  }
  const uint64_t h = T[8] >> 9;
  const uint64_t forced = T[8] | ~kTopMask;  // bits 9 to 63 set: a carry out means bit 521
  acc = static_cast<u128>(T[0]) + h + 1;
  TESSIL_P521_UNROLL
  for (int i = 1; i < 9; i++) {
    acc = (acc >> 64) + (i == 8 ? forced : T[i]);
  }
  const uint64_t c = hi(acc);
  acc = static_cast<u128>(T[0]) + h + c;
  z[0] = lo(acc);
  TESSIL_P521_UNROLL
  for (int i = 1; i < 9; i++) {
    acc = (acc >> 64) + (i == 8 ? forced : T[i]);
    z[i] = i == 8 ? lo(acc) & kTopMask : lo(acc);
  }
}

// All ones when the nine limbs are zero, else zero.
TESSIL_P521_INLINE uint64_t is_zero_9(const uint64_t x[9]) {
  uint64_t any = 0;
  TESSIL_P521_UNROLL
  for (int i = 0; i < 9; i++) any |= x[i];
  return constant_time_is_zero_w(any);
}

// y = p - y where `mask` is all ones and y is not zero (a zero y stays zero): the 521 bits of y
// complemented by mask.
TESSIL_P521_INLINE void cneg_9(uint64_t y[9], uint64_t mask) {
  mask &= ~is_zero_9(y);
  TESSIL_P521_UNROLL
  for (int i = 0; i < 8; i++) y[i] ^= mask;
  y[8] ^= mask & kTopMask;
}

}  // namespace p521

namespace p521_alt {

using p521::hi;
using p521::lo;
using p521::u128;

// One column of the product scan: the three-word sum (c0, c1, c2) += a·b.
TESSIL_P521_INLINE void mac(uint64_t& c0, uint64_t& c1, uint64_t& c2, uint64_t a, uint64_t b) {
  const u128 p = static_cast<u128>(a) * b;
  u128 s = static_cast<u128>(c0) + lo(p);
  c0 = lo(s);
  s = static_cast<u128>(c1) + hi(p) + hi(s);
  c1 = lo(s);
  c2 += hi(s);
}

// The 17-limb product x·y, column by column: column k sums x_i·y_j over i + j = k.
TESSIL_P521_INLINE void product_17(uint64_t P[17], const uint64_t x[9], const uint64_t y[9]) {
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  TESSIL_P521_UNROLL
  for (int k = 0; k < 17; k++) {
    TESSIL_P521_UNROLL
    for (int i = 0; i < 9; i++) {
      if (k - i >= 0 && k - i <= 8) mac(c0, c1, c2, x[i], y[k - i]);
    }
    P[k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
}

// The 17-limb square, column by column: the cross products of a column once, the sum doubled,
// then the diagonal square of an even column.
TESSIL_P521_INLINE void square_17(uint64_t P[17], const uint64_t x[9]) {
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  TESSIL_P521_UNROLL
  for (int k = 0; k < 17; k++) {
    uint64_t d0 = 0, d1 = 0, d2 = 0;
    TESSIL_P521_UNROLL
    for (int i = 0; i < 9; i++) {
      if (k - i > i && k - i <= 8) mac(d0, d1, d2, x[i], x[k - i]);
    }
    // (d0, d1, d2) doubled, added to the carried-in column.
    d2 = (d2 << 1) | (d1 >> 63);
    d1 = (d1 << 1) | (d0 >> 63);
    d0 <<= 1;
    u128 s = static_cast<u128>(c0) + d0;
    c0 = lo(s);
    s = static_cast<u128>(c1) + d1 + hi(s);
    c1 = lo(s);
    c2 += d2 + hi(s);
    if (k % 2 == 0 && k / 2 <= 8) mac(c0, c1, c2, x[k / 2], x[k / 2]);
    P[k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
}

TESSIL_P521_INLINE void mul(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  uint64_t P[17];
  product_17(P, x, y);
  p521::reduce_17(z, P);
}

TESSIL_P521_INLINE void sqr(uint64_t z[9], const uint64_t x[9]) {
  uint64_t P[17];
  square_17(P, x);
  p521::reduce_17(z, P);
}

}  // namespace p521_alt
}  // namespace
TESSIL_END_NAMESPACE
