// ChaCha20 (RFC 8439): the entry that splits a request only at the counter wrap, the dispatcher
// and the scalar one-block routine.
#include <cstring>

#include "tessil/crypto/chacha/internal.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// n must lie between 1 and 31; 0 would shift right by 32, which is undefined for a 32-bit value.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void quarter_round(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

void chacha_block(uint8_t out[64], const uint32_t key[8], uint32_t counter, const uint32_t nonce[3]) {
  uint32_t input[16] = {kChaChaSigma[0], kChaChaSigma[1], kChaChaSigma[2], kChaChaSigma[3],
                        key[0], key[1], key[2], key[3], key[4], key[5], key[6], key[7],
                        counter, nonce[0], nonce[1], nonce[2]};
  uint32_t x[16];
  std::memcpy(x, input, sizeof x);
  // Ten passes make the 20 rounds: four quarter rounds on the columns of the 4x4 state, then four
  // on its diagonals.
  for (int i = 0; i < 10; i++) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Without adding the input state, the rounds could be run backwards from the output to the key.
  // Each word is stored low byte first whatever the platform's byte order.
  for (int i = 0; i < 16; i++) {
    const uint32_t v = x[i] + input[i];
    out[4 * i] = uint8_t(v);
    out[4 * i + 1] = uint8_t(v >> 8);
    out[4 * i + 2] = uint8_t(v >> 16);
    out[4 * i + 3] = uint8_t(v >> 24);
  }
  // Both arrays hold the key or values that lead back to it, so they are wiped before the stack is
  // reused.
  TESSIL_cleanse(x, sizeof x);
  TESSIL_cleanse(input, sizeof input);
}

}  // namespace

void ChaCha20_ctr32_nohw(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                         const uint32_t counter[4]) {
  uint8_t block[64];
  uint32_t ctr = counter[0];
  while (len > 0) {
    // counter[1] to counter[3] are the nonce. ctr wraps from 0xffffffff to 0 with no carry into
    // them.
    chacha_block(block, key, ctr++, counter + 1);
    // A short last block uses its first n keystream bytes and drops the remainder, so a later call
    // cannot resume in mid-block.
    const size_t n = len < 64 ? len : 64;
    for (size_t i = 0; i < n; i++) out[i] = in[i] ^ block[i];
    in += n;
    out += n;
    len -= n;
  }
  TESSIL_cleanse(block, sizeof block);
}

bool CRYPTO_cpu_perf_is_like_silvermont() {
  return CRYPTO_is_MOVBE_capable() && !CRYPTO_is_XSAVE_capable();
}
bool ChaCha20_ctr32_avx2_capable(size_t len) { return len > 128 && CRYPTO_is_AVX2_capable(); }
bool ChaCha20_ctr32_ssse3_4x_capable(size_t len) {
  return len > 128 && CRYPTO_is_SSSE3_capable() &&
         (len > 192 || !CRYPTO_cpu_perf_is_like_silvermont());
}
bool ChaCha20_ctr32_ssse3_capable(size_t len) { return len > 128 && CRYPTO_is_SSSE3_capable(); }

void ChaCha20_ctr32(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                    const uint32_t counter[4]) {
  if (ChaCha20_ctr32_avx2_capable(len)) {
    chacha_dispatch_counts.avx2++;
    ChaCha20_ctr32_avx2(out, in, len, key, counter);
  } else if (ChaCha20_ctr32_ssse3_4x_capable(len)) {
    chacha_dispatch_counts.ssse3_4x++;
    ChaCha20_ctr32_ssse3_4x(out, in, len, key, counter);
  } else if (ChaCha20_ctr32_ssse3_capable(len)) {
    // Reached only for 129 to 192 bytes on an SSSE3 CPU that the Silvermont test matches; the 4x
    // test takes the other SSSE3 cases above 128 bytes.
    chacha_dispatch_counts.ssse3++;
    ChaCha20_ctr32_ssse3(out, in, len, key, counter);
  } else {
    chacha_dispatch_counts.nohw++;
    ChaCha20_ctr32_nohw(out, in, len, key, counter);
  }
}

void CRYPTO_chacha_20(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t key[32],
                      const uint8_t nonce[12], uint32_t counter) {
  if (in_len == 0) return;
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  const auto i = reinterpret_cast<std::uintptr_t>(in);
  // Working in place is allowed, but with a partial overlap, writing output could destroy input
  // not yet read.
  TESSIL_CHECK(o == i || o + in_len <= i || i + in_len <= o);
  uint32_t key_words[8];
  for (int k = 0; k < 8; k++) key_words[k] = load_le32(key + 4 * k);
  uint32_t counter_nonce[4] = {counter, load_le32(nonce), load_le32(nonce + 4),
                               load_le32(nonce + 8)};
  while (in_len > 0) {
    // A segment runs up to the counter wrap; the next one starts again at block 0.
    const uint64_t room = 64 * (uint64_t{1} << 32) - 64 * uint64_t{counter_nonce[0]};
    // With the counter at 0xffffffff room is 64, so a 100-byte request runs as 64 and then 36
    // bytes. Segments before the last are whole blocks, so no keystream is dropped at a split. The
    // nonce stays the same after the wrap.
    const size_t todo = room < in_len ? static_cast<size_t>(room) : in_len;
    ChaCha20_ctr32(out, in, todo, key_words, counter_nonce);
    in += todo;
    out += todo;
    in_len -= todo;
    counter_nonce[0] = 0;
  }
  TESSIL_cleanse(key_words, sizeof key_words);
}

TESSIL_END_NAMESPACE
