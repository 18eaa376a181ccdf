// SHA-1 for processors with AVX2, BMI1 and BMI2: two blocks per pass, one in each 128-bit half
// of the schedule registers; the scalar rounds use ANDN and RORX.

#include <immintrin.h>

#include "tessil/crypto/core/sha/internal.hpp"
#include "tessil/crypto/core/sha/sha_rounds.hpp"

#define TESSIL_AVX2_FN __attribute__((target("avx2,bmi,bmi2"), always_inline)) inline

TESSIL_BEGIN_NAMESPACE

namespace {

template <int N>
TESSIL_AVX2_FN __m256i rotl32(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}

// W + K of blocks a and b, 20 groups of [4 words of a | 4 words of b]: 640 bytes.
TESSIL_AVX2_FN void sha1_schedule2(const uint8_t* a, const uint8_t* b, uint32_t* wk) {
  const __m256i mask = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12,
                                       13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  __m256i w[20];
  for (int g = 0; g < 4; g++) {
    const __m256i both = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + 16 * g),
                                             reinterpret_cast<const __m128i*>(a + 16 * g));
    w[g] = _mm256_shuffle_epi8(both, mask);
  }
  for (int g = 4; g < 8; g++) {
    const __m256i m3 = _mm256_srli_si256(w[g - 1], 4);
    const __m256i m14 = _mm256_alignr_epi8(w[g - 3], w[g - 4], 8);
    const __m256i x =
        _mm256_xor_si256(_mm256_xor_si256(m3, w[g - 2]), _mm256_xor_si256(m14, w[g - 4]));
    w[g] = _mm256_xor_si256(rotl32<1>(x), rotl32<2>(_mm256_slli_si256(x, 12)));
  }
  for (int g = 8; g < 20; g++) {
    const __m256i m6 = _mm256_alignr_epi8(w[g - 1], w[g - 2], 8);
    const __m256i x =
        _mm256_xor_si256(_mm256_xor_si256(m6, w[g - 4]), _mm256_xor_si256(w[g - 7], w[g - 8]));
    w[g] = rotl32<2>(x);
  }
  for (int g = 0; g < 20; g++) {
    const __m256i k = _mm256_set1_epi32(static_cast<int>(sha_detail::kSha1K[g / 5]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wk + 8 * g), _mm256_add_epi32(w[g], k));
  }
}

}  // namespace

__attribute__((target("avx2,bmi,bmi2"))) void sha1_block_data_order_avx2(uint32_t* state,
                                                                         const uint8_t* data,
                                                                         size_t num) {
  _mm256_zeroupper();
  alignas(64) uint32_t wk[160];
  while (num >= 2) {
    sha1_schedule2(data, data + 64, wk);
    sha_detail::sha1_rounds<8>(state, wk);
    sha_detail::sha1_rounds<8>(state, wk + 4);
    data += 128;
    num -= 2;
  }
  if (num == 1) {
    // The last block goes into both halves; only the first half's schedule is used.
    sha1_schedule2(data, data, wk);
    sha_detail::sha1_rounds<8>(state, wk);
  }
  _mm256_zeroupper();
}

TESSIL_END_NAMESPACE
