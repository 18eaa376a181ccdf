// ChaCha20 with AVX2: eight blocks per pass, word-sliced in 256-bit registers, written out in
// natural block order. Clears the vector registers before returning.
#define TESSIL_CHACHA_TARGET "avx2"
#define TESSIL_CHACHA_WIDE 1
#include "tessil/asm/x86_64/chacha_vec_impl.hpp"

#include <cstring>

#include "tessil/asm/x86_64/clear_vectors.hpp"

TESSIL_BEGIN_NAMESPACE

__attribute__((target("avx2"))) void ChaCha20_ctr32_avx2(uint8_t* out, const uint8_t* in,
                                                         size_t len, const uint32_t key[8],
                                                         const uint32_t counter[4]) {
  ChaChaInput input;
  std::memcpy(input.key, key, sizeof input.key);
  std::memcpy(input.nonce, counter + 1, sizeof input.nonce);
  uint32_t c = counter[0];
  alignas(32) uint8_t ks[512];
  // Whole passes take the key stream straight from the registers.
  NoMidRound mid;
  while (len >= 512) {
    keystream8_with(input, c, mid, XorKeystream{in, out});
    c += 8;
    in += 512;
    out += 512;
    len -= 512;
  }
  while (len > 0) {
    keystream8(input, c, ks);
    c += 8;
    const size_t n = len < 512 ? len : 512;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
      const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(ks + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_xor_si256(v, k));
    }
    for (; i < n; i++) out[i] = in[i] ^ ks[i];
    in += n;
    out += n;
    len -= n;
  }
  TESSIL_cleanse(ks, sizeof ks);
  TESSIL_cleanse(&input, sizeof input);
  tessil_clear_ymm();
}

TESSIL_END_NAMESPACE
