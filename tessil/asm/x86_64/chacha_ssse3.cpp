// ChaCha20 with SSSE3: one block per pass with the four rows in four registers, and four blocks
// per pass word-sliced (each register holds one state word of four consecutive blocks).
#define TESSIL_CHACHA_TARGET "ssse3"
#include "tessil/asm/x86_64/chacha_vec_impl.hpp"

#include <cstring>

#include "tessil/asm/x86_64/clear_vectors.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

// n bytes of in ^ key stream to out: whole 16-byte pieces straight, a final partial block byte
// by byte.
TESSIL_CHACHA_FN void xor_keystream(uint8_t* out, const uint8_t* in, const uint8_t* ks, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ks + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(v, k));
  }
  for (; i < n; i++) out[i] = in[i] ^ ks[i];
}

}  // namespace

__attribute__((target("ssse3"))) void ChaCha20_ctr32_ssse3(uint8_t* out, const uint8_t* in,
                                                           size_t len, const uint32_t key[8],
                                                           const uint32_t counter[4]) {
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kChaChaSigma));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 4));
  __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
  const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
  alignas(16) uint8_t ks[64];
  while (len > 0) {
    __m128i a = r0, b = r1, c = r2, d = r3;
    for (int i = 0; i < 10; i++) {
      cp_quarter(a, b, c, d);
      // Diagonals: rotate rows 1, 2 and 3 by one, two and three words, and back.
      b = _mm_shuffle_epi32(b, _MM_SHUFFLE(0, 3, 2, 1));
      c = _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2));
      d = _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 1, 0, 3));
      cp_quarter(a, b, c, d);
      b = _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 1, 0, 3));
      c = _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2));
      d = _mm_shuffle_epi32(d, _MM_SHUFFLE(0, 3, 2, 1));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(ks), _mm_add_epi32(a, r0));
    _mm_store_si128(reinterpret_cast<__m128i*>(ks + 16), _mm_add_epi32(b, r1));
    _mm_store_si128(reinterpret_cast<__m128i*>(ks + 32), _mm_add_epi32(c, r2));
    _mm_store_si128(reinterpret_cast<__m128i*>(ks + 48), _mm_add_epi32(d, r3));
    const size_t n = len < 64 ? len : 64;
    xor_keystream(out, in, ks, n);
    r3 = _mm_add_epi32(r3, one);
    in += n;
    out += n;
    len -= n;
  }
  TESSIL_cleanse(ks, sizeof ks);
  tessil_clear_xmm();
}

__attribute__((target("ssse3"))) void ChaCha20_ctr32_ssse3_4x(uint8_t* out, const uint8_t* in,
                                                              size_t len, const uint32_t key[8],
                                                              const uint32_t counter[4]) {
  ChaChaInput input;
  std::memcpy(input.key, key, sizeof input.key);
  std::memcpy(input.nonce, counter + 1, sizeof input.nonce);
  uint32_t c = counter[0];
  alignas(16) uint8_t ks[256];
  NoMidRound mid;
  while (len >= 256) {
    keystream4_with(input, c, mid, XorKeystream{in, out});
    c += 4;
    in += 256;
    out += 256;
    len -= 256;
  }
  while (len > 0) {
    keystream4(input, c, ks);
    c += 4;
    // A multi-block pass writes only what remains.
    const size_t n = len < 256 ? len : 256;
    xor_keystream(out, in, ks, n);
    in += n;
    out += n;
    len -= n;
  }
  TESSIL_cleanse(ks, sizeof ks);
  TESSIL_cleanse(&input, sizeof input);
  tessil_clear_xmm();
}

TESSIL_END_NAMESPACE
