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

// The rotation by 8 is a byte shuffle, one instruction instead of three.
__attribute__((target("avx"), always_inline)) inline __m128i sha512_sigma0(__m128i x) {
  const __m128i rot8 = _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
  return _mm_xor_si128(_mm_xor_si128(rotr64<1>(x), _mm_shuffle_epi8(x, rot8)), _mm_srli_epi64(x, 7));
}

__attribute__((target("avx"), always_inline)) inline __m128i sha512_sigma1(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(rotr64<19>(x), rotr64<61>(x)), _mm_srli_epi64(x, 6));
}

// Step G of one block: words 2G and 2G + 1 of the schedule, two at a time in a vector register
// (G from 8 to 39; W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16] for t = 2G, and no lane
// depends on the other), W + K stored for the rounds that use them, and the two rounds whose
// W + K was stored eight steps before. The vector work runs beside the scalar rounds instead of
// as a pass of its own ahead of them.
template <size_t G>
__attribute__((target("avx"), always_inline)) inline void sha512_avx_step(uint64_t* v, uint64_t& ab,
                                                                          __m128i* w, uint64_t* wk) {
  if constexpr (G < 40) {
    const __m128i m7 = _mm_alignr_epi8(w[(G - 3) % 8], w[(G - 4) % 8], 8);
    const __m128i m15 = _mm_alignr_epi8(w[(G - 7) % 8], w[(G - 8) % 8], 8);
    w[G % 8] = _mm_add_epi64(_mm_add_epi64(sha512_sigma1(w[(G - 1) % 8]), m7),
                             _mm_add_epi64(sha512_sigma0(m15), w[G % 8]));
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(sha_detail::kSha512K + 2 * G));
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * G % 32), _mm_add_epi64(w[G % 8], k));
  }
  sha_detail::sha2_round<uint64_t, 2 * G - 16>(v, ab, wk[(2 * G - 16) % 32]);
  sha_detail::sha2_round<uint64_t, 2 * G - 15>(v, ab, wk[(2 * G - 15) % 32]);
}

template <size_t... G>
__attribute__((target("avx"), always_inline)) inline void sha512_avx_steps(uint64_t* v, uint64_t& ab,
                                                                           __m128i* w, uint64_t* wk,
                                                                           std::index_sequence<G...>) {
  (sha512_avx_step<G + 8>(v, ab, w, wk), ...);
}

// One block: the first sixteen words loaded and byte-swapped, then the forty steps above (the
// last eight only run rounds). W + K lives in a 32-word ring on the stack.
__attribute__((target("avx"), always_inline)) inline void sha512_avx_block(uint64_t* state,
                                                                           const uint8_t* data,
                                                                           uint64_t* wk) {
  const __m128i mask = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  __m128i w[8];
#pragma GCC unroll 8
  for (int g = 0; g < 8; g++) {
    w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), mask);
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(sha_detail::kSha512K + 2 * g));
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * g), _mm_add_epi64(w[g], k));
  }
  uint64_t v[8];
  for (int i = 0; i < 8; i++) v[i] = state[i];
  uint64_t ab = v[1] ^ v[2];
  sha512_avx_steps(v, ab, w, wk, std::make_index_sequence<40>());
  // 80 rounds, a multiple of 8, so the names are back in place.
  for (int i = 0; i < 8; i++) state[i] += v[i];
}

}  // namespace

__attribute__((target("avx"))) void sha512_block_data_order_avx(uint64_t* state,
                                                                const uint8_t* data, size_t num) {
  _mm256_zeroupper();
  alignas(64) uint64_t wk[32];
  do {
    sha512_avx_block(state, data, wk);
    data += 128;
  } while (--num != 0);
  _mm256_zeroupper();
}

TESSIL_END_NAMESPACE
