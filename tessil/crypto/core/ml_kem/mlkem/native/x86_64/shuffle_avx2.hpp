#pragma once
// The pieces the back end's routines share: Montgomery products with precomputed companions,
// and the exchanges of 128-, 64-, 32- and 16-bit units between two vectors, which build the
// order network of the transforms and the converters. Each exchange is its own inverse.

#include <immintrin.h>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

#define MLK_AVX2 __attribute__((target("avx2"), always_inline)) inline

// x * z * 2^-16 with z' = z * 3329^-1 mod 2^16: |result| < 3329 when |x * z| < 2^15 * 3329.
MLK_AVX2 __m256i mlk_avx2_fqmul(__m256i x, __m256i z, __m256i z_companion, __m256i q) {
  return _mm256_sub_epi16(_mm256_mulhi_epi16(x, z),
                          _mm256_mulhi_epi16(_mm256_mullo_epi16(x, z_companion), q));
}

// (x, y) -> ([x.lo, y.lo], [x.hi, y.hi]) in 128-bit halves.
MLK_AVX2 void mlk_avx2_exchange128(__m256i& x, __m256i& y) {
  const __m256i t = _mm256_permute2x128_si256(x, y, 0x20);
  y = _mm256_permute2x128_si256(x, y, 0x31);
  x = t;
}
// Per 128-bit lane: (x, y) -> ([x.q0, y.q0], [x.q1, y.q1]).
MLK_AVX2 void mlk_avx2_exchange64(__m256i& x, __m256i& y) {
  const __m256i t = _mm256_unpacklo_epi64(x, y);
  y = _mm256_unpackhi_epi64(x, y);
  x = t;
}
// (x, y) -> ([x.d0, y.d0, x.d2, y.d2, ...], [x.d1, y.d1, x.d3, y.d3, ...]).
MLK_AVX2 void mlk_avx2_exchange32(__m256i& x, __m256i& y) {
  const __m256i t = _mm256_blend_epi32(x, _mm256_slli_epi64(y, 32), 0xAA);
  y = _mm256_blend_epi32(_mm256_srli_epi64(x, 32), y, 0xAA);
  x = t;
}
// The same with 16-bit units.
MLK_AVX2 void mlk_avx2_exchange16(__m256i& x, __m256i& y) {
  const __m256i t = _mm256_blend_epi16(x, _mm256_slli_epi32(y, 16), 0xAA);
  y = _mm256_blend_epi16(_mm256_srli_epi32(x, 16), y, 0xAA);
  x = t;
}

// One half (128 coefficients) held as eight vectors. Loaded in standard order, v[i] holds
// coefficients 16i .. 16i + 15; in the back end's order, row r is v[kRowOf[r]] after the
// network below.
inline constexpr int kMlkAvx2RowOf[8] = {0, 4, 1, 5, 2, 6, 3, 7};

MLK_AVX2 void mlk_avx2_exchange_stage128(__m256i v[8]) {
  for (int i = 0; i < 4; ++i) mlk_avx2_exchange128(v[i], v[i + 4]);
}
MLK_AVX2 void mlk_avx2_exchange_stage64(__m256i v[8]) {
  mlk_avx2_exchange64(v[0], v[2]);
  mlk_avx2_exchange64(v[1], v[3]);
  mlk_avx2_exchange64(v[4], v[6]);
  mlk_avx2_exchange64(v[5], v[7]);
}
MLK_AVX2 void mlk_avx2_exchange_stage32(__m256i v[8]) {
  for (int i = 0; i < 8; i += 2) mlk_avx2_exchange32(v[i], v[i + 1]);
}
MLK_AVX2 void mlk_avx2_exchange_stage16(__m256i v[8]) {
  for (int i = 0; i < 4; ++i) mlk_avx2_exchange16(v[i], v[i + 4]);
}

// Standard order (v[i] = coefficients 16i..) to the back end's (row r in v[kMlkAvx2RowOf[r]]).
MLK_AVX2 void mlk_avx2_to_custom(__m256i v[8]) {
  mlk_avx2_exchange_stage128(v);
  mlk_avx2_exchange_stage64(v);
  mlk_avx2_exchange_stage32(v);
  mlk_avx2_exchange_stage16(v);
}
// And back.
MLK_AVX2 void mlk_avx2_to_standard(__m256i v[8]) {
  mlk_avx2_exchange_stage16(v);
  mlk_avx2_exchange_stage32(v);
  mlk_avx2_exchange_stage64(v);
  mlk_avx2_exchange_stage128(v);
}

// Loads and stores of one half's rows (back end's order) into and from the network's vectors.
MLK_AVX2 void mlk_avx2_load_rows(__m256i v[8], const int16_t* half) {
  for (int r = 0; r < 8; ++r) {
    v[kMlkAvx2RowOf[r]] = _mm256_load_si256(reinterpret_cast<const __m256i*>(half + 16 * r));
  }
}
MLK_AVX2 void mlk_avx2_store_rows(int16_t* half, const __m256i v[8]) {
  for (int r = 0; r < 8; ++r) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(half + 16 * r), v[kMlkAvx2RowOf[r]]);
  }
}

MLK_AVX2 __m256i mlk_avx2_qvec(const int16_t* qdata, unsigned offset) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(qdata + offset));
}

TESSIL_END_NAMESPACE
