// AES-GCM with AES-NI counter mode stitched to PCLMULQDQ GHASH, six blocks per pass, over the
// AVX GHASH table (H^1 .. H^6 of its eight powers). GCM hands these routines the bulk of a
// _ctr32 call on AES-NI keys and does the rest itself.
#define TESSIL_GHASH_TARGET "aes,pclmul,avx,movbe"
#include "tessil/asm/x86_64/ghash_clmul_impl.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/asm/x86_64/clear_vectors.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

constexpr size_t kGroup = 96;  // six blocks

struct StitchState {
  __m128i rk[AES_MAXNR + 1];
  __m128i counter;  // the counter block of the next block, standard byte order
};

// The six counter blocks of one pass, and the counter advanced by six. The last byte is
// incremented with byte additions while it has room; otherwise every block gets a full 32-bit
// big-endian increment. Either way only bytes 12-15 change.
TESSIL_GHASH_FN void next_counters(StitchState* s, __m128i out[6]) {
  alignas(16) uint8_t c[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(c), s->counter);
  if (c[15] <= 255 - 6) {
    for (int i = 0; i < 6; i++) {
      out[i] = _mm_add_epi8(s->counter, _mm_set_epi8(char(i), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    }
    s->counter = _mm_add_epi8(s->counter, _mm_set_epi8(6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  } else {
    uint32_t ctr;
    std::memcpy(&ctr, c + 12, 4);
    ctr = __builtin_bswap32(ctr);
    for (int i = 0; i < 7; i++) {
      const uint32_t be = __builtin_bswap32(ctr + uint32_t(i));
      std::memcpy(c + 12, &be, 4);
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
      if (i < 6) {
        out[i] = v;
      } else {
        s->counter = v;
      }
    }
  }
  TESSIL_cleanse(c, sizeof(c));
}

// Encrypts six counter blocks and XORs them with six input blocks.
TESSIL_GHASH_FN void ctr6(StitchState* s, unsigned rounds, const uint8_t* in, uint8_t* out) {
  __m128i b[6];
  next_counters(s, b);
  for (int i = 0; i < 6; i++) b[i] = _mm_xor_si128(b[i], s->rk[0]);
  for (unsigned r = 1; r <= rounds; r++) {
    for (int i = 0; i < 6; i++) b[i] = _mm_aesenc_si128(b[i], s->rk[r]);
  }
  for (int i = 0; i < 6; i++) {
    const __m128i last = _mm_xor_si128(s->rk[rounds + 1],
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_aesenclast_si128(b[i], last));
  }
}

TESSIL_GHASH_FN void load_state(StitchState* s, const AES_KEY* key, const uint8_t ivec[16]) {
  std::memcpy(s->rk, key->rd_key, 16 * (key->rounds + 2));
  s->counter = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ivec));
}

// Xi and the counter back to the caller; the round keys and counters wiped.
TESSIL_GHASH_FN void finish(StitchState* s, __m128i x, uint8_t ivec[16], uint8_t Xi[16]) {
  store_reversed(Xi, x);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ivec), s->counter);
  TESSIL_cleanse(s, sizeof(*s));
  tessil_clear_ymm();
}

}  // namespace

TESSIL_GHASH_ENTRY size_t aesni_gcm_encrypt(const uint8_t* in, uint8_t* out, size_t len,
                                         const AES_KEY* key, uint8_t ivec[16],
                                         const u128 Htable[16], uint8_t Xi[16]) {
  if (len < 3 * kGroup) return 0;
  const size_t total = len / kGroup * kGroup;
  StitchState s;
  load_state(&s, key, ivec);
  const unsigned rounds = key->rounds;
  __m128i x = load_reversed(Xi);
  // Each pass encrypts a group while hashing the ciphertext of the group before it.
  ctr6(&s, rounds, in, out);
  for (size_t done = kGroup; done < total; done += kGroup) {
    ctr6(&s, rounds, in + done, out + done);
    x = ghash_blocks<6>(x, out + done - kGroup, Htable);
  }
  x = ghash_blocks<6>(x, out + total - kGroup, Htable);
  finish(&s, x, ivec, Xi);
  return total;
}

TESSIL_GHASH_ENTRY size_t aesni_gcm_decrypt(const uint8_t* in, uint8_t* out, size_t len,
                                         const AES_KEY* key, uint8_t ivec[16],
                                         const u128 Htable[16], uint8_t Xi[16]) {
  if (len < kGroup) return 0;
  const size_t total = len / kGroup * kGroup;
  StitchState s;
  load_state(&s, key, ivec);
  const unsigned rounds = key->rounds;
  __m128i x = load_reversed(Xi);
  // The ciphertext is the input: hash a group, then decrypt it (so in == out works). Nothing at
  // or beyond in + total is read.
  for (size_t done = 0; done < total; done += kGroup) {
    x = ghash_blocks<6>(x, in + done, Htable);
    ctr6(&s, rounds, in + done, out + done);
  }
  finish(&s, x, ivec, Xi);
  return total;
}

TESSIL_END_NAMESPACE
