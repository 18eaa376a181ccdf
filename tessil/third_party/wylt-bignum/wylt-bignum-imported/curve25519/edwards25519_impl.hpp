#pragma once
// The Edwards25519 routines with two forms, written once for both: the point formulas, the point
// decoder, the base-point multiplication and the double scalar multiplication. The including unit defines TESSIL_X25519_STEPS (the
// namespace of its field steps: p25519_alt or p25519_adx) and TESSIL_X25519_ATTR (its function
// attributes), then includes this file, which defines the routines with internal linkage in that
// namespace.
//
// Points: an extended point is X, Y, Z, T (16 limbs; x = X/Z, y = Y/Z, x·y = T/Z), a projective
// point its first 12 limbs, a table point (y - x, y + x, 2d·x·y) (12 limbs, Z = 1), an affine
// point x then y (8 limbs). The formulas are those of Hisil, Wong, Carter and Dawson for a = -1,
// complete on Edwards25519. Every coordinate they write is a weakmul result (at most
// 2^255 + 1462, possibly above p); they are exact for inputs with X at most 2^256 - 38 and Z at
// most 2^256 - 20 (Y, T and the table fields any value). Every input is read before the first
// output is written, so the result may be an input. The additions rely on a consistent T; the
// doublings never read it, and pdouble leaves the result's T slot as it was.

#include <cstdint>
#include <cstring>

#include "tessil/crypto/internal.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/n25519_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/divstep.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/conventions.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
#ifndef TESSIL_EDWARDS25519_CONSTANTS
#define TESSIL_EDWARDS25519_CONSTANTS
// d = -121665/121666 mod p_25519, the curve's constant (not a square).
inline constexpr uint64_t edwards25519_d[4] = {0x75eb4dca135978a3, 0x00700a4d4141d8ab,
                                               0x8cc740797779e898, 0x52036cee2b6ffe73};
// The even square root of -1: 2^((p_25519 - 1)/4) mod p_25519.
inline constexpr uint64_t edwards25519_sqrt_m1[4] = {0xc4ee1b274a0ea0b0, 0x2f431806ad2fe478,
                                                     0x2b4d00993dfbd7a7, 0x2b8324804fc1df0b};
// 2d mod p_25519, the constant of the extended addition.
inline constexpr uint64_t edwards25519_2d[4] = {0xebd69b9426b2f159, 0x00e0149a8283b156,
                                                0x198e80f2eef3d130, 0x2406d9dc56dffce7};
#endif
#ifndef TESSIL_EDWARDS25519_TABLES
#define TESSIL_EDWARDS25519_TABLES
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/edwards25519_tables.inc"
#endif
#ifndef TESSIL_X25519_NO_STACK_HOOK
#define TESSIL_X25519_NO_STACK_HOOK
// Called with the working area after it has been wiped; the tests pass a hook that checks it
// is all zero, the library passes this one.
struct NoStackHook {
  static void wiped(const void*, size_t) {}
};
#endif
namespace TESSIL_X25519_STEPS {

// The temporaries of one point formula (t0 to t5), kept by the caller in its working area.
using EdwardsScratch = uint64_t[6][4];

// The doubling steps 1 to 12 shared by pdouble and epdouble: after them t4 = -H, t2 = -G,
// t3 = -F and t1 = -E for A = X1^2, B = Y1^2, C = 2·Z1^2, E = 2·X1·Y1, G = B - A, F = G - C,
// H = -(A + B); Y3 = G·H and Z3 = F·G are written.
[[gnu::always_inline]] TESSIL_X25519_ATTR static inline void double_steps(uint64_t* r,
                                                                          const uint64_t* p,
                                                                          EdwardsScratch& t) {
  weakadd(t[0], p, p + 4);
  weaksqr(t[1], p + 8);
  weaksqr(t[2], p);
  weaksqr(t[3], p + 4);
  weakdbl(t[1], t[1]);
  weaksqr(t[0], t[0]);
  weakadd(t[4], t[2], t[3]);
  weaksub(t[2], t[2], t[3]);
  weakadd(t[3], t[1], t[2]);
  weaksub(t[1], t[4], t[0]);
  weakmul(r + 4, t[4], t[2]);
  weakmul(r + 8, t[2], t[3]);
}

// r = 2·p, projective in and out (X, Y, Z); r[12..15] untouched.
[[gnu::always_inline, maybe_unused]] TESSIL_X25519_ATTR static inline void pdouble(
    uint64_t* r, const uint64_t* p, EdwardsScratch& t) {
  double_steps(r, p, t);
  weakmul(r, t[3], t[1]);
}

// r = 2·p, extended result from the projective p.
[[gnu::always_inline, maybe_unused]] TESSIL_X25519_ATTR static inline void epdouble(
    uint64_t* r, const uint64_t* p, EdwardsScratch& t) {
  double_steps(r, p, t);
  weakmul(r + 12, t[4], t[1]);
  weakmul(r, t[3], t[1]);
}

// r = p + q for extended p and q: with A = (Y1 - X1)·(Y2 - X2), B = (Y1 + X1)·(Y2 + X2),
// C = 2d·T1·T2, D = 2·Z1·Z2, E = B - A, F = D - C, G = D + C, H = B + A: X3 = E·F, Y3 = G·H,
// Z3 = F·G, T3 = E·H.
[[gnu::always_inline, maybe_unused]] TESSIL_X25519_ATTR static inline void epadd(
    uint64_t* r, const uint64_t* p, const uint64_t* q, EdwardsScratch& t) {
  weakmul(t[0], p + 12, q + 12);
  weaksub(t[1], p + 4, p);
  weaksub(t[2], q + 4, q);
  weakadd(t[3], p + 4, p);
  weakadd(t[4], q + 4, q);
  weakdbl(t[5], q + 8);
  weakmul(t[1], t[1], t[2]);
  weakmul(t[3], t[3], t[4]);
  std::memcpy(t[2], edwards25519_2d, 32);
  weakmul(t[2], t[0], t[2]);
  weakmul(t[4], p + 8, t[5]);
  weaksub(t[0], t[3], t[1]);
  weakadd(t[5], t[3], t[1]);
  weaksub(t[1], t[4], t[2]);
  weakadd(t[3], t[4], t[2]);
  weakmul(r + 12, t[0], t[5]);
  weakmul(r, t[0], t[1]);
  weakmul(r + 4, t[3], t[5]);
  weakmul(r + 8, t[1], t[3]);
}

// r = p + q for an extended p and a table point q = (e1, e2, e3): the same with Z2 = 1 and the
// factor 2d already in e3.
[[gnu::always_inline, maybe_unused]] TESSIL_X25519_ATTR static inline void pepadd(
    uint64_t* r, const uint64_t* p, const uint64_t* q, EdwardsScratch& t) {
  weakdbl(t[0], p + 8);
  weaksub(t[1], p + 4, p);
  weakadd(t[2], p + 4, p);
  weakmul(t[3], p + 12, q + 8);
  weakmul(t[1], t[1], q);
  weakmul(t[2], t[2], q + 4);
  weaksub(t[4], t[0], t[3]);
  weakadd(t[0], t[0], t[3]);
  weaksub(t[5], t[2], t[1]);
  weakadd(t[1], t[2], t[1]);
  weakmul(r + 8, t[0], t[4]);
  weakmul(r, t[4], t[5]);
  weakmul(r + 4, t[0], t[1]);
  weakmul(r + 12, t[1], t[5]);
}

// out = entry `mag` (1 to N) of a table of N entries of W limbs, or `neutral` for 0; every entry
// is read. The choice is made in a local array, which nothing else can alias, and copied out.
template <int N, int W>
[[gnu::always_inline]] TESSIL_X25519_ATTR static inline void select_entry(uint64_t* out,
                                                                          const uint64_t* table,
                                                                          const uint64_t* neutral,
                                                                          uint64_t mag) {
  uint64_t v[W];
  for (int l = 0; l < W; l++) v[l] = neutral[l];
  for (int e = 1; e <= N; e++) {
    const uint64_t x = mag ^ static_cast<uint64_t>(e);
    const uint64_t take = value_barrier_u64(((x | (0 - x)) >> 63) - 1);
    const uint64_t* entry = table + W * (e - 1);
    for (int l = 0; l < W; l++) v[l] ^= take & (v[l] ^ entry[l]);
  }
  std::memcpy(out, v, sizeof v);
}

// The neutral element as a table point and as an extended point.
inline constexpr uint64_t kNeutralTablePoint[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
inline constexpr uint64_t kNeutralExtended[16] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

// The fixed-base digit of the base-point routines: d = (the four scalar bits) + carry; the new
// carry is 1 for d >= 9; entry |digit| of the block (all eight read; 0 keeps the neutral
// (1, 1, 0)), negated for a carry by swapping y - x and y + x and taking p - the third field
// (unless the magnitude is 0, so that a zero field never becomes p). Returns the new carry.
[[gnu::always_inline, maybe_unused]] TESSIL_X25519_ATTR static inline uint64_t select_base_digit(
    uint64_t tab[12], const uint64_t* block, uint64_t bits, uint64_t carry) {
  const uint64_t d = bits + carry;
  carry = (d + 7) >> 4;  // d >= 9
  const uint64_t cmask = 0 - carry;
  const uint64_t m = ((d ^ cmask) - cmask) + (16 & cmask);  // 16 - d or d
  select_entry<8, 12>(tab, block, kNeutralTablePoint, m);
  for (int l = 0; l < 4; l++) {
    const uint64_t a = tab[l], b = tab[4 + l];
    tab[l] = a ^ (cmask & (a ^ b));
    tab[4 + l] = b ^ (cmask & (a ^ b));
  }
  const uint64_t negate = cmask & value_barrier_u64(0 - ((m | (0 - m)) >> 63));
  uint64_t borrow = 0, neg3[4];
  for (int l = 0; l < 4; l++) {
    const unsigned __int128 t = static_cast<unsigned __int128>(p_25519[l]) - tab[8 + l] - borrow;
    neg3[l] = static_cast<uint64_t>(t);
    borrow = static_cast<uint64_t>(t >> 127);
  }
  select_4(tab + 8, tab + 8, neg3, negate);
  return carry;
}

// RFC 8032 point decoding: z = (x, y) from the 32-byte encoding c; returns 0 when c is the
// canonical encoding of a curve point, 1 otherwise, and writes z in either case (on failure a
// candidate x and the input's y). Every input runs every step: one exponentiation
// r = (u·v)^(2^252 - 3) with u = y^2 - 1 and v = d·y^2 + 1 gives both the candidate root
// s0 = u·r of u/v and e = r^2·(u·v), which is 0 or ±1 when u/v is a square and ±i otherwise.
[[gnu::always_inline, maybe_unused]] TESSIL_X25519_ATTR static inline uint64_t edwards25519_decode_impl(uint64_t z[8],
                                                                             const uint8_t c[32]) {
  uint64_t y[4];
  std::memcpy(y, c, 32);
  const uint64_t sign = y[3] >> 63;
  y[3] &= 0x7fffffffffffffff;

  // y >= p_25519 exactly when y + 19 reaches 2^255.
  using u128 = unsigned __int128;
  u128 t = static_cast<u128>(y[0]) + 19;
  t = static_cast<u128>(y[1]) + static_cast<uint64_t>(t >> 64);
  t = static_cast<u128>(y[2]) + static_cast<uint64_t>(t >> 64);
  uint64_t bad = (y[3] + static_cast<uint64_t>(t >> 64)) >> 63;

  uint64_t y2[4], u[4], v[4], w[4], t1[4], t2[4], t3[4], r[4], e[4], s0[4], s1[4];
  nsqr_p25519(y2, 1, y);
  // u = y2 - 20 over 256 bits with bit 255 flipped: y2 - 1 + p_25519.
  t = static_cast<u128>(y2[0]) - 20;
  u[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(y2[1]) - static_cast<uint64_t>(t >> 127);
  u[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(y2[2]) - static_cast<uint64_t>(t >> 127);
  u[2] = static_cast<uint64_t>(t);
  u[3] = (y2[3] - static_cast<uint64_t>(t >> 127)) ^ 0x8000000000000000;
  // v = d·y2 + 1, in [1, p_25519]: no reduction after the addition.
  mul_p25519(v, edwards25519_d, y2);
  t = static_cast<u128>(v[0]) + 1;
  v[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(v[1]) + static_cast<uint64_t>(t >> 64);
  v[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(v[2]) + static_cast<uint64_t>(t >> 64);
  v[2] = static_cast<uint64_t>(t);
  v[3] += static_cast<uint64_t>(t >> 64);
  mul_p25519(w, u, v);

  // r = w^(2^252 - 3).
  nsqr_p25519(t1, 1, w);
  mul_p25519(t1, t1, w);  // w^3
  nsqr_p25519(t2, 2, t1);
  mul_p25519(t1, t2, t1);  // w^(2^4 - 1)
  nsqr_p25519(t2, 1, t1);
  mul_p25519(t3, t2, w);  // w^(2^5 - 1)
  nsqr_p25519(t2, 5, t3);
  mul_p25519(t1, t2, t3);  // w^(2^10 - 1)
  nsqr_p25519(t2, 10, t1);
  mul_p25519(t1, t2, t1);  // w^(2^20 - 1)
  nsqr_p25519(t2, 5, t1);
  mul_p25519(t3, t2, t3);  // w^(2^25 - 1)
  nsqr_p25519(t2, 25, t3);
  mul_p25519(t1, t2, t3);  // w^(2^50 - 1)
  nsqr_p25519(t2, 50, t1);
  mul_p25519(t1, t2, t1);  // w^(2^100 - 1)
  nsqr_p25519(t2, 25, t1);
  mul_p25519(t3, t2, t3);  // w^(2^125 - 1)
  nsqr_p25519(t2, 125, t3);
  mul_p25519(t3, t2, t3);  // w^(2^250 - 1)
  nsqr_p25519(t2, 2, t3);
  mul_p25519(r, t2, w);  // w^(2^252 - 3)

  nsqr_p25519(e, 1, r);
  mul_p25519(e, e, w);
  mul_p25519(s0, u, r);
  mul_p25519(s1, s0, edwards25519_sqrt_m1);

  // A: e is 0 or 1; B: e = p_25519 - 1. x = s0 under A, else s1; neither means no root.
  const uint64_t a_bits = (e[0] & ~uint64_t{1}) | e[1] | e[2] | e[3];
  const uint64_t b_bits = (e[0] ^ (p_25519[0] - 1)) | (e[1] ^ p_25519[1]) | (e[2] ^ p_25519[2]) |
                          (e[3] ^ p_25519[3]);
  const uint64_t is_a = ((a_bits | (0 - a_bits)) >> 63) ^ 1;
  const uint64_t is_b = ((b_bits | (0 - b_bits)) >> 63) ^ 1;
  bad |= (is_a | is_b) ^ 1;
  uint64_t x[4];
  select_4(x, s1, s0, is_a);

  // x = 0: the status takes the sign bit and x stays 0. Otherwise x becomes p_25519 - x where
  // its low bit differs from the sign (neg leaves 0 as 0 in any case).
  const uint64_t x_bits = x[0] | x[1] | x[2] | x[3];
  const uint64_t x_zero = ((x_bits | (0 - x_bits)) >> 63) ^ 1;
  bad |= x_zero & sign;
  uint64_t nx[4];
  neg(nx, x);
  select_4(x, x, nx, (x[0] & 1) ^ sign);

  z[0] = x[0], z[1] = x[1], z[2] = x[2], z[3] = x[3];
  z[4] = y[0], z[5] = y[1], z[6] = y[2], z[7] = y[3];
  return value_barrier_u64(bad);
}

// n·B for any 4-limb n: n' = n - h·n_25519 with h = floor(n / 2^252), folded to its sign (bit
// 255 of the copy) and |n'| below 2^252; bit 251 picks the start point 2^251·B or the neutral;
// 63 signed digits at bit positions 0 to 248 each add one table point by pepadd; the sign
// negates X (2·p - X); the affine result (X/Z, Y/Z), fully reduced. The scalar copy and the
// accumulator (the whole working area) are wiped before return.
template <class StackHook = NoStackHook>
TESSIL_X25519_ATTR static void edwards25519_scalarmulbase_impl(uint64_t res[8],
                                                               const uint64_t scalar[4]) {
  struct Work {
    uint64_t k[4];
    uint64_t tab[12];
    uint64_t acc[16];
    EdwardsScratch t;
  } work;
  std::memcpy(work.k, scalar, 32);

  // n - h·n_25519: the top four bits go, h·tail is subtracted; a borrow is the sign.
  const uint64_t h = work.k[3] >> 60;
  work.k[3] &= n25519::kLow60;
  const uint64_t sign = n25519::sub_tail_multiple(work.k, h);
  unsigned __int128 s = static_cast<unsigned __int128>(work.k[0] ^ sign) + (sign & 1);
  work.k[0] = static_cast<uint64_t>(s);
  for (int l = 1; l < 4; l++) {
    s = static_cast<unsigned __int128>(work.k[l] ^ sign) + static_cast<uint64_t>(s >> 64);
    work.k[l] = static_cast<uint64_t>(s);
  }
  work.k[3] |= sign & 0x8000000000000000;

  // The start point (x, y, x·y) by bit 251, both read: X = x, Y = y, Z = 1, T = x·y.
  const uint64_t bit251 = (work.k[3] >> 59) & 1;
  work.k[3] &= ~(uint64_t{1} << 59);
  select_4(work.acc, edwards25519_scalarmulbase_0g, edwards25519_scalarmulbase_251g, bit251);
  select_4(work.acc + 4, edwards25519_scalarmulbase_0g + 4, edwards25519_scalarmulbase_251g + 4,
           bit251);
  select_4(work.acc + 12, edwards25519_scalarmulbase_0g + 8, edwards25519_scalarmulbase_251g + 8,
           bit251);
  std::memset(work.acc + 8, 0, 32);
  work.acc[8] = 1;

  uint64_t carry = 0;
  for (int j = 0; j < 63; j++) {
    const int i = 4 * j;
    carry = select_base_digit(work.tab, edwards25519_scalarmulbase_gtable + 96 * j,
                              (work.k[i >> 6] >> (i & 63)) & 15, carry);
    pepadd(work.acc, work.acc, work.tab, work.t);
  }

  // The sign: X becomes (2^256 - 38) - X, below 2·p_25519 never wrapping.
  const uint64_t negative = work.k[3] >> 63;
  unsigned __int128 d = static_cast<unsigned __int128>(0xffffffffffffffda) - work.acc[0];
  work.t[0][0] = static_cast<uint64_t>(d);
  for (int l = 1; l < 4; l++) {
    d = static_cast<unsigned __int128>(~uint64_t{0}) - work.acc[l] - static_cast<uint64_t>(d >> 127);
    work.t[0][l] = static_cast<uint64_t>(d);
  }
  select_4(work.acc, work.acc, work.t[0], negative);

  divstep::inv_p25519(work.acc + 12, work.acc + 8);
  mul_p25519_inline(work.t[1], work.acc, work.acc + 12);
  mul_p25519_inline(work.t[2], work.acc + 4, work.acc + 12);
  std::memcpy(res, work.t[1], 32);
  std::memcpy(res + 4, work.t[2], 32);
  TESSIL_cleanse(&work, sizeof work);
  StackHook::wiped(&work, sizeof work);
}

// The digit recoding of the double multiplication: a scalar s plus the bias Σ 8·16^i (i = 0 to
// 62) has nibbles h_i standing for the signed digits h_i - 8 (i < 63) and the top digit h_63
// (0 to 8). For a top limb above 2^63 the bias less 8·n_25519 (mod 2^256) is added instead, so
// that the digits stand for s - 8·n_25519, which multiplies every point to the same result.
inline constexpr uint64_t kRecodeBias[4] = {0x8888888888888888, 0x8888888888888888,
                                            0x8888888888888888, 0x0888888888888888};
inline constexpr uint64_t kRecodeBiasLess8n[4] = {0xc7f56fb5a0d9e920, 0xe190b99370cba1d5,
                                                  0x8888888888888887, 0x8888888888888888};

[[gnu::always_inline]] TESSIL_X25519_ATTR static inline void recode_scalar(uint64_t r[4],
                                                                           const uint64_t s[4]) {
  // The one comparison: s3 > 2^63 exactly when 2^63 - s3 borrows.
  const uint64_t big = value_barrier_u64(
      0 - static_cast<uint64_t>((static_cast<unsigned __int128>(0x8000000000000000) - s[3]) >> 127));
  unsigned __int128 t = 0;
  for (int l = 0; l < 4; l++) {
    const uint64_t bias = kRecodeBias[l] ^ (big & (kRecodeBias[l] ^ kRecodeBiasLess8n[l]));
    t = static_cast<unsigned __int128>(s[l]) + bias + static_cast<uint64_t>(t >> 64);
    r[l] = static_cast<uint64_t>(t);
  }
}

// The signed digit of the recoded scalar at bit position i (a public position): the sign mask
// (all ones for a negative digit) and the magnitude, 0 to 8.
[[gnu::always_inline]] TESSIL_X25519_ATTR static inline uint64_t recoded_digit(const uint64_t r[4],
                                                                               int i,
                                                                               uint64_t* sign) {
  const uint64_t h = (r[i >> 6] >> (i & 63)) & 15;
  const uint64_t d = h - 8;
  const uint64_t m = value_barrier_u64(0 - (d >> 63));
  *sign = m;
  return (d ^ m) - m;
}

// v = 2·p_25519 - v where m is all ones (v below 2·p_25519), v where m = 0: (v XOR m) - (m AND 37).
[[gnu::always_inline]] TESSIL_X25519_ATTR static inline void negate_masked(uint64_t v[4], uint64_t m) {
  unsigned __int128 t = static_cast<unsigned __int128>(v[0] ^ m) - (m & 37);
  v[0] = static_cast<uint64_t>(t);
  for (int l = 1; l < 4; l++) {
    t = static_cast<unsigned __int128>(v[l] ^ m) - static_cast<uint64_t>(t >> 127);
    v[l] = static_cast<uint64_t>(t);
  }
}

// res = scalar·point + bscalar·B for any 4-limb scalars and an affine point (x, y) on the curve
// (coordinates any 4-limb values; only their residues count). Two interleaved signed 4-bit
// windows: a table of 1·P to 8·P made here and the fixed table of 1·B to 8·B; each of the 63
// iterations doubles four times (three pdouble, one epdouble that makes T valid again) and adds
// the sum of the two selected multiples. Every input is copied before res is written, at the end.
[[gnu::always_inline, maybe_unused]] TESSIL_X25519_ATTR static inline void edwards25519_scalarmuldouble_impl(
    uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8], const uint64_t bscalar[4]) {
  struct Work {
    uint64_t a[4], b[4];  // the recoded scalar and bscalar
    uint64_t selp[16];    // the selected multiple of the point (extended)
    uint64_t selb[12];    // the selected multiple of B (table point)
    uint64_t acc[16];
    uint64_t table[8 * 16];  // k·P for k = 1 to 8
    EdwardsScratch t;
  } work;
  recode_scalar(work.a, scalar);
  recode_scalar(work.b, bscalar);

  // Each coordinate below 2·p_25519: v - 2·p_25519 (that is, v + 38 modulo 2^256) where v + 38
  // carries out of 256 bits.
  uint64_t* p1 = work.table;
  for (int c = 0; c < 2; c++) {
    const uint64_t* v = point + 4 * c;
    uint64_t sum[4];
    unsigned __int128 t = static_cast<unsigned __int128>(v[0]) + 38;
    sum[0] = static_cast<uint64_t>(t);
    for (int l = 1; l < 4; l++) {
      t = static_cast<unsigned __int128>(v[l]) + static_cast<uint64_t>(t >> 64);
      sum[l] = static_cast<uint64_t>(t);
    }
    select_4(p1 + 4 * c, v, sum, static_cast<uint64_t>(t >> 64));
  }
  std::memset(p1 + 8, 0, 32);
  p1[8] = 1;
  weakmul(p1 + 12, p1, p1 + 4);
  uint64_t* const tab = work.table;
  epdouble(tab + 16, tab, work.t);            // 2·P
  epadd(tab + 32, tab, tab + 16, work.t);     // 3·P
  epdouble(tab + 48, tab + 16, work.t);       // 4·P
  epadd(tab + 64, tab, tab + 48, work.t);     // 5·P
  epdouble(tab + 80, tab + 32, work.t);       // 6·P
  epadd(tab + 96, tab, tab + 80, work.t);     // 7·P
  epdouble(tab + 112, tab + 48, work.t);      // 8·P

  // The top digits, unsigned (0 to 8), no negation.
  select_entry<8, 12>(work.selb, edwards25519_scalarmuldouble_table, kNeutralTablePoint,
                      work.b[3] >> 60);
  select_entry<8, 16>(work.selp, work.table, kNeutralExtended, work.a[3] >> 60);
  pepadd(work.acc, work.selp, work.selb, work.t);

  for (int i = 248; i >= 0; i -= 4) {
    pdouble(work.acc, work.acc, work.t);

    uint64_t sign;
    uint64_t mag = recoded_digit(work.b, i, &sign);
    select_entry<8, 12>(work.selb, edwards25519_scalarmuldouble_table, kNeutralTablePoint, mag);
    for (int l = 0; l < 4; l++) {
      const uint64_t x = work.selb[l], y = work.selb[4 + l];
      work.selb[l] = x ^ (sign & (x ^ y));
      work.selb[4 + l] = y ^ (sign & (x ^ y));
    }
    negate_masked(work.selb + 8, sign);

    mag = recoded_digit(work.a, i, &sign);
    select_entry<8, 16>(work.selp, work.table, kNeutralExtended, mag);
    negate_masked(work.selp, sign);
    negate_masked(work.selp + 12, sign);

    pdouble(work.acc, work.acc, work.t);
    pepadd(work.selp, work.selp, work.selb, work.t);
    pdouble(work.acc, work.acc, work.t);
    epdouble(work.acc, work.acc, work.t);
    epadd(work.acc, work.acc, work.selp, work.t);
  }

  // The affine result; the inverse lands in the first table entry, no longer needed.
  divstep::inv_p25519(work.table, work.acc + 8);
  mul_p25519_inline(work.t[0], work.acc, work.table);
  mul_p25519_inline(work.t[1], work.acc + 4, work.table);
  std::memcpy(res, work.t[0], 32);
  std::memcpy(res + 4, work.t[1], 32);
}

}  // namespace TESSIL_X25519_STEPS
}  // namespace
TESSIL_END_NAMESPACE
