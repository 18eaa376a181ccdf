// The P-256 kernels, base forms (the ordinary 64-bit multiply), the 128-bit table selections
// and the public entries, which take the MULX/ADX forms of p256_x86_64_adx.cpp when the
// processor has BMI2 and ADX, and the AVX2 selections of p256_select_avx2.cpp when it has AVX2.
#include <emmintrin.h>

#define TESSIL_P256K_ATTR
#define TESSIL_P256K_STEPS p256_alt
#include "tessil/asm/x86_64/p256_kernels_impl.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/ec/p256_kernels.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p256/p256_steps.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

using p256k::u128;
using p256k::ull;

TESSIL_P256K_INLINE uint64_t lo(u128 v) { return static_cast<uint64_t>(v); }
TESSIL_P256K_INLINE uint64_t hi(u128 v) { return static_cast<uint64_t>(v >> 64); }

// One reduction step modulo n on t[0..5] (t[5] the carry word): the digit m = t[0]·(-n^-1)
// makes t + m·n divisible by 2^64; the quotient is left in t[0..4].
TESSIL_P256K_INLINE void ord_reduce_step(uint64_t t[6]) {
  const uint64_t m = t[0] * p256k::kNN0;
  u128 s = static_cast<u128>(m) * p256k::kN[0] + t[0];
  s = static_cast<u128>(m) * p256k::kN[1] + t[1] + hi(s);
  t[0] = lo(s);
  s = static_cast<u128>(m) * p256k::kN[2] + t[2] + hi(s);
  t[1] = lo(s);
  s = static_cast<u128>(m) * p256k::kN[3] + t[3] + hi(s);
  t[2] = lo(s);
  s = static_cast<u128>(t[4]) + hi(s);
  t[3] = lo(s);
  t[4] = t[5] + hi(s);
  t[5] = 0;
}

// res = a·b·2^-256 mod n: four word-serial passes (a row a·b[i], one reduction step), then the
// final conditional subtraction.
TESSIL_P256K_INLINE void ord_mul(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  const uint64_t x[4] = {a[0], a[1], a[2], a[3]};
  const uint64_t y[4] = {b[0], b[1], b[2], b[3]};
  uint64_t t[6] = {0, 0, 0, 0, 0, 0};
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++) {
    p256_alt::mul_row(t, x, y[i]);
    ord_reduce_step(t);
  }
  p256k::final_sub(res, t, t[4], p256k::kN);
}

// res = a^2·2^-256 mod n: the six cross products once, doubled, plus the four squares; four
// reduction steps on the low half, each leaving its carry word in the slot it frees; the high
// half added; the final conditional subtraction.
TESSIL_P256K_INLINE void ord_sqr(uint64_t res[4], const uint64_t a[4]) {
  const uint64_t x0 = a[0], x1 = a[1], x2 = a[2], x3 = a[3];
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
  const uint64_t c7 = c6 >> 63;
  c6 = (c6 << 1) | (c5 >> 63);
  c5 = (c5 << 1) | (c4 >> 63);
  c4 = (c4 << 1) | (c3 >> 63);
  c3 = (c3 << 1) | (c2 >> 63);
  c2 = (c2 << 1) | (c1 >> 63);
  c1 = c1 << 1;
  const u128 q0 = static_cast<u128>(x0) * x0, q1 = static_cast<u128>(x1) * x1;
  const u128 q2 = static_cast<u128>(x2) * x2, q3 = static_cast<u128>(x3) * x3;
  uint64_t t[6] = {lo(q0), 0, 0, 0, 0, 0};
  s = static_cast<u128>(c1) + hi(q0);
  t[1] = lo(s);
  s = static_cast<u128>(c2) + lo(q1) + hi(s);
  t[2] = lo(s);
  s = static_cast<u128>(c3) + hi(q1) + hi(s);
  t[3] = lo(s);
  s = static_cast<u128>(c4) + lo(q2) + hi(s);
  const uint64_t h0 = lo(s);
  s = static_cast<u128>(c5) + hi(q2) + hi(s);
  const uint64_t h1 = lo(s);
  s = static_cast<u128>(c6) + lo(q3) + hi(s);
  const uint64_t h2 = lo(s);
  const uint64_t h3 = c7 + hi(q3) + hi(s);
  // The low half reduced: below n + 1, so four words and no carry word.
  ord_reduce_step(t);
  ord_reduce_step(t);
  ord_reduce_step(t);
  ord_reduce_step(t);
  ull r0, r1, r2, r3;
  unsigned char c = _addcarry_u64(0, t[0], h0, &r0);
  c = _addcarry_u64(c, t[1], h1, &r1);
  c = _addcarry_u64(c, t[2], h2, &r2);
  c = _addcarry_u64(c, t[3], h3, &r3);
  const uint64_t r[4] = {r0, r1, r2, r3};
  p256k::final_sub(res, r, c, p256k::kN);
}

}  // namespace

TESSIL_END_NAMESPACE
#include "tessil/asm/x86_64/p256_point_impl.hpp"
TESSIL_BEGIN_NAMESPACE

void __ecp_nistz256_mul_montq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  p256k::fe_mul(res, a, b);
}
void __ecp_nistz256_sqr_montq(uint64_t res[4], const uint64_t a[4]) { p256k::fe_sqr(res, a); }
void ecp_nistz256_ord_mul_montq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  ord_mul(res, a, b);
}
void ecp_nistz256_ord_sqr_montq(uint64_t res[4], const uint64_t a[4], uint64_t rep) {
  TESSIL_CHECK(rep != 0);
  uint64_t t[4] = {a[0], a[1], a[2], a[3]};
  for (uint64_t i = 0; i < rep; i++) ord_sqr(t, t);
  for (int i = 0; i < 4; i++) res[i] = t[i];
}

void __ecp_nistz256_add_toq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  p256k::add_mod(res, a, b);
}
void __ecp_nistz256_sub_fromq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  p256k::sub_mod(res, a, b);
}
void __ecp_nistz256_subq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  p256k::sub_mod(res, b, a);
}
void __ecp_nistz256_mul_by_2q(uint64_t res[4], const uint64_t a[4]) { p256k::add_mod(res, a, a); }

void ecp_nistz256_neg(uint64_t res[4], const uint64_t a[4]) {
  const uint64_t zero[4] = {0, 0, 0, 0};
  // 0 - a, then p added when it borrowed (a non-zero): 0 stays 0.
  p256k::sub_mod(res, zero, a);
}

void ecp_nistz256_point_doubleq(P256_POINT* r, const P256_POINT* a) { p256k::point_double(r, a); }
void ecp_nistz256_point_addq(P256_POINT* r, const P256_POINT* a, const P256_POINT* b) {
  p256k::point_add(r, a, b);
}
void ecp_nistz256_point_add_affineq(P256_POINT* r, const P256_POINT* a,
                                    const P256_POINT_AFFINE* b) {
  p256k::point_add_affine(r, a, b);
}

// The 128-bit selections: the index in every 32-bit lane, a lane counter from 1 stepped by one
// entry per pass; each entry is loaded whole, masked by counter == index and ORed in.
void ecp_nistz256_select_w5_128(P256_POINT* val, const P256_POINT in_t[16], int index) {
  const __m128i idx = _mm_set1_epi32(index);
  const __m128i one = _mm_set1_epi32(1);
  __m128i counter = one;
  __m128i acc[6];
  for (auto& a : acc) a = _mm_setzero_si128();
  const auto* p = reinterpret_cast<const __m128i*>(in_t);
  for (int i = 0; i < 16; i++, p += 6) {
    const __m128i mask = _mm_cmpeq_epi32(counter, idx);
    counter = _mm_add_epi32(counter, one);
    _Pragma("GCC unroll 6") for (int j = 0; j < 6; j++) {
      acc[j] = _mm_or_si128(acc[j], _mm_and_si128(_mm_load_si128(p + j), mask));
    }
  }
  auto* out = reinterpret_cast<__m128i*>(val);
  _Pragma("GCC unroll 6") for (int j = 0; j < 6; j++) _mm_storeu_si128(out + j, acc[j]);
}

void ecp_nistz256_select_w7_128(P256_POINT_AFFINE* val, const P256_POINT_AFFINE in_t[64],
                                int index) {
  const __m128i idx = _mm_set1_epi32(index);
  const __m128i one = _mm_set1_epi32(1);
  __m128i counter = one;
  __m128i acc[4];
  for (auto& a : acc) a = _mm_setzero_si128();
  const auto* p = reinterpret_cast<const __m128i*>(in_t);
  for (int i = 0; i < 64; i++, p += 4) {
    // Eight entries ahead; a prefetch past the table's end is harmless.
    _mm_prefetch(reinterpret_cast<const char*>(p + 32), _MM_HINT_T0);
    const __m128i mask = _mm_cmpeq_epi32(counter, idx);
    counter = _mm_add_epi32(counter, one);
    _Pragma("GCC unroll 4") for (int j = 0; j < 4; j++) {
      acc[j] = _mm_or_si128(acc[j], _mm_and_si128(_mm_load_si128(p + j), mask));
    }
  }
  auto* out = reinterpret_cast<__m128i*>(val);
  _Pragma("GCC unroll 4") for (int j = 0; j < 4; j++) _mm_storeu_si128(out + j, acc[j]);
}

bool ecp_nistz256_uses_x() { return CRYPTO_is_BMI2_capable() && CRYPTO_is_ADX_capable(); }

namespace {
bool use_x() { return ecp_nistz256_uses_x(); }
}  // namespace

void ecp_nistz256_point_double(P256_POINT* r, const P256_POINT* a) {
  if (use_x()) {
    ecp_nistz256_point_doublex(r, a);
  } else {
    ecp_nistz256_point_doubleq(r, a);
  }
}
void ecp_nistz256_point_add(P256_POINT* r, const P256_POINT* a, const P256_POINT* b) {
  if (use_x()) {
    ecp_nistz256_point_addx(r, a, b);
  } else {
    ecp_nistz256_point_addq(r, a, b);
  }
}
void ecp_nistz256_point_add_affine(P256_POINT* r, const P256_POINT* a,
                                   const P256_POINT_AFFINE* b) {
  if (use_x()) {
    ecp_nistz256_point_add_affinex(r, a, b);
  } else {
    ecp_nistz256_point_add_affineq(r, a, b);
  }
}
void ecp_nistz256_select_w5(P256_POINT* val, const P256_POINT in_t[16], int index) {
  if (CRYPTO_is_AVX2_capable()) {
    ecp_nistz256_avx2_select_w5(val, in_t, index);
  } else {
    ecp_nistz256_select_w5_128(val, in_t, index);
  }
}
void ecp_nistz256_select_w7(P256_POINT_AFFINE* val, const P256_POINT_AFFINE in_t[64], int index) {
  if (CRYPTO_is_AVX2_capable()) {
    ecp_nistz256_avx2_select_w7(val, in_t, index);
  } else {
    ecp_nistz256_select_w7_128(val, in_t, index);
  }
}

void ecp_nistz256_mul_mont(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  if (use_x()) {
    __ecp_nistz256_mul_montx(res, a, b);
  } else {
    __ecp_nistz256_mul_montq(res, a, b);
  }
}
void ecp_nistz256_sqr_mont(uint64_t res[4], const uint64_t a[4]) {
  if (use_x()) {
    __ecp_nistz256_sqr_montx(res, a);
  } else {
    __ecp_nistz256_sqr_montq(res, a);
  }
}
void ecp_nistz256_ord_mul_mont(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  if (use_x()) {
    ecp_nistz256_ord_mul_montx(res, a, b);
  } else {
    ecp_nistz256_ord_mul_montq(res, a, b);
  }
}
void ecp_nistz256_ord_sqr_mont(uint64_t res[4], const uint64_t a[4], uint64_t rep) {
  if (use_x()) {
    ecp_nistz256_ord_sqr_montx(res, a, rep);
  } else {
    ecp_nistz256_ord_sqr_montq(res, a, rep);
  }
}

TESSIL_END_NAMESPACE
