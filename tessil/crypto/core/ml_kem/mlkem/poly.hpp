#pragma once
// ML-KEM polynomials modulo 3329: the types, the scalar reductions and constant-time helpers,
// and the per-polynomial arithmetic (transforms, reductions, Montgomery form, the
// multiplication cache).
//
// A coefficient is a signed 16-bit value standing for its residue mod 3329. Every product and
// sum is formed in 32-bit arithmetic and narrowed explicitly, so no signed operation can
// overflow. Nothing here branches on or indexes memory by a coefficient; masks pass through
// value barriers so that the compiler cannot turn them back into branches.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr int MLKEM_N = 256;
inline constexpr int MLKEM_Q = 3329;
// 3329^-1 mod 2^16 (62209), used as the unsigned multiplier of the Montgomery reduction.
inline constexpr uint32_t MLKEM_QINV = 62209;
// round(2^26 / 3329).
inline constexpr int32_t MLKEM_BARRETT_MULTIPLIER = 20159;
// 2^32 mod 3329: the factor that takes a value into Montgomery form.
inline constexpr int16_t MLKEM_MONT_SQUARED = 1353;
// 2^25 mod 3329: 1/128 of the inverse transform times the Montgomery radix 2^16.
inline constexpr int16_t MLKEM_INVNTT_SCALE = 1441;
// (3329 + 1) / 2, the coefficient of a message bit 1.
inline constexpr int16_t MLKEM_HALF_Q = 1665;
inline constexpr size_t MLKEM_POLYBYTES = 384;

struct alignas(32) mlk_poly {
  int16_t coeffs[MLKEM_N];
};

// One value per coefficient pair of an NTT-domain polynomial: a[2j+1] times that pair's gamma.
struct alignas(32) mlk_poly_mulcache {
  int16_t coeffs[MLKEM_N / 2];
};

// 17^BitRev7(i) * 2^16 mod 3329 in [-1664, 1664]; entry 0 is never read.
extern const int16_t mlk_zetas[128];

// ---- value barriers and masks ----

inline uint32_t mlk_value_barrier_u32(uint32_t b) {
  __asm__ volatile("" : "+r"(b));
  return b;
}
inline int32_t mlk_value_barrier_i32(int32_t b) {
  __asm__ volatile("" : "+r"(b));
  return b;
}
inline uint8_t mlk_value_barrier_u8(uint8_t b) {
  __asm__ volatile("" : "+r"(b));
  return b;
}

// 0xFFFF when x < 0, else 0.
inline uint16_t mlk_ct_cmask_neg_i16(int16_t x) {
  int32_t tmp = mlk_value_barrier_i32(static_cast<int32_t>(x));
  return static_cast<uint16_t>(static_cast<uint32_t>(tmp) >> 16);
}
// 0xFFFF when x != 0, else 0.
inline uint16_t mlk_ct_cmask_nonzero_u16(uint16_t x) {
  uint32_t tmp = mlk_value_barrier_u32(0u - static_cast<uint32_t>(x));
  return static_cast<uint16_t>(tmp >> 16);
}
// 0xFF when x != 0, else 0.
inline uint8_t mlk_ct_cmask_nonzero_u8(uint8_t x) {
  uint32_t tmp = mlk_value_barrier_u32(0u - static_cast<uint32_t>(x));
  return static_cast<uint8_t>(tmp >> 24);
}
// a when cond != 0, else b.
inline int16_t mlk_ct_sel_int16(int16_t a, int16_t b, uint16_t cond) {
  const uint16_t au = static_cast<uint16_t>(a), bu = static_cast<uint16_t>(b);
  const uint16_t res = static_cast<uint16_t>(bu ^ (mlk_ct_cmask_nonzero_u16(cond) & (au ^ bu)));
  return static_cast<int16_t>(res);
}
// a when cond != 0, else b.
inline uint8_t mlk_ct_sel_uint8(uint8_t a, uint8_t b, uint8_t cond) {
  return static_cast<uint8_t>(b ^ (mlk_ct_cmask_nonzero_u8(cond) & (a ^ b)));
}
// c + 3329 when c < 0, else c (for |c| < 3329).
inline int16_t mlk_scalar_signed_to_unsigned_q(int16_t c) {
  const int16_t plus_q = static_cast<int16_t>(static_cast<int32_t>(c) + MLKEM_Q);
  return mlk_ct_sel_int16(plus_q, c, mlk_ct_cmask_neg_i16(c));
}

// ---- scalar reductions ----

// a * 2^-16 mod 3329 for |a| < 2^31 - 2^15 * 3329; below 3329 in magnitude when
// |a| < 2^15 * 3329.
inline int16_t mlk_montgomery_reduce(int32_t a) {
  // t = a * 3329^-1 mod 2^16, read as a signed 16-bit value.
  const uint16_t u = static_cast<uint16_t>(static_cast<uint32_t>(a) * MLKEM_QINV);
  const int16_t t = static_cast<int16_t>(u);
  // a - t * 3329 is an exact multiple of 2^16 and stays inside 32 bits by the input bound.
  const int32_t r = a - static_cast<int32_t>(t) * MLKEM_Q;
  return static_cast<int16_t>(r >> 16);
}

// a * b * 2^-16 mod 3329.
inline int16_t mlk_fqmul(int16_t a, int16_t b) {
  return mlk_montgomery_reduce(static_cast<int32_t>(a) * static_cast<int32_t>(b));
}

// The representative of a in [-1664, 1664].
inline int16_t mlk_barrett_reduce(int16_t a) {
  const int32_t t = (MLKEM_BARRETT_MULTIPLIER * static_cast<int32_t>(a) + (1 << 25)) >> 26;
  return static_cast<int16_t>(static_cast<int32_t>(a) - t * MLKEM_Q);
}

// ---- per polynomial (each chooses its back end through the dispatch hooks) ----

// Forward transform in place: |c| < 3329 in, |c| < 8 * 3329 out, no reduction between layers.
void mlkem_poly_ntt(mlk_poly* p);
// Inverse transform in place, times 2^16: any 16-bit value in, |c| < 8 * 3329 out.
void mlkem_poly_invntt_tomont(mlk_poly* p);
// Every coefficient to 0 .. 3328.
void mlkem_poly_reduce(mlk_poly* r);
// Every coefficient c to c * 2^16 mod 3329, at most 2321 in magnitude.
void mlkem_poly_tomont(mlk_poly* r);
// r <- r + b and r <- r - b, coefficient-wise in 16 bits, no reduction.
void mlkem_poly_add(mlk_poly* r, const mlk_poly* b);
void mlkem_poly_sub(mlk_poly* r, const mlk_poly* b);
// The multiplication cache of the NTT-domain a; every value below 3329 in magnitude.
void mlkem_poly_mulcache_compute(mlk_poly_mulcache* x, const mlk_poly* a);

// The portable forms, which the operations above run whenever the hook declines.
void mlk_poly_ntt_c(int16_t r[MLKEM_N]);
void mlk_poly_invntt_tomont_c(int16_t r[MLKEM_N]);
void mlk_poly_reduce_c(int16_t r[MLKEM_N]);
void mlk_poly_tomont_c(int16_t r[MLKEM_N]);
void mlk_poly_mulcache_compute_c(int16_t x[MLKEM_N / 2], const int16_t a[MLKEM_N]);
// r = sum over m < k of a_m o b_m, times 2^-16: one 32-bit sum per output coefficient and one
// reduction after it. a: 0 <= c < 4096; b: any 16-bit value; b_cache: |c| < 3329.
void mlk_polyvec_basemul_acc_montgomery_cached_c(mlk_poly* r, const mlk_poly* a,
                                                 const mlk_poly* b,
                                                 const mlk_poly_mulcache* b_cache, unsigned k);

TESSIL_END_NAMESPACE
