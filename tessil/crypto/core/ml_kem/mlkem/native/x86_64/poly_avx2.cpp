// Per-polynomial ML-KEM operations on AVX2: reduction, Montgomery form, the multiplication
// cache and the base multiplication in the back end's order, and the 12-bit converters.

#include <immintrin.h>

#include "tessil/crypto/core/ml_kem/mlkem/native/x86_64/avx2.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/native/x86_64/shuffle_avx2.hpp"
// After the namespace macros.
#include "tessil/asm/x86_64/clear_vectors.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

MLK_AVX2 __m256i load(const int16_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
MLK_AVX2 void store(int16_t* p, __m256i x) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), x); }

// x * y * 2^-16 with the companion formed from x.
MLK_AVX2 __m256i montmul(__m256i x, __m256i y, __m256i qinv, __m256i q) {
  const __m256i t = _mm256_mullo_epi16(_mm256_mullo_epi16(x, qinv), y);
  return _mm256_sub_epi16(_mm256_mulhi_epi16(x, y), _mm256_mulhi_epi16(t, q));
}

template <int K>
MLK_AVX2 void basemul_acc(int16_t* r, const int16_t* a, const int16_t* b, const int16_t* b_cache,
                          const int16_t* qdata) {
  const __m256i q = mlk_avx2_qvec(qdata, MLK_AVX2_Q);
  const __m256i qinv = mlk_avx2_qvec(qdata, MLK_AVX2_QINV);
  // Block beta: rows 2 rho and 2 rho + 1 of half beta / 4, rho = beta % 4; its cache entries
  // 16 beta ... The pairs of odd rho carry a negated cache, so their term is subtracted.
  for (int beta = 0; beta < 8; ++beta) {
    const int offset = 128 * (beta / 4) + 32 * (beta % 4);
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int m = 0; m < K; ++m) {
      const __m256i a0 = load(a + 256 * m + offset), a1 = load(a + 256 * m + offset + 16);
      const __m256i b0 = load(b + 256 * m + offset), b1 = load(b + 256 * m + offset + 16);
      const __m256i w = load(b_cache + 128 * m + 16 * beta);
      const __m256i a1w = montmul(a1, w, qinv, q);
      const __m256i e = montmul(a0, b0, qinv, q);
      even = _mm256_add_epi16(even, (beta % 2) == 0 ? _mm256_add_epi16(e, a1w)
                                                    : _mm256_sub_epi16(e, a1w));
      odd = _mm256_add_epi16(odd, _mm256_add_epi16(montmul(a0, b1, qinv, q),
                                                   montmul(a1, b0, qinv, q)));
    }
    store(r + offset, even);
    store(r + offset + 16, odd);
  }
}

// Sixteen 12-bit fields of 24 bytes in standard order: word 2u from bytes 3u, 3u + 1 and word
// 2u + 1 from bytes 3u + 1, 3u + 2 (shifted down by 4), each masked to 12 bits. Reads exactly
// the 24 bytes.
MLK_AVX2 __m256i decode16(const uint8_t* p, __m256i mask12) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));      // bytes 0..15
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));  // bytes 8..23
  const __m256i bytes = _mm256_set_m128i(hi, lo);
  const __m256i control = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11,  //
                                           4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15);
  const __m256i words = _mm256_shuffle_epi8(bytes, control);
  return _mm256_and_si256(_mm256_blend_epi16(words, _mm256_srli_epi16(words, 4), 0xAA), mask12);
}

// The inverse: 16 fields below 4096 into 24 bytes.
MLK_AVX2 void encode16(uint8_t* p, __m256i x) {
  // Each 32-bit unit c0 + 4096 c1 (24 bits), then its three low bytes packed per lane.
  const __m256i pairs = _mm256_madd_epi16(x, _mm256_set1_epi32(0x10000001));
  const __m256i control = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(pairs, control);
  const __m128i lo = _mm256_castsi256_si128(packed), hi = _mm256_extracti128_si256(packed, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), lo);
  _mm_storeu_si32(p + 8, _mm_srli_si128(lo, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12), hi);
  _mm_storeu_si32(p + 20, _mm_srli_si128(hi, 8));
}

}  // namespace

__attribute__((target("avx2"))) void mlkem_reduce_avx2(int16_t* r, const int16_t* qdata) {
  const __m256i q = mlk_avx2_qvec(qdata, MLK_AVX2_Q);
  const __m256i v = mlk_avx2_qvec(qdata, MLK_AVX2_V);
  for (int i = 0; i < 256; i += 16) {
    __m256i x = load(r + i);
    const __m256i t = _mm256_srai_epi16(_mm256_mulhi_epi16(x, v), 10);
    x = _mm256_sub_epi16(_mm256_sub_epi16(x, _mm256_mullo_epi16(t, q)), q);
    x = _mm256_add_epi16(x, _mm256_and_si256(q, _mm256_srai_epi16(x, 15)));
    store(r + i, x);
  }
  tessil_clear_ymm();
}

__attribute__((target("avx2"))) void mlkem_tomont_avx2(int16_t* r, const int16_t* qdata) {
  const __m256i q = mlk_avx2_qvec(qdata, MLK_AVX2_Q);
  const __m256i z = mlk_avx2_qvec(qdata, MLK_AVX2_MONT);
  const __m256i zc = mlk_avx2_qvec(qdata, MLK_AVX2_MONT_COMPANION);
  for (int i = 0; i < 256; i += 16) store(r + i, mlk_avx2_fqmul(load(r + i), z, zc, q));
  tessil_clear_ymm();
}

__attribute__((target("avx2"))) void mlkem_poly_mulcache_compute_avx2(int16_t* cache,
                                                                      const int16_t* b,
                                                                      const int16_t* qdata) {
  const __m256i q = mlk_avx2_qvec(qdata, MLK_AVX2_Q);
  for (int j = 0; j < 4; ++j) {
    const __m256i z = mlk_avx2_qvec(qdata, MLK_AVX2_MULCACHE_ZETAS + 16 * j);
    const __m256i zc = mlk_avx2_qvec(qdata, MLK_AVX2_MULCACHE_COMPANIONS + 16 * j);
    // Rows 1 + 4 (j % 2) and 3 + 4 (j % 2) of half j / 2: the odd members of the pairs.
    const int16_t* row = b + 128 * (j / 2) + 16 * (1 + 4 * (j % 2));
    store(cache + 32 * j, mlk_avx2_fqmul(load(row), z, zc, q));
    store(cache + 32 * j + 16, mlk_avx2_fqmul(load(row + 32), z, zc, q));
  }
  tessil_clear_ymm();
}

__attribute__((target("avx2"))) void mlkem_polyvec_basemul_acc_montgomery_cached_asm_k2(
    int16_t* r, const int16_t* a, const int16_t* b, const int16_t* b_cache, const int16_t* qdata) {
  basemul_acc<2>(r, a, b, b_cache, qdata);
  tessil_clear_ymm();
}

__attribute__((target("avx2"))) void mlkem_polyvec_basemul_acc_montgomery_cached_asm_k3(
    int16_t* r, const int16_t* a, const int16_t* b, const int16_t* b_cache, const int16_t* qdata) {
  basemul_acc<3>(r, a, b, b_cache, qdata);
  tessil_clear_ymm();
}

__attribute__((target("avx2"))) void mlkem_polyvec_basemul_acc_montgomery_cached_asm_k4(
    int16_t* r, const int16_t* a, const int16_t* b, const int16_t* b_cache, const int16_t* qdata) {
  basemul_acc<4>(r, a, b, b_cache, qdata);
  tessil_clear_ymm();
}

__attribute__((target("avx2"))) void mlkem_nttfrombytes_avx2(int16_t* r, const uint8_t* a,
                                                             const int16_t* qdata) {
  const __m256i mask12 = mlk_avx2_qvec(qdata, MLK_AVX2_MASK12);
  for (int h = 0; h < 2; ++h) {
    __m256i v[8];
    for (int i = 0; i < 8; ++i) v[i] = decode16(a + 192 * h + 24 * i, mask12);
    mlk_avx2_to_custom(v);
    mlk_avx2_store_rows(r + 128 * h, v);
  }
  tessil_clear_ymm();
}

__attribute__((target("avx2"))) void mlkem_ntttobytes_avx2(uint8_t* r, const int16_t* a,
                                                           const int16_t*) {
  for (int h = 0; h < 2; ++h) {
    __m256i v[8];
    mlk_avx2_load_rows(v, a + 128 * h);
    mlk_avx2_to_standard(v);
    for (int i = 0; i < 8; ++i) encode16(r + 192 * h + 24 * i, v[i]);
  }
  tessil_clear_ymm();
}

TESSIL_END_NAMESPACE
