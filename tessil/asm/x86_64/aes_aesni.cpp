// AES with the processor's AES instructions: both key-schedule forms, single blocks, ECB, CTR
// with eight blocks in flight, CBC and XTS. Every routine clears the vector registers it used
// before returning (an inline-assembly clear: zeroing register variables in C++ would be
// optimised away). CTR and CBC read the round keys from the key record as they go and keep their
// counter blocks in registers; ECB and XTS work from a stack copy of the round keys and wipe it,
// and their tweaks, before returning.
#include <immintrin.h>

#include <cstring>

#include "tessil/crypto/core/aes/internal.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/asm/x86_64/clear_vectors.hpp"

#define TESSIL_AESNI __attribute__((target("aes")))
#define TESSIL_AESNI_AVX __attribute__((target("aes,avx")))

TESSIL_BEGIN_NAMESPACE
namespace {



inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

const std::uint8_t* rk_bytes(const AES_KEY* key) {
  return reinterpret_cast<const std::uint8_t*>(key->rd_key);
}

// Round keys copied to an aligned stack area for the bulk loops; wiped by the caller.
struct RoundKeys {
  __m128i k[AES_MAXNR + 1];
};

void load_round_keys(RoundKeys* out, const AES_KEY* key) {
  std::memcpy(out->k, key->rd_key, 16 * (key->rounds + 2));
}

// ---- key schedule, AESKEYGENASSIST form ----

// Each word XORed with all words before it.
TESSIL_AESNI inline __m128i prefix_xor(__m128i k) {
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, _mm_slli_si128(k, 4));
}

template <int Rcon>
TESSIL_AESNI inline __m128i expand128_step(__m128i key) {
  const __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, Rcon), 0xff);
  return _mm_xor_si128(prefix_xor(key), t);
}

// 192-bit state: words 0-3 in `a`, words 4-5 in the low half of `b`. `t` holds
// SubWord(RotWord(word 5)) ^ rcon in every word.
TESSIL_AESNI inline void expand192_fold(__m128i& a, __m128i& b, __m128i t) {
  a = _mm_xor_si128(prefix_xor(a), t);
  const __m128i w3 = _mm_shuffle_epi32(a, 0xff);
  b = _mm_xor_si128(_mm_xor_si128(b, _mm_slli_si128(b, 4)), w3);
}

template <int Rcon>
TESSIL_AESNI inline void expand192_step(__m128i& a, __m128i& b) {
  expand192_fold(a, b, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, Rcon), 0x55));
}

// Stores the 24 new bytes of one 192-bit step.
TESSIL_AESNI inline void store192(std::uint8_t* p, __m128i a, __m128i b) {
  storeu(p, a);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), b);
}

template <int Rcon>
TESSIL_AESNI inline void expand256_step(__m128i& even, __m128i& odd, std::uint8_t* out) {
  even = _mm_xor_si128(prefix_xor(even),
                       _mm_shuffle_epi32(_mm_aeskeygenassist_si128(odd, Rcon), 0xff));
  storeu(out, even);
}

TESSIL_AESNI inline void expand256_odd(__m128i even, __m128i& odd, std::uint8_t* out) {
  odd = _mm_xor_si128(prefix_xor(odd),
                      _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa));
  storeu(out, odd);
}

// ---- key schedule, shuffle form (AVX only) ----

TESSIL_AESNI_AVX inline __m128i prefix_xor_avx(__m128i k) {
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, _mm_slli_si128(k, 4));
}

}  // namespace

TESSIL_AESNI unsigned aes_hw_expand_key_keygenassist(const std::uint8_t* key, int bits,
                                                     AES_KEY* aeskey) {
  std::uint8_t* out = reinterpret_cast<std::uint8_t*>(aeskey->rd_key);
  unsigned rounds = 0;
  if (bits == 128) {
    __m128i k = loadu(key);
    storeu(out, k);
    k = expand128_step<0x01>(k); storeu(out + 16 * 1, k);
    k = expand128_step<0x02>(k); storeu(out + 16 * 2, k);
    k = expand128_step<0x04>(k); storeu(out + 16 * 3, k);
    k = expand128_step<0x08>(k); storeu(out + 16 * 4, k);
    k = expand128_step<0x10>(k); storeu(out + 16 * 5, k);
    k = expand128_step<0x20>(k); storeu(out + 16 * 6, k);
    k = expand128_step<0x40>(k); storeu(out + 16 * 7, k);
    k = expand128_step<0x80>(k); storeu(out + 16 * 8, k);
    k = expand128_step<0x1b>(k); storeu(out + 16 * 9, k);
    k = expand128_step<0x36>(k); storeu(out + 16 * 10, k);
    rounds = 9;
  } else if (bits == 192) {
    // 8 steps of 24 bytes after the 24-byte key; the last step's final 8 bytes are beyond
    // round key 12, so the steps go to a scratch area first.
    alignas(16) std::uint8_t buf[24 * 9];
    __m128i a = loadu(key);
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(key + 16));
    store192(buf, a, b);
    expand192_step<0x01>(a, b); store192(buf + 24 * 1, a, b);
    expand192_step<0x02>(a, b); store192(buf + 24 * 2, a, b);
    expand192_step<0x04>(a, b); store192(buf + 24 * 3, a, b);
    expand192_step<0x08>(a, b); store192(buf + 24 * 4, a, b);
    expand192_step<0x10>(a, b); store192(buf + 24 * 5, a, b);
    expand192_step<0x20>(a, b); store192(buf + 24 * 6, a, b);
    expand192_step<0x40>(a, b); store192(buf + 24 * 7, a, b);
    expand192_step<0x80>(a, b); store192(buf + 24 * 8, a, b);
    std::memcpy(out, buf, 16 * 13);
    TESSIL_cleanse(buf, sizeof(buf));
    rounds = 11;
  } else {
    __m128i even = loadu(key);
    __m128i odd = loadu(key + 16);
    storeu(out, even);
    storeu(out + 16, odd);
    expand256_step<0x01>(even, odd, out + 16 * 2); expand256_odd(even, odd, out + 16 * 3);
    expand256_step<0x02>(even, odd, out + 16 * 4); expand256_odd(even, odd, out + 16 * 5);
    expand256_step<0x04>(even, odd, out + 16 * 6); expand256_odd(even, odd, out + 16 * 7);
    expand256_step<0x08>(even, odd, out + 16 * 8); expand256_odd(even, odd, out + 16 * 9);
    expand256_step<0x10>(even, odd, out + 16 * 10); expand256_odd(even, odd, out + 16 * 11);
    expand256_step<0x20>(even, odd, out + 16 * 12); expand256_odd(even, odd, out + 16 * 13);
    expand256_step<0x40>(even, odd, out + 16 * 14);
    rounds = 13;
  }
  tessil_clear_xmm();
  return rounds;
}

TESSIL_AESNI_AVX unsigned aes_hw_expand_key_shuffle(const std::uint8_t* key, int bits,
                                                    AES_KEY* aeskey) {
  std::uint8_t* out = reinterpret_cast<std::uint8_t*>(aeskey->rd_key);
  // RotWord of word 3 (0D 0E 0F 0C) and of word 1 (05 06 07 04), copied to all four words.
  const __m128i rotate = _mm_set1_epi32(0x0c0f0e0d);
  const __m128i rotate192 = _mm_set1_epi32(0x04070605);
  __m128i rcon = _mm_set1_epi32(1);
  unsigned rounds = 0;
  if (bits == 128) {
    __m128i k = loadu(key);
    storeu(out, k);
    for (int i = 1; i <= 10; i++) {
      if (i == 9) rcon = _mm_set1_epi32(0x1b);
      const __m128i t = _mm_aesenclast_si128(_mm_shuffle_epi8(k, rotate), rcon);
      rcon = _mm_slli_epi32(rcon, 1);
      k = _mm_xor_si128(prefix_xor_avx(k), t);
      storeu(out + 16 * i, k);
    }
    rounds = 9;
  } else if (bits == 192) {
    alignas(16) std::uint8_t buf[24 * 9];
    __m128i a = loadu(key);
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(key + 16));
    storeu(buf, a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(buf + 16), b);
    for (int i = 1; i <= 8; i++) {
      const __m128i t = _mm_aesenclast_si128(_mm_shuffle_epi8(b, rotate192), rcon);
      rcon = _mm_slli_epi32(rcon, 1);
      a = _mm_xor_si128(prefix_xor_avx(a), t);
      b = _mm_xor_si128(_mm_xor_si128(b, _mm_slli_si128(b, 4)), _mm_shuffle_epi32(a, 0xff));
      storeu(buf + 24 * i, a);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(buf + 24 * i + 16), b);
    }
    std::memcpy(out, buf, 16 * 13);
    TESSIL_cleanse(buf, sizeof(buf));
    rounds = 11;
  } else {
    __m128i even = loadu(key);
    __m128i odd = loadu(key + 16);
    storeu(out, even);
    storeu(out + 16, odd);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 1; i <= 7; i++) {
      const __m128i t = _mm_aesenclast_si128(_mm_shuffle_epi8(odd, rotate), rcon);
      rcon = _mm_slli_epi32(rcon, 1);
      even = _mm_xor_si128(prefix_xor_avx(even), t);
      storeu(out + 32 * i, even);
      if (i == 7) break;
      // SubWord of word 3 only: broadcast it, AESENCLAST with a zero round key.
      const __m128i s = _mm_aesenclast_si128(_mm_shuffle_epi32(even, 0xff), zero);
      odd = _mm_xor_si128(prefix_xor_avx(odd), s);
      storeu(out + 32 * i + 16, odd);
    }
    rounds = 13;
  }
  tessil_clear_ymm();
  return rounds;
}

int aes_hw_set_encrypt_key(const std::uint8_t* key, int bits, AES_KEY* aeskey) {
  if (key == nullptr || aeskey == nullptr) return -1;
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  const std::uint32_t word1 = TESSIL_ia32cap_P[1];
  const bool shuffle_form = (word1 & (1u << 28)) != 0 && (word1 & (1u << 11)) == 0;
  aeskey->rounds = shuffle_form ? aes_hw_expand_key_shuffle(key, bits, aeskey)
                                : aes_hw_expand_key_keygenassist(key, bits, aeskey);
  return 0;
}

TESSIL_AESNI int aes_hw_set_decrypt_key(const std::uint8_t* key, int bits, AES_KEY* aeskey) {
  const int ret = aes_hw_set_encrypt_key(key, bits, aeskey);
  if (ret != 0) return ret;
  std::uint8_t* rk = reinterpret_cast<std::uint8_t*>(aeskey->rd_key);
  const unsigned nr = aeskey->rounds + 1;
  // Reverse the round keys; InvMixColumns on all but the outermost two.
  for (unsigned i = 0, j = nr; i < j; i++, j--) {
    __m128i a = loadu(rk + 16 * i);
    __m128i b = loadu(rk + 16 * j);
    if (i != 0) {
      a = _mm_aesimc_si128(a);
      b = _mm_aesimc_si128(b);
    }
    storeu(rk + 16 * i, b);
    storeu(rk + 16 * j, a);
  }
  if (nr % 2 == 0) {
    const unsigned mid = nr / 2;
    storeu(rk + 16 * mid, _mm_aesimc_si128(loadu(rk + 16 * mid)));
  }
  tessil_clear_xmm();
  return 0;
}

namespace {

// N independent blocks through the cipher with their rounds interleaved.
template <int N>
TESSIL_AESNI inline void aesni_encrypt_n(__m128i* b, const __m128i* rk, unsigned rounds) {
  #pragma GCC unroll 16
  for (int i = 0; i < N; i++) b[i] = _mm_xor_si128(b[i], rk[0]);
    for (unsigned r = 1; r <= rounds; r++) {
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++) b[i] = _mm_aesenc_si128(b[i], rk[r]);
  }
  #pragma GCC unroll 16
  for (int i = 0; i < N; i++) b[i] = _mm_aesenclast_si128(b[i], rk[rounds + 1]);
}

template <int N>
TESSIL_AESNI inline void aesni_decrypt_n(__m128i* b, const __m128i* rk, unsigned rounds) {
  #pragma GCC unroll 16
  for (int i = 0; i < N; i++) b[i] = _mm_xor_si128(b[i], rk[0]);
    for (unsigned r = 1; r <= rounds; r++) {
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++) b[i] = _mm_aesdec_si128(b[i], rk[r]);
  }
  #pragma GCC unroll 16
  for (int i = 0; i < N; i++) b[i] = _mm_aesdeclast_si128(b[i], rk[rounds + 1]);
}

// `count` (at most N) blocks from `in` through the N-wide kernel; the spare lanes hold zero
// blocks whose output is dropped.
template <int N, bool Encrypt>
TESSIL_AESNI inline void aesni_ecb_n(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                                     const __m128i* rk, unsigned rounds) {
  __m128i b[N];
  #pragma GCC unroll 16
  for (int i = 0; i < N; i++) {
    b[i] = static_cast<std::size_t>(i) < count ? loadu(in + 16 * i) : _mm_setzero_si128();
  }
  if constexpr (Encrypt) {
    aesni_encrypt_n<N>(b, rk, rounds);
  } else {
    aesni_decrypt_n<N>(b, rk, rounds);
  }
  #pragma GCC unroll 16
  for (std::size_t i = 0; i < count; i++) storeu(out + 16 * i, b[i]);
}

template <bool Encrypt>
TESSIL_AESNI void aesni_ecb(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                            const AES_KEY* key) {
  RoundKeys rks;
  load_round_keys(&rks, key);
  const unsigned rounds = key->rounds;
  while (blocks >= 8) {
    aesni_ecb_n<8, Encrypt>(in, out, 8, rks.k, rounds);
    in += 128;
    out += 128;
    blocks -= 8;
  }
  switch (blocks) {
    case 0: break;
    case 1: aesni_ecb_n<1, Encrypt>(in, out, 1, rks.k, rounds); break;
    case 2: aesni_ecb_n<2, Encrypt>(in, out, 2, rks.k, rounds); break;
    case 3: aesni_ecb_n<3, Encrypt>(in, out, 3, rks.k, rounds); break;
    case 4: aesni_ecb_n<4, Encrypt>(in, out, 4, rks.k, rounds); break;
    case 5:
    case 6: aesni_ecb_n<6, Encrypt>(in, out, blocks, rks.k, rounds); break;
    default: aesni_ecb_n<8, Encrypt>(in, out, blocks, rks.k, rounds); break;
  }
  TESSIL_cleanse(&rks, sizeof(rks));
  tessil_clear_xmm();
}

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Rounds 1 to `rounds` of N blocks, with the round keys read where the key record keeps them
// (as memory operands of the rounds, so no copy of them is put on the stack). A `Rounds` above 0
// fixes the round count at compile time, so the rounds unroll.
template <int N, unsigned Rounds, bool Encrypt>
TESSIL_AESNI inline void middle_rounds(__m128i* b, const std::uint8_t* rk, unsigned rounds) {
  if constexpr (Rounds != 0) {
    #pragma GCC unroll 14
    for (unsigned r = 1; r <= Rounds; r++) {
      const __m128i k = loadu(rk + 16 * r);
      #pragma GCC unroll 16
      for (int i = 0; i < N; i++) b[i] = Encrypt ? _mm_aesenc_si128(b[i], k) : _mm_aesdec_si128(b[i], k);
    }
  } else {
    for (unsigned r = 1; r <= rounds; r++) {
      const __m128i k = loadu(rk + 16 * r);
      #pragma GCC unroll 16
      for (int i = 0; i < N; i++) b[i] = Encrypt ? _mm_aesenc_si128(b[i], k) : _mm_aesdec_si128(b[i], k);
    }
  }
}

// `count` (at most N) counter blocks c .. c + count - 1 through the cipher. `base` is the counter
// block with its counter word cleared, XORed with round key 0 but for that word; each block then
// only needs its counter word (the big-endian counter XORed with word 3 of round key 0). The
// last round takes (last round key ^ input block), so the XOR with the input comes for free.
template <int N, unsigned Rounds = 0>
TESSIL_AESNI inline void aesni_ctr_n(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                                     __m128i base, std::uint32_t c, const std::uint8_t* rk,
                                     unsigned rounds) {
  std::uint32_t rk0_w3;
  std::memcpy(&rk0_w3, rk + 12, 4);
  __m128i b[N];
  #pragma GCC unroll 16
  for (int i = 0; i < N; i++) {
    const std::uint32_t w = __builtin_bswap32(c + static_cast<std::uint32_t>(i)) ^ rk0_w3;
    b[i] = _mm_xor_si128(base, _mm_set_epi32(static_cast<int>(w), 0, 0, 0));
  }
  middle_rounds<N, Rounds, true>(b, rk, rounds);
  if constexpr (Rounds != 0) rounds = Rounds;
  const __m128i k_last = loadu(rk + 16 * (rounds + 1));
  #pragma GCC unroll 16
  for (int i = 0; i < N; i++) {
    const __m128i last = static_cast<std::size_t>(i) < count ? _mm_xor_si128(k_last, loadu(in + 16 * i)) : k_last;
    b[i] = _mm_aesenclast_si128(b[i], last);
  }
  #pragma GCC unroll 16
  for (std::size_t i = 0; i < count; i++) storeu(out + 16 * i, b[i]);
}

// The whole 8-block passes of a CTR call, with the round count of the key length fixed.
template <unsigned Rounds>
TESSIL_AESNI inline void aesni_ctr_passes(const std::uint8_t*& in, std::uint8_t*& out,
                                          std::size_t& blocks, __m128i base, std::uint32_t& c,
                                          const std::uint8_t* rk) {
  while (blocks >= 8) {
    _mm_prefetch(reinterpret_cast<const char*>(in + 448), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(in + 512), _MM_HINT_T0);
    aesni_ctr_n<8, Rounds>(in, out, 8, base, c, rk, Rounds);
    in += 128;
    out += 128;
    blocks -= 8;
    c += 8;
  }
}

// One block through the whole cipher, the round keys read from the key record.
TESSIL_AESNI inline __m128i encrypt_block(__m128i b, const std::uint8_t* rk, unsigned rounds) {
  b = _mm_xor_si128(b, loadu(rk));
  for (unsigned r = 1; r <= rounds; r++) b = _mm_aesenc_si128(b, loadu(rk + 16 * r));
  return _mm_aesenclast_si128(b, loadu(rk + 16 * (rounds + 1)));
}

}  // namespace

TESSIL_AESNI void aes_hw_encrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key) {
  storeu(out, encrypt_block(loadu(in), rk_bytes(key), key->rounds));
  tessil_clear_xmm();
}

TESSIL_AESNI void aes_hw_decrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key) {
  const std::uint8_t* rk = rk_bytes(key);
  const unsigned rounds = key->rounds;
  __m128i b = _mm_xor_si128(loadu(in), loadu(rk));
    for (unsigned r = 1; r <= rounds; r++) b = _mm_aesdec_si128(b, loadu(rk + 16 * r));
  b = _mm_aesdeclast_si128(b, loadu(rk + 16 * (rounds + 1)));
  storeu(out, b);
  tessil_clear_xmm();
}

void aes_hw_ecb_encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                        const AES_KEY* key, int enc) {
  const std::size_t blocks = length / 16;
  if (blocks == 0) return;
  if (enc != 0) {
    aesni_ecb<true>(in, out, blocks, key);
  } else {
    aesni_ecb<false>(in, out, blocks, key);
  }
}

TESSIL_AESNI void aes_hw_ctr32_encrypt_blocks(const std::uint8_t* in, std::uint8_t* out,
                                              std::size_t blocks, const AES_KEY* key,
                                              const std::uint8_t ivec[16]) {
  if (blocks == 0) return;
  const std::uint8_t* rk = rk_bytes(key);
  const unsigned rounds = key->rounds;
  if (blocks == 1) {
    storeu(out, _mm_xor_si128(encrypt_block(loadu(ivec), rk, rounds), loadu(in)));
    tessil_clear_xmm();
    return;
  }
  std::uint32_t c = load_be32(ivec + 12);
  // Kept in a register: no counter block derived from the key is put on the stack.
  const __m128i word3_cleared = _mm_set_epi32(0, -1, -1, -1);
  const __m128i base = _mm_and_si128(_mm_xor_si128(loadu(ivec), loadu(rk)), word3_cleared);
  if (rounds < 11) {
    aesni_ctr_passes<9>(in, out, blocks, base, c, rk);
  } else if (rounds == 11) {
    aesni_ctr_passes<11>(in, out, blocks, base, c, rk);
  } else {
    aesni_ctr_passes<13>(in, out, blocks, base, c, rk);
  }
  if (blocks > 0 && blocks <= 3) {
    aesni_ctr_n<3>(in, out, blocks, base, c, rk, rounds);
  } else if (blocks == 4) {
    aesni_ctr_n<4>(in, out, 4, base, c, rk, rounds);
  } else if (blocks > 4) {
    aesni_ctr_n<8>(in, out, blocks, base, c, rk, rounds);
  }
  tessil_clear_xmm();
}

namespace {

// `count` (at most N, and N is 8 for the whole passes) blocks of a CBC decryption with the
// round keys read where the key record keeps them. The XOR with the previous ciphertext block
// is folded into the last round's key. The blocks are written last to first, each after the
// ciphertext block it needs has been read, so in == out works without holding the ciphertext in
// registers; `*chain` becomes the last ciphertext block.
template <int N, unsigned Rounds = 0>
TESSIL_AESNI inline void cbc_decrypt_n(const std::uint8_t* in, std::uint8_t* out,
                                       std::size_t count, __m128i* chain, const std::uint8_t* rk,
                                       unsigned rounds) {
  __m128i b[N];
  const __m128i k0 = loadu(rk);
  #pragma GCC unroll 16
  for (int i = 0; i < N; i++) {
    b[i] = _mm_xor_si128(static_cast<std::size_t>(i) < count ? loadu(in + 16 * i) : _mm_setzero_si128(), k0);
  }
  middle_rounds<N, Rounds, false>(b, rk, rounds);
  if constexpr (Rounds != 0) rounds = Rounds;
  const __m128i k_last = loadu(rk + 16 * (rounds + 1));
  const __m128i next_chain = loadu(in + 16 * (count - 1));
  #pragma GCC unroll 16
  for (int i = N - 1; i > 0; i--) {
    if (static_cast<std::size_t>(i) < count) {
      storeu(out + 16 * i, _mm_aesdeclast_si128(b[i], _mm_xor_si128(k_last, loadu(in + 16 * (i - 1)))));
    }
  }
  storeu(out, _mm_aesdeclast_si128(b[0], _mm_xor_si128(k_last, *chain)));
  *chain = next_chain;
}

// The whole 8-block passes of a CBC decryption, with the round count of the key length fixed.
template <unsigned Rounds>
TESSIL_AESNI inline void cbc_decrypt_passes(const std::uint8_t*& in, std::uint8_t*& out,
                                            std::size_t& blocks, __m128i* chain,
                                            const std::uint8_t* rk) {
  while (blocks >= 8) {
    cbc_decrypt_n<8, Rounds>(in, out, 8, chain, rk, Rounds);
    in += 128;
    out += 128;
    blocks -= 8;
  }
}

}  // namespace

TESSIL_AESNI void aes_hw_cbc_encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                                     const AES_KEY* key, std::uint8_t ivec[16], int enc) {
  std::size_t blocks = length / 16;
  if (blocks == 0) return;
  const std::uint8_t* rk = rk_bytes(key);
  const unsigned rounds = key->rounds;
  __m128i chain = loadu(ivec);
  if (enc != 0) {
    for (std::size_t i = 0; i < blocks; i++) {
      chain = encrypt_block(_mm_xor_si128(loadu(in + 16 * i), chain), rk, rounds);
      storeu(out + 16 * i, chain);
    }
  } else {
    if (rounds < 11) {
      cbc_decrypt_passes<9>(in, out, blocks, &chain, rk);
    } else if (rounds == 11) {
      cbc_decrypt_passes<11>(in, out, blocks, &chain, rk);
    } else {
      cbc_decrypt_passes<13>(in, out, blocks, &chain, rk);
    }
    switch (blocks) {
      case 0: break;
      case 1: cbc_decrypt_n<1>(in, out, 1, &chain, rk, rounds); break;
      case 2: cbc_decrypt_n<2>(in, out, 2, &chain, rk, rounds); break;
      case 3: cbc_decrypt_n<3>(in, out, 3, &chain, rk, rounds); break;
      case 4: cbc_decrypt_n<4>(in, out, 4, &chain, rk, rounds); break;
      case 5:
      case 6: cbc_decrypt_n<6>(in, out, blocks, &chain, rk, rounds); break;
      default: cbc_decrypt_n<8>(in, out, blocks, &chain, rk, rounds); break;
    }
  }
  storeu(ivec, chain);
  tessil_clear_xmm();
}

namespace {

// Multiplication of the tweak by x in GF(2^128), little-endian; the reduction row carries 0x87
// into byte 0 and the bit-63 carry into bit 64.
TESSIL_AESNI inline __m128i xts_double(__m128i t) {
  const __m128i reduction = _mm_set_epi32(0, 1, 0, 0x87);
  const __m128i signs = _mm_shuffle_epi32(_mm_srai_epi32(t, 31), 0x13);
  return _mm_xor_si128(_mm_add_epi64(t, t), _mm_and_si128(signs, reduction));
}

// `count` (at most N) blocks, each XORed with its tweak before and after the cipher; round key 0
// and the last round key are folded into the tweaks.
template <int N, bool Encrypt>
TESSIL_AESNI inline void xts_n(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                               const __m128i* tweaks, const __m128i* rk, unsigned rounds) {
  __m128i b[N];
  #pragma GCC unroll 16
  for (int i = 0; i < N; i++) {
    const __m128i v = static_cast<std::size_t>(i) < count ? loadu(in + 16 * i) : _mm_setzero_si128();
    b[i] = _mm_xor_si128(v, _mm_xor_si128(tweaks[i], rk[0]));
  }
    for (unsigned r = 1; r <= rounds; r++) {
    #pragma GCC unroll 16
    for (int i = 0; i < N; i++) {
      b[i] = Encrypt ? _mm_aesenc_si128(b[i], rk[r]) : _mm_aesdec_si128(b[i], rk[r]);
    }
  }
  #pragma GCC unroll 16
  for (int i = 0; i < N; i++) {
    const __m128i last = _mm_xor_si128(rk[rounds + 1], tweaks[i]);
    b[i] = Encrypt ? _mm_aesenclast_si128(b[i], last) : _mm_aesdeclast_si128(b[i], last);
  }
  #pragma GCC unroll 16
  for (std::size_t i = 0; i < count; i++) storeu(out + 16 * i, b[i]);
}

// Blocks 0 .. blocks - 1 with tweaks T, 2T, ...; on return `*t` is the tweak of the next block.
template <bool Encrypt>
TESSIL_AESNI void xts_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                             __m128i* t, const RoundKeys* rks, unsigned rounds) {
  alignas(16) __m128i tweaks[6];
  while (blocks > 0) {
    const std::size_t todo = blocks < 6 ? blocks : 6;
    for (std::size_t i = 0; i < todo; i++) {
      tweaks[i] = *t;
      *t = xts_double(*t);
    }
    for (std::size_t i = todo; i < 6; i++) tweaks[i] = _mm_setzero_si128();
    switch (todo) {
      case 1: xts_n<1, Encrypt>(in, out, 1, tweaks, rks->k, rounds); break;
      case 2: xts_n<2, Encrypt>(in, out, 2, tweaks, rks->k, rounds); break;
      case 3: xts_n<3, Encrypt>(in, out, 3, tweaks, rks->k, rounds); break;
      case 4: xts_n<4, Encrypt>(in, out, 4, tweaks, rks->k, rounds); break;
      default: xts_n<6, Encrypt>(in, out, todo, tweaks, rks->k, rounds); break;
    }
    in += 16 * todo;
    out += 16 * todo;
    blocks -= todo;
  }
  TESSIL_cleanse(tweaks, sizeof(tweaks));
}

// The first tweak (E_key2(iv)) and the data key's round keys; both wiped, and the registers
// cleared, when the call ends.
struct XtsSetup {
  TESSIL_AESNI XtsSetup(const AES_KEY* key1, const AES_KEY* key2, const std::uint8_t iv[16],
                        std::size_t) {
    aes_hw_encrypt(iv, reinterpret_cast<std::uint8_t*>(&t), key2);
    load_round_keys(&rks, key1);
  }
  ~XtsSetup() {
    TESSIL_cleanse(&t, sizeof(t));
    TESSIL_cleanse(&rks, sizeof(rks));
    tessil_clear_xmm();
  }
  alignas(16) __m128i t;
  RoundKeys rks;
};

}  // namespace

TESSIL_AESNI void aes_hw_xts_encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                                     const AES_KEY* key1, const AES_KEY* key2,
                                     const std::uint8_t iv[16]) {
  if (length < 16) return;
  XtsSetup x(key1, key2, iv, length);
  __m128i& t = x.t;
  const RoundKeys& rks = x.rks;
  const unsigned rounds = key1->rounds;
  const std::size_t m = length / 16;
  const std::size_t r = length % 16;
  xts_blocks<true>(in, out, m, &t, &rks, rounds);
  if (r > 0) {
    // Ciphertext stealing: the last r output bytes are the head of C(m-1); block m-1 is
    // re-encrypted from the trailing plaintext and the tail of C(m-1), with the tweak of block m.
    alignas(16) std::uint8_t block[16];
    std::uint8_t* last = out + 16 * (m - 1);
    alignas(16) std::uint8_t tail[16];
    std::memcpy(block, last, 16);
    std::memcpy(tail, in + 16 * m, r);  // read before out (maybe == in) is written
    std::memcpy(out + 16 * m, block, r);
    std::memcpy(block, tail, r);
    xts_n<1, true>(block, last, 1, &t, rks.k, rounds);
    TESSIL_cleanse(block, sizeof(block));
    TESSIL_cleanse(tail, sizeof(tail));
  }
}

TESSIL_AESNI void aes_hw_xts_decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                                     const AES_KEY* key1, const AES_KEY* key2,
                                     const std::uint8_t iv[16]) {
  if (length < 16) return;
  XtsSetup x(key1, key2, iv, length);
  __m128i& t = x.t;
  const RoundKeys& rks = x.rks;
  const unsigned rounds = key1->rounds;
  const std::size_t m = length / 16;
  const std::size_t r = length % 16;
  xts_blocks<false>(in, out, r > 0 ? m - 1 : m, &t, &rks, rounds);
  if (r > 0) {
    // C(m-1) goes with the tweak of block m; the stolen block with the tweak of block m-1.
    alignas(16) __m128i tweaks[2];
    tweaks[0] = t;
    tweaks[1] = xts_double(t);
    alignas(16) std::uint8_t pp[16];
    xts_n<1, false>(in + 16 * (m - 1), pp, 1, &tweaks[1], rks.k, rounds);
    alignas(16) std::uint8_t block[16];
    std::memcpy(block, pp, 16);
    std::memcpy(block, in + 16 * m, r);
    std::memcpy(out + 16 * m, pp, r);
    xts_n<1, false>(block, out + 16 * (m - 1), 1, &tweaks[0], rks.k, rounds);
    TESSIL_cleanse(tweaks, sizeof(tweaks));
    TESSIL_cleanse(pp, sizeof(pp));
    TESSIL_cleanse(block, sizeof(block));
  }
}

TESSIL_END_NAMESPACE
