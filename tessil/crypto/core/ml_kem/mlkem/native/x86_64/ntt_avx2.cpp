// The ML-KEM transforms on AVX2: the forward NTT into the back end's coefficient order, the
// inverse NTT back to the standard order, and the order conversion of sampled polynomials.

#include <immintrin.h>

#include "tessil/crypto/core/ml_kem/mlkem/native/x86_64/avx2.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/native/x86_64/shuffle_avx2.hpp"
// After the namespace macros.
#include "tessil/asm/x86_64/clear_vectors.hpp"

// Computes the seven transform levels over 256 int16 coefficients, sixteen lanes at a time. Level
// 1 pairs the two halves of 128, and the other six run on one half held in eight vectors. An
// exchange stage comes before each of levels 3 to 6, and the inverse undoes levels and stages in
// the opposite order. The forward transform leaves the row order that the inverse loads, and the
// unpack routine applies the same four exchanges without butterflies, so sampled polynomials match
// it. Vector loads and stores are aligned, so r must lie on a 32-byte boundary.
TESSIL_BEGIN_NAMESPACE

namespace {

// Each twiddle group of the table: 16 companions, then 16 twiddles.
struct twiddle {
  __m256i companion, zeta;
};

MLK_AVX2 twiddle twiddle_at(const int16_t* qdata, unsigned offset) {
  return {mlk_avx2_qvec(qdata, offset), mlk_avx2_qvec(qdata, offset + 16)};
}

// Offsets of a half's groups: levels 2 to 6 and the two groups of level 7.
constexpr unsigned kHalfStride = 224;
// Level 1 occupies the first 16 entries, then each group takes 32, and seven groups make the
// stride of 224. Level 3 of the second half is thus at MLK_AVX2_ZETAS + 16 + 32 + 224.
constexpr unsigned kLevel2 = MLK_AVX2_ZETAS + 16, kLevel3 = kLevel2 + 32, kLevel4 = kLevel3 + 32,
                   kLevel5 = kLevel4 + 32, kLevel6 = kLevel5 + 32, kLevel7a = kLevel6 + 32,
                   kLevel7b = kLevel7a + 32;

// Cooley-Tukey: (a, b) <- (a + b z, a - b z), b z as a Montgomery product.
MLK_AVX2 void ct(__m256i& a, __m256i& b, const twiddle& w, __m256i q) {
  const __m256i t = mlk_avx2_fqmul(b, w.zeta, w.companion, q);
  b = _mm256_sub_epi16(a, t);
  a = _mm256_add_epi16(a, t);
}

// Gentleman-Sande: (a, b) <- (a + b, (b - a) z).
MLK_AVX2 void gs(__m256i& a, __m256i& b, const twiddle& w, __m256i q) {
  // The difference is b - a because the table holds forward zetas only: the negated inverse of a
  // zeta is the mirrored zeta of the same level. It must be taken before a is overwritten.
  const __m256i d = _mm256_sub_epi16(b, a);
  a = _mm256_add_epi16(a, b);
  b = mlk_avx2_fqmul(d, w.zeta, w.companion, q);
}

// x - floor(x * 20159 / 2^26) * 3329: 0 <= result <= 3329.
MLK_AVX2 __m256i barrett(__m256i x, __m256i v, __m256i q) {
  // The high product drops 16 bits and the shift 10 more, both rounding down. For x = -3329 the
  // quotient becomes -2, not -1, so the result is 3329 and the upper bound is inclusive.
  const __m256i t = _mm256_srai_epi16(_mm256_mulhi_epi16(x, v), 10);
  return _mm256_sub_epi16(x, _mm256_mullo_epi16(t, q));
}

// Lane orders of a twiddle group read backwards.
MLK_AVX2 __m256i reverse16(__m256i x, __m256i control) {
  // The byte shuffle works only inside each 128-bit lane, so the permute that follows swaps the
  // lanes to complete the reversal.
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, control), 0x4E);
}
MLK_AVX2 twiddle reversed16(twiddle w, __m256i control) {
  return {reverse16(w.companion, control), reverse16(w.zeta, control)};
}
MLK_AVX2 twiddle reversed32(twiddle w, __m256i index) {
  return {_mm256_permutevar8x32_epi32(w.companion, index),
          _mm256_permutevar8x32_epi32(w.zeta, index)};
}
// At level 4 one zeta covers four adjacent lanes, so whole 64-bit units are reversed.
MLK_AVX2 twiddle reversed64(twiddle w) {
  return {_mm256_permute4x64_epi64(w.companion, 0x1B), _mm256_permute4x64_epi64(w.zeta, 0x1B)};
}
MLK_AVX2 twiddle swapped128(twiddle w) {
  return {_mm256_permute4x64_epi64(w.companion, 0x4E), _mm256_permute4x64_epi64(w.zeta, 0x4E)};
}

MLK_AVX2 __m256i* vec(int16_t* p) { return reinterpret_cast<__m256i*>(p); }

}  // namespace

// Nothing is reduced between levels. Each ct adds less than 3329 to the magnitude, so inputs below
// 3329 end below 8 * 3329 = 26632, which still fits int16_t.
__attribute__((target("avx2"))) void mlkem_ntt_avx2(int16_t* r, const int16_t* qdata) {
  const __m256i q = mlk_avx2_qvec(qdata, MLK_AVX2_Q);
  // Level 1: j with j + 128, zetas[1].
  const twiddle w1 = {_mm256_set1_epi16(qdata[MLK_AVX2_ZETAS]),
                      _mm256_set1_epi16(qdata[MLK_AVX2_ZETAS + 4])};
  for (int i = 0; i < 8; ++i) {
    __m256i a = _mm256_load_si256(vec(r + 16 * i));
    __m256i b = _mm256_load_si256(vec(r + 128 + 16 * i));
    ct(a, b, w1, q);
    _mm256_store_si256(vec(r + 16 * i), a);
    _mm256_store_si256(vec(r + 128 + 16 * i), b);
  }
  for (unsigned h = 0; h < 2; ++h) {
    int16_t* half = r + 128 * h;
    const unsigned t = kHalfStride * h;
    __m256i v[8];
    for (int i = 0; i < 8; ++i) v[i] = _mm256_load_si256(vec(half + 16 * i));
    const twiddle w2 = twiddle_at(qdata, kLevel2 + t);
    for (int i = 0; i < 4; ++i) ct(v[i], v[i + 4], w2, q);
    // Without this exchange v[0] to v[3] would need one level 3 zeta and v[4] to v[7] another.
    // Afterwards each vector holds both blocks, one per 128-bit lane, and w3 serves all four
    // butterflies.
    mlk_avx2_exchange_stage128(v);
    const twiddle w3 = twiddle_at(qdata, kLevel3 + t);
    ct(v[0], v[2], w3, q);
    ct(v[1], v[3], w3, q);
    ct(v[4], v[6], w3, q);
    ct(v[5], v[7], w3, q);
    mlk_avx2_exchange_stage64(v);
    const twiddle w4 = twiddle_at(qdata, kLevel4 + t);
    for (int i = 0; i < 8; i += 2) ct(v[i], v[i + 1], w4, q);
    mlk_avx2_exchange_stage32(v);
    const twiddle w5 = twiddle_at(qdata, kLevel5 + t);
    for (int i = 0; i < 4; ++i) ct(v[i], v[i + 4], w5, q);
    mlk_avx2_exchange_stage16(v);
    const twiddle w6 = twiddle_at(qdata, kLevel6 + t);
    ct(v[0], v[2], w6, q);
    ct(v[1], v[3], w6, q);
    ct(v[4], v[6], w6, q);
    ct(v[5], v[7], w6, q);
    // Level 7 has 32 zetas per half, hence two groups. No exchange is needed: lane k of v[0] and
    // v[1] already holds coefficients 8k and 8k + 2, and v[2] and v[3] hold 8k + 4 and 8k + 6.
    const twiddle w7a = twiddle_at(qdata, kLevel7a + t);
    const twiddle w7b = twiddle_at(qdata, kLevel7b + t);
    ct(v[0], v[1], w7a, q);
    ct(v[4], v[5], w7a, q);
    ct(v[2], v[3], w7b, q);
    ct(v[6], v[7], w7b, q);
    mlk_avx2_store_rows(half, v);
  }
  tessil_clear_ymm();
}

__attribute__((target("avx2"))) void mlkem_invntt_avx2(int16_t* r, const int16_t* qdata) {
  const __m256i q = mlk_avx2_qvec(qdata, MLK_AVX2_Q);
  const __m256i barrett_v = mlk_avx2_qvec(qdata, MLK_AVX2_V);
  const __m256i rev16 = mlk_avx2_qvec(qdata, MLK_AVX2_REVERSE16);
  const __m256i rev32 = mlk_avx2_qvec(qdata, MLK_AVX2_REVERSE32);
  const twiddle scale = {mlk_avx2_qvec(qdata, MLK_AVX2_FHI_COMPANION),
                         mlk_avx2_qvec(qdata, MLK_AVX2_FHI)};
  for (unsigned h = 0; h < 2; ++h) {
    int16_t* half = r + 128 * h;
    // The zeta indices descend: this half reads the other half's groups backwards.
    const unsigned t = kHalfStride * (1 - h);
    __m256i v[8];
    mlk_avx2_load_rows(v, half);
    // Scaling comes first because it also bounds the input: with a factor below 3329 in magnitude,
    // each int16_t value comes out below 3329, which the sum bounds below start from.
    for (auto& x : v) x = mlk_avx2_fqmul(x, scale.zeta, scale.companion, q);
    const twiddle w7a = reversed16(twiddle_at(qdata, kLevel7a + t), rev16);
    const twiddle w7b = reversed16(twiddle_at(qdata, kLevel7b + t), rev16);
    // Reading backwards also swaps the two groups. In the portable inverse, block 0 takes
    // zetas[127], the last entry of the other half's 7b group, and block 1 takes zetas[126], the
    // last of 7a.
    gs(v[0], v[1], w7b, q);
    gs(v[4], v[5], w7b, q);
    gs(v[2], v[3], w7a, q);
    gs(v[6], v[7], w7a, q);
    const twiddle w6 = reversed16(twiddle_at(qdata, kLevel6 + t), rev16);
    gs(v[0], v[2], w6, q);
    gs(v[1], v[3], w6, q);
    gs(v[4], v[6], w6, q);
    gs(v[5], v[7], w6, q);
    mlk_avx2_exchange_stage16(v);
    const twiddle w5 = reversed32(twiddle_at(qdata, kLevel5 + t), rev32);
    for (int i = 0; i < 4; ++i) gs(v[i], v[i + 4], w5, q);
    // v[0] has been a sum at every level so far (below 8 * 3329): reduce it.
    v[0] = barrett(v[0], barrett_v, q);
    mlk_avx2_exchange_stage32(v);
    const twiddle w4 = reversed64(twiddle_at(qdata, kLevel4 + t));
    for (int i = 0; i < 8; i += 2) gs(v[i], v[i + 1], w4, q);
    // The exchange mixed v[0] with v[1], which was still below 4 * 3329, so this sum can again
    // approach 8 * 3329. Another level without reduction could overflow int16_t.
    v[0] = barrett(v[0], barrett_v, q);
    mlk_avx2_exchange_stage64(v);
    const twiddle w3 = swapped128(twiddle_at(qdata, kLevel3 + t));
    gs(v[0], v[2], w3, q);
    gs(v[1], v[3], w3, q);
    gs(v[4], v[6], w3, q);
    gs(v[5], v[7], w3, q);
    v[0] = barrett(v[0], barrett_v, q);
    mlk_avx2_exchange_stage128(v);
    // Level 2 has a single zeta per half, repeated in every lane, so there is nothing to reverse.
    const twiddle w2 = twiddle_at(qdata, kLevel2 + t);
    for (int i = 0; i < 4; ++i) gs(v[i], v[i + 4], w2, q);
    // The other vectors are below 4 * 3329 here, which is what allows level 1 to add the halves
    // unreduced. Outputs can therefore approach 8 * 3329, unlike those of the portable inverse.
    v[0] = barrett(v[0], barrett_v, q);
    for (int i = 0; i < 8; ++i) _mm256_store_si256(vec(half + 16 * i), v[i]);
  }
  // Level 1 across the halves, zetas[1]; the sums stay below 8 * 3329.
  const twiddle w1 = {_mm256_set1_epi16(qdata[MLK_AVX2_ZETAS]),
                      _mm256_set1_epi16(qdata[MLK_AVX2_ZETAS + 4])};
  for (int i = 0; i < 8; ++i) {
    __m256i a = _mm256_load_si256(vec(r + 16 * i));
    __m256i b = _mm256_load_si256(vec(r + 128 + 16 * i));
    gs(a, b, w1, q);
    _mm256_store_si256(vec(r + 16 * i), a);
    _mm256_store_si256(vec(r + 128 + 16 * i), b);
  }
  tessil_clear_ymm();
}

__attribute__((target("avx2"))) void mlkem_nttunpack_avx2(int16_t* r) {
  for (unsigned h = 0; h < 2; ++h) {
    int16_t* half = r + 128 * h;
    __m256i v[8];
    for (int i = 0; i < 8; ++i) v[i] = _mm256_load_si256(vec(half + 16 * i));
    // Afterwards lane k of row r holds coefficient 8k + r of the half; coefficient 19, for
    // example, moves to row 3, lane 2. A second call would not restore the standard order, since
    // the stages would have to run backwards.
    mlk_avx2_to_custom(v);
    mlk_avx2_store_rows(half, v);
  }
  tessil_clear_ymm();
}

TESSIL_END_NAMESPACE
