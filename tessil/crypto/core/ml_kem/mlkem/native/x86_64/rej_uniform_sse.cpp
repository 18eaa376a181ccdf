// The rejection sampler of the ML-KEM matrix on SSE: eight 12-bit candidates per 12 bytes,
// compared with 3329 at once and packed to the front through a shuffle table. It sees public
// bytes only.

#include <immintrin.h>

#include <cstring>

#include "tessil/crypto/core/ml_kem/mlkem/native/x86_64/avx2.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// The 12 bytes at p (in the low bytes of the result); 16 are read when that stays inside the
// buffer, else exactly 12.
__attribute__((target("sse4.1"))) __m128i load12(const uint8_t* p, const uint8_t* end) {
  if (end - p >= 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  uint32_t last;
  std::memcpy(&last, p + 8, 4);
  return _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                          static_cast<int>(last), 2);
}

}  // namespace

__attribute__((target("ssse3,sse4.1,popcnt,bmi2"))) unsigned mlkem_rej_uniform_asm(
    int16_t* r, const uint8_t* buf, unsigned buflen, const uint8_t table[256][16]) {
  const __m128i bound = _mm_set1_epi16(3329);
  const __m128i mask12 = _mm_set1_epi16(0x0FFF);
  const __m128i spread = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
  // 256 coefficients and the overhang of the last store of eight.
  alignas(16) int16_t out[264];
  unsigned count = 0, pos = 0;
  do {
    __m128i words = _mm_shuffle_epi8(load12(buf + pos, buf + buflen), spread);
    words = _mm_and_si128(_mm_blend_epi16(words, _mm_srli_epi16(words, 4), 0xAA), mask12);
    const __m128i accepted = _mm_cmpgt_epi16(bound, words);
    const unsigned m = static_cast<unsigned>(
        _pext_u32(static_cast<uint32_t>(_mm_movemask_epi8(accepted)), 0x5555));
    const __m128i packed =
        _mm_shuffle_epi8(words, _mm_load_si128(reinterpret_cast<const __m128i*>(table[m])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count), packed);
    count += static_cast<unsigned>(_mm_popcnt_u32(m));
    pos += 12;
  } while (count < 256 && pos < buflen);
  if (count > 256) count = 256;
  std::memcpy(r, out, 2 * count);
  return count;
}

TESSIL_END_NAMESPACE
