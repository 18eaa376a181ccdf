#pragma once
// Constant-time modular inversion by divsteps (the half-delta variant): a fixed number of
// divsteps in batches of 59, each batch run on the low 64-bit words of f and g and giving a 2 × 2
// transition matrix that is then applied once to the full-length numbers.
//
//   f, g   signed multi-limb numbers (two's complement); f starts as p and stays odd, g as the
//          reduced input.
//   u, v   numbers below 2^(64k) (P-521: below 2·p), u from 0, v from the member's start value,
//          with f = c·u·x and g = c·v·x (mod p) for a scale c that changes by a known power of
//          two per batch. When g has reached 0, f = ±1 and u is, up to sign and the scale, the
//          inverse; the start value cancels the scale.
//   d      twice the divstep's delta, odd, from 1.
//
// The members: bignum_montinv_p256 and bignum_montinv_p384 (Montgomery division of u, v by 2^64
// per batch), bignum_inv_p521 (fold at bit 521) and inv_p25519 (fold at bit 255), which the
// Curve25519 and Edwards25519 routines carry in line. Everything here has internal linkage, so
// each unit compiles its own copy for its own form. The batch count is fixed per modulus, every
// divstep executes the same instructions, and no address depends on the data.

#include <cstdint>

#include "tessil/crypto/internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/conventions.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace divstep {

#define TESSIL_DIVSTEP_INLINE [[gnu::always_inline, maybe_unused]] static inline

using u128 = unsigned __int128;
using i128 = __int128;

// The negated transition matrix of a batch: e00·f + e01·g = -2^n·f_n and e10·f + e11·g = -2^n·g_n.
struct Matrix {
  int64_t e00, e01, e10, e11;
};

// One divstep on the packed words: if d > 0 and G is odd, (d, F, G) becomes (2 - d, G, (G - F)/2);
// else if G is odd, (d + 2, F, (G + F)/2); else (d + 2, F, G/2). By masks, never by jumps.
TESSIL_DIVSTEP_INLINE void step(uint64_t& F, uint64_t& G, int64_t& d) {
  const uint64_t godd = value_barrier_u64(0 - (G & 1));
  const uint64_t swap = godd & ~static_cast<uint64_t>(d >> 63);
  const uint64_t add = ((F ^ swap) - swap) & godd;  // -F, F or 0
  F += swap & (G - F);
  G = static_cast<uint64_t>(static_cast<int64_t>(G + add) >> 1);
  d = static_cast<int64_t>((static_cast<uint64_t>(d) ^ swap) - swap + 2);
}

// A run of Steps divsteps on F = (f mod 2^20) - 2^41, G = (g mod 2^20) - 2^62 as whole words;
// the run's negated matrix is read back from the bits above the low ones.
template <int Steps>
TESSIL_DIVSTEP_INLINE Matrix run(uint64_t f, uint64_t g, int64_t& d) {
  static_assert(Steps == 20 || Steps == 19);
  uint64_t F = (f & 0xfffff) - (uint64_t{1} << 41);
  uint64_t G = (g & 0xfffff) - (uint64_t{1} << 62);
  for (int i = 0; i < Steps; i++) step(F, G, d);
  constexpr int left = Steps == 20 ? 22 : 21;
  constexpr int right = Steps == 20 ? 42 : 43;
  auto low = [](uint64_t w) {
    return static_cast<int64_t>((w + (uint64_t{1} << 20)) << left) >> 43;
  };
  auto high = [](uint64_t w) {
    return static_cast<int64_t>(w + (uint64_t{1} << 41) + (uint64_t{1} << 20)) >> right;
  };
  return {low(F), high(F), low(G), high(G)};
}

TESSIL_DIVSTEP_INLINE Matrix product(const Matrix& a, const Matrix& b) {  // a·b
  return {a.e00 * b.e00 + a.e01 * b.e10, a.e00 * b.e01 + a.e01 * b.e11,
          a.e10 * b.e00 + a.e11 * b.e10, a.e10 * b.e01 + a.e11 * b.e11};
}

// The matrix of the next 59 divsteps from the low words f0, g0 of f and g: runs of 20, 20 and 19
// steps, each started from the low words that the runs before it give (computed modulo 2^64:
// 44 valid low bits after the first run, 24 after the second), E = t·(b·a). d carries on.
TESSIL_DIVSTEP_INLINE Matrix batch_matrix(uint64_t f0, uint64_t g0, int64_t& d) {
  const Matrix a = run<20>(f0, g0, d);
  const uint64_t f1 = static_cast<uint64_t>(
      static_cast<int64_t>(static_cast<uint64_t>(a.e00) * f0 + static_cast<uint64_t>(a.e01) * g0) >> 20);
  const uint64_t g1 = static_cast<uint64_t>(
      static_cast<int64_t>(static_cast<uint64_t>(a.e10) * f0 + static_cast<uint64_t>(a.e11) * g0) >> 20);
  const Matrix b = run<20>(f1, g1, d);
  const uint64_t f2 = static_cast<uint64_t>(
      static_cast<int64_t>(static_cast<uint64_t>(b.e00) * f1 + static_cast<uint64_t>(b.e01) * g1) >> 20);
  const uint64_t g2 = static_cast<uint64_t>(
      static_cast<int64_t>(static_cast<uint64_t>(b.e10) * f1 + static_cast<uint64_t>(b.e11) * g1) >> 20);
  const Matrix t = run<19>(f2, g2, d);
  return product(t, product(b, a));
}

// out (L + 1 limbs, two's complement) = e0·a + e1·b for L-limb a and b whose sign masks are
// a_sign and b_sign (0 for a number that is not signed). Each entry is split into a sign mask m
// and its magnitude; each limb of the multiplicand is XORed with m before it is multiplied, the
// magnitude AND m is added once at the bottom, and the multiplicand's sign contributes
// -(|e| AND (sign XOR m)) to the top word.
template <int L>
TESSIL_DIVSTEP_INLINE void combine(uint64_t out[L + 1], int64_t e0, const uint64_t* a,
                                   uint64_t a_sign, int64_t e1, const uint64_t* b,
                                   uint64_t b_sign) {
  const uint64_t m0 = static_cast<uint64_t>(e0 >> 63), m1 = static_cast<uint64_t>(e1 >> 63);
  const uint64_t n0 = (static_cast<uint64_t>(e0) ^ m0) - m0;
  const uint64_t n1 = (static_cast<uint64_t>(e1) ^ m1) - m1;
  u128 acc = static_cast<u128>(n0 & m0) + (n1 & m1);
  for (int i = 0; i < L; i++) {
    acc += static_cast<u128>(n0) * (a[i] ^ m0);
    acc += static_cast<u128>(n1) * (b[i] ^ m1);
    out[i] = static_cast<uint64_t>(acc);
    acc >>= 64;
  }
  out[L] = static_cast<uint64_t>(acc) - (n0 & (a_sign ^ m0)) - (n1 & (b_sign ^ m1));
}

TESSIL_DIVSTEP_INLINE uint64_t sign_mask(uint64_t top) {
  return static_cast<uint64_t>(static_cast<int64_t>(top) >> 63);
}

// (f, g) = (e00·f + e01·g, e10·f + e11·g) / 2^59 for N-limb signed f and g (exact divisions).
template <int N>
TESSIL_DIVSTEP_INLINE void apply_fg(uint64_t f[N], uint64_t g[N], const Matrix& e) {
  uint64_t nf[N + 1], ng[N + 1];
  const uint64_t fs = sign_mask(f[N - 1]), gs = sign_mask(g[N - 1]);
  combine<N>(nf, e.e00, f, fs, e.e01, g, gs);
  combine<N>(ng, e.e10, f, fs, e.e11, g, gs);
  for (int i = 0; i < N; i++) {
    f[i] = (nf[i] >> 59) | (nf[i + 1] << 5);
    g[i] = (ng[i] >> 59) | (ng[i + 1] << 5);
  }
}

// r = a - b over K limbs, and the borrow (0 or 1).
template <int K>
TESSIL_DIVSTEP_INLINE uint64_t sub_k(uint64_t r[K], const uint64_t a[K], const uint64_t b[K]) {
  uint64_t borrow = 0;
  for (int i = 0; i < K; i++) {
    const u128 t = static_cast<u128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<uint64_t>(t);
    borrow = static_cast<uint64_t>(t >> 127);
  }
  return borrow;
}

// z = a when `mask` is all ones, else b.
template <int K>
TESSIL_DIVSTEP_INLINE void select_k(uint64_t z[K], uint64_t mask, const uint64_t a[K],
                                    const uint64_t b[K]) {
  for (int i = 0; i < K; i++) z[i] = b[i] ^ (mask & (a[i] ^ b[i]));
}

// a - p when that does not borrow, else a.
template <int K>
TESSIL_DIVSTEP_INLINE void subtract_once(uint64_t z[K], const uint64_t a[K], const uint64_t p[K]) {
  uint64_t t[K];
  const uint64_t borrow = sub_k<K>(t, a, p);
  select_k<K>(z, value_barrier_u64(0 - borrow), a, t);
}

// The per-batch reductions of the signed (K + 1)-limb value V = e0·u + e1·v into K limbs.
//
// Montgomery division by 2^64: V + 2^61·p is positive (V lies within ±2^(64K+60)); with
// w = (lowest limb)·(-p^-1 mod 2^64), adding w·p clears the lowest limb, which is dropped; a result
// that still needs K + 1 limbs loses p once. The result is below 2^(64K) and congruent to V·2^-64.
template <int K>
TESSIL_DIVSTEP_INLINE void montgomery_divide(uint64_t z[K], const uint64_t v[K + 1],
                                             const uint64_t p[K], uint64_t w) {
  uint64_t t[K + 2];
  // t = V + 2^61·p (K + 1 limbs, positive).
  u128 acc = 0;
  for (int i = 0; i <= K; i++) {
    const uint64_t shifted = (i < K ? p[i] << 61 : 0) | (i > 0 ? p[i - 1] >> 3 : 0);
    acc += static_cast<u128>(v[i]) + shifted;
    t[i] = static_cast<uint64_t>(acc);
    acc >>= 64;
  }
  // t += q·p with q = t0·w mod 2^64; the lowest limb becomes 0.
  const uint64_t q = t[0] * w;
  acc = 0;
  for (int i = 0; i <= K; i++) {
    acc += static_cast<u128>(t[i]) + (i < K ? static_cast<u128>(q) * p[i] : 0);
    t[i] = static_cast<uint64_t>(acc);
    acc >>= 64;
  }
  t[K + 1] = static_cast<uint64_t>(acc);
  // Drop the lowest limb; subtract p once when the result has K + 1 limbs (its top limb is 0 or 1,
  // and the borrow of the subtraction clears it).
  uint64_t r[K], s[K];
  for (int i = 0; i < K; i++) r[i] = t[i + 1];
  const uint64_t over = value_barrier_u64(0 - ((t[K + 1] | t[K + 1] >> 1) & 1));
  sub_k<K>(s, r, p);
  select_k<K>(z, over, s, r);
}

// Fold at bit 521: for the 10-limb signed V, h = floor(V / 2^521), less 1 when V is negative;
// V - h·p_521 = (V mod 2^521) + [V < 0]·2^521 + h, which lies in [0, 2·p_521).
TESSIL_DIVSTEP_INLINE void fold_p521(uint64_t z[9], const uint64_t v[10]) {
  const uint64_t neg = sign_mask(v[9]);
  const uint64_t h = ((v[8] >> 9) | (v[9] << 55)) + neg;
  const uint64_t hs = sign_mask(h);
  uint64_t limbs[9];
  for (int i = 0; i < 8; i++) limbs[i] = v[i];
  limbs[8] = (v[8] & 0x1ff) | ((neg & 1) << 9);
  u128 acc = static_cast<u128>(limbs[0]) + h;
  z[0] = static_cast<uint64_t>(acc);
  acc >>= 64;
  for (int i = 1; i < 9; i++) {
    acc += static_cast<u128>(limbs[i]) + hs;
    z[i] = static_cast<uint64_t>(acc);
    acc >>= 64;
  }
}

// Fold at bit 255: for the 5-limb signed V, h = floor(V / 2^255), less 1 when V is negative (and
// more 1 for the final full reduction); 19·h, sign-extended, is added to the low four limbs and
// (h mod 2)·2^255 to the top one: V - h·p_25519 modulo 2^256.
TESSIL_DIVSTEP_INLINE void fold_p25519(uint64_t z[4], const uint64_t v[5], uint64_t extra) {
  const uint64_t neg = sign_mask(v[4]);
  const uint64_t h = ((v[3] >> 63) | (v[4] << 1)) + neg + extra;
  const i128 h19 = static_cast<i128>(static_cast<int64_t>(h)) * 19;
  const uint64_t lo = static_cast<uint64_t>(h19);
  const uint64_t hi = static_cast<uint64_t>(static_cast<u128>(h19) >> 64);
  const uint64_t hs = sign_mask(hi);
  u128 acc = static_cast<u128>(v[0]) + lo;
  z[0] = static_cast<uint64_t>(acc);
  acc = (acc >> 64) + v[1] + hi;
  z[1] = static_cast<uint64_t>(acc);
  acc = (acc >> 64) + v[2] + hs;
  z[2] = static_cast<uint64_t>(acc);
  acc = (acc >> 64) + v[3] + hs;
  z[3] = static_cast<uint64_t>(acc) + (h << 63);
}

enum class Reduction { kMontgomery, kFoldP521, kFoldP25519 };

// A member of the family: f, g limbs N, modulus limbs K, the batch count, the reduction of u and
// v, the modulus, w (Montgomery members) and the start value of v.
struct P256Inverse {
  static constexpr int N = 5, K = 4, kBatches = 10;
  static constexpr Reduction kReduction = Reduction::kMontgomery;
  static constexpr const uint64_t* p = p_256;
  static constexpr uint64_t w = montgomery_w_p256;
  static constexpr uint64_t start[4] = {0x000c000000140000, 0xffe8000000000000, 0xfffbffffffefffff,
                                        0x000bffffffebffff};  // 2^562 mod p_256
};
struct P384Inverse {
  static constexpr int N = 7, K = 6, kBatches = 15;
  static constexpr Reduction kReduction = Reduction::kMontgomery;
  static constexpr const uint64_t* p = p_384;
  static constexpr uint64_t w = montgomery_w_p384;
  static constexpr uint64_t start[6] = {0x0000000000000000, 0xfffff00000000800,
                                        0x00001000000007ff, 0xfffff00000000000,
                                        0x00001000000007ff, 0x0000000000000800};  // 2^843 mod p_384
};
struct P521Inverse {
  static constexpr int N = 9, K = 9, kBatches = 21;
  static constexpr Reduction kReduction = Reduction::kFoldP521;
  static constexpr const uint64_t* p = p_521;
  static constexpr uint64_t w = 0;
  static constexpr uint64_t start[9] = {0, 0, 0, 0, 0, 0x10, 0, 0, 0};  // 2^324 = 2^-1239 mod p_521
};
struct P25519Inverse {
  static constexpr int N = 4, K = 4, kBatches = 10;
  static constexpr Reduction kReduction = Reduction::kFoldP25519;
  static constexpr const uint64_t* p = p_25519;
  static constexpr uint64_t w = 0;
  static constexpr uint64_t start[4] = {0xa0f99e2375022099, 0xa8c68f3f1d132595, 0x6c6c893805ac5242,
                                        0x276508b241770615};  // 2^-590 mod p_25519
};

// g's start value: the input brought into [0, p).
template <class M>
TESSIL_DIVSTEP_INLINE void reduce_input(uint64_t g[M::K], const uint64_t x[M::K]) {
  constexpr int K = M::K;
  if constexpr (M::kReduction == Reduction::kMontgomery) {
    // Any K-limb value is below 2·p: x - p unless that borrows.
    subtract_once<K>(g, x, M::p);
  } else if constexpr (M::kReduction == Reduction::kFoldP521) {
    // l + h + 1 for l the low 521 bits and h the bits above; when that reaches 2^521 the result
    // is it less 2^521, otherwise l + h.
    const uint64_t h = x[8] >> 9;
    uint64_t s[9];
    u128 acc = static_cast<u128>(x[0]) + h + 1;
    s[0] = static_cast<uint64_t>(acc);
    acc >>= 64;
    for (int i = 1; i < 9; i++) {
      acc += i < 8 ? x[i] : (x[8] & 0x1ff);
      s[i] = static_cast<uint64_t>(acc);
      acc >>= 64;
    }
    const uint64_t reached = value_barrier_u64(0 - (s[8] >> 9));
    // l + h is s - 1; s less 2^521 is s with bit 521 cleared.
    uint64_t lh[9];
    uint64_t borrow = 1;
    for (int i = 0; i < 9; i++) {
      const u128 t = static_cast<u128>(s[i]) - borrow;
      lh[i] = static_cast<uint64_t>(t);
      borrow = static_cast<uint64_t>(t >> 127);
    }
    s[8] &= 0x1ff;
    select_k<9>(g, reached, s, lh);
  } else {
    // With b the top bit: set bit 255 and add 19·(1 + b); without a carry out of 256 bits take 19
    // off again; clear bit 255.
    const uint64_t b = x[3] >> 63;
    u128 acc = static_cast<u128>(x[0]) + 19 * (1 + b);
    uint64_t t0 = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + x[1];
    uint64_t t1 = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + x[2];
    uint64_t t2 = static_cast<uint64_t>(acc);
    acc = (acc >> 64) + (x[3] | 0x8000000000000000);
    uint64_t t3 = static_cast<uint64_t>(acc);
    const uint64_t low = value_barrier_u64(0 - (1 ^ static_cast<uint64_t>(acc >> 64))) & 19;
    u128 t = static_cast<u128>(t0) - low;
    g[0] = static_cast<uint64_t>(t);
    t = static_cast<u128>(t1) - static_cast<uint64_t>(t >> 127);
    g[1] = static_cast<uint64_t>(t);
    t = static_cast<u128>(t2) - static_cast<uint64_t>(t >> 127);
    g[2] = static_cast<uint64_t>(t);
    g[3] = (t3 - static_cast<uint64_t>(t >> 127)) & 0x7fffffffffffffff;
  }
}

// (u, v) = (e00·u + e01·v, e10·u + e11·v), each reduced as the member says.
template <class M>
TESSIL_DIVSTEP_INLINE void reduce_combination(uint64_t z[M::K], const uint64_t t[M::K + 1],
                                              uint64_t final_extra) {
  if constexpr (M::kReduction == Reduction::kMontgomery) {
    montgomery_divide<M::K>(z, t, M::p, M::w);
  } else if constexpr (M::kReduction == Reduction::kFoldP521) {
    fold_p521(z, t);
  } else {
    fold_p25519(z, t, final_extra);
  }
  (void)final_extra;
}

template <class M>
TESSIL_DIVSTEP_INLINE void apply_uv(uint64_t u[M::K], uint64_t v[M::K], const Matrix& e) {
  constexpr int K = M::K;
  uint64_t nu[K + 1], nv[K + 1];
  combine<K>(nu, e.e00, u, 0, e.e01, v, 0);
  combine<K>(nv, e.e10, u, 0, e.e11, v, 0);
  reduce_combination<M>(u, nu, 0);
  reduce_combination<M>(v, nv, 0);
}

// Called once at the end with f, g and the last batch matrix (which is applied only to u). The
// tests pass a hook that checks that this matrix takes g to 0; the library passes none.
struct NoHook {
  template <int N>
  static void last_batch(const uint64_t*, const uint64_t*, const Matrix&) {}
};

// z = the member's inverse of x (any K-limb value; 0 mod p gives 0). x is read completely before
// z is written, so z may be x.
template <class M, class Hook = NoHook>
TESSIL_DIVSTEP_INLINE void invert(uint64_t z[M::K], const uint64_t x[M::K]) {
  constexpr int N = M::N, K = M::K;
  uint64_t f[N] = {}, g[N] = {}, u[K] = {}, v[K];
  for (int i = 0; i < K; i++) f[i] = M::p[i];
  reduce_input<M>(g, x);
  for (int i = 0; i < K; i++) v[i] = M::start[i];
  int64_t d = 1;
  Matrix e = batch_matrix(f[0], g[0], d);
  for (int batch = M::kBatches - 1; batch != 0; batch--) {
    apply_fg<N>(f, g, e);
    apply_uv<M>(u, v, e);
    e = batch_matrix(f[0], g[0], d);
  }
  Hook::template last_batch<N>(f, g, e);
  // The sign of the new f (±2^59 in its low word) decides the sign of the result.
  const uint64_t s = sign_mask(static_cast<uint64_t>(e.e00) * f[0] + static_cast<uint64_t>(e.e01) * g[0]);
  const int64_t e0 = static_cast<int64_t>((static_cast<uint64_t>(e.e00) ^ s) - s);
  const int64_t e1 = static_cast<int64_t>((static_cast<uint64_t>(e.e01) ^ s) - s);
  uint64_t t[K + 1], r[K];
  combine<K>(t, e0, u, 0, e1, v, 0);
  if constexpr (M::kReduction == Reduction::kFoldP25519) {
    // As the fold with h one larger: V - h·p in [-p, p); a negative one (top bit set) loses 19 and
    // then bit 255, which adds p back.
    reduce_combination<M>(r, t, 1);
    const uint64_t low = sign_mask(r[3]) & 19;
    u128 acc = static_cast<u128>(r[0]) - low;
    z[0] = static_cast<uint64_t>(acc);
    acc = static_cast<u128>(r[1]) - static_cast<uint64_t>(acc >> 127);
    z[1] = static_cast<uint64_t>(acc);
    acc = static_cast<u128>(r[2]) - static_cast<uint64_t>(acc >> 127);
    z[2] = static_cast<uint64_t>(acc);
    z[3] = (r[3] - static_cast<uint64_t>(acc >> 127)) & 0x7fffffffffffffff;
  } else {
    reduce_combination<M>(r, t, 0);
    subtract_once<K>(z, r, M::p);
  }
}

// The inverse modulo p_25519 that the Curve25519 and Edwards25519 routines carry in line.
TESSIL_DIVSTEP_INLINE void inv_p25519(uint64_t z[4], const uint64_t x[4]) {
  invert<P25519Inverse>(z, x);
}

#undef TESSIL_DIVSTEP_INLINE

}  // namespace divstep
}  // namespace
TESSIL_END_NAMESPACE
