// SHA-1, SHA-256 and SHA-512 block routines for processors with AVX (VEX-encoded vector code).
#define TESSIL_SHA_TARGET "avx"
#define TESSIL_SHA_SUFFIX avx
#define TESSIL_SHA_CLEAN_UPPER() _mm256_zeroupper()
#include "tessil/crypto/core/sha/sha_vec128.inc"

TESSIL_BEGIN_NAMESPACE

namespace {

template <int N>
__attribute__((target("avx"), always_inline)) inline __m128i rotr64(__m128i x) {
  return _mm_or_si128(_mm_srli_epi64(x, N), _mm_slli_epi64(x, 64 - N));
}

__attribute__((target("avx"), always_inline)) inline __m128i sha512_sigma0(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(rotr64<1>(x), rotr64<8>(x)), _mm_srli_epi64(x, 7));
}

__attribute__((target("avx"), always_inline)) inline __m128i sha512_sigma1(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(rotr64<19>(x), rotr64<61>(x)), _mm_srli_epi64(x, 6));
}

// W + K of one SHA-512 block, two words at a time: 80 words.
__attribute__((target("avx"), always_inline)) inline void sha512_schedule(const uint8_t* data,
                                                                          uint64_t* wk) {
  const __m128i mask = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  __m128i w[40];
  for (int g = 0; g < 8; g++) {
    w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), mask);
  }
  for (int g = 8; g < 40; g++) {
    // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], t = 2g: no lane depends on the other.
    const __m128i m7 = _mm_alignr_epi8(w[g - 3], w[g - 4], 8);
    const __m128i m15 = _mm_alignr_epi8(w[g - 7], w[g - 8], 8);
    w[g] = _mm_add_epi64(_mm_add_epi64(sha512_sigma1(w[g - 1]), m7),
                         _mm_add_epi64(sha512_sigma0(m15), w[g - 8]));
  }
  for (int g = 0; g < 40; g++) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(sha_detail::kSha512K + 2 * g));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wk + 2 * g), _mm_add_epi64(w[g], k));
  }
}

}  // namespace

__attribute__((target("avx"))) void sha512_block_data_order_avx(uint64_t* state,
                                                                const uint8_t* data, size_t num) {
  _mm256_zeroupper();
  alignas(64) uint64_t wk[80];
  do {
    sha512_schedule(data, wk);
    sha_detail::sha2_rounds(state, wk);
    data += 128;
  } while (--num != 0);
  _mm256_zeroupper();
}

TESSIL_END_NAMESPACE
