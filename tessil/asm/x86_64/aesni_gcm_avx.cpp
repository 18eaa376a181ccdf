// AES-GCM with AES-NI counter mode stitched to PCLMULQDQ GHASH, six blocks per pass, over the
// AVX GHASH table (H^1 .. H^6 of its eight powers). GCM hands these routines the bulk of a
// _ctr32 call on AES-NI keys and does the rest itself.
#define TESSIL_GHASH_TARGET "aes,pclmul,avx,movbe"
#include "tessil/asm/x86_64/ghash_clmul_impl.hpp"
#include "tessil/asm/x86_64/clear_vectors.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

constexpr size_t kGroup = 96;  // six blocks

// The round keys are read from the caller's schedule where they are, so no copy of them is left
// on this routine's stack.
struct StitchState {
  const uint32_t* rk;
  __m128i counter;  // the counter block of the next block, standard byte order
};

// Round key r (the schedule need not be 16-byte aligned).
TESSIL_GHASH_FN __m128i round_key(const StitchState* s, unsigned r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s->rk + 4 * r));
}

TESSIL_GHASH_FN __m128i byte15(int v) {
  return _mm_set_epi8(char(v), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The six counter blocks of one pass, and the counter advanced by six. The last byte is
// incremented with byte additions while it has room; otherwise every block gets a full 32-bit
// big-endian increment. Either way only bytes 12-15 change. The counter is public (it comes
// from the nonce), so the choice may branch.
TESSIL_GHASH_FN void next_counters(StitchState* s, __m128i out[6]) {
  const __m128i c = s->counter;
  if (static_cast<unsigned>(_mm_extract_epi8(c, 15)) <= 255 - 6) {
    #pragma GCC unroll 8
    for (int i = 0; i < 6; i++) out[i] = _mm_add_epi8(c, byte15(i));
    s->counter = _mm_add_epi8(c, byte15(6));
  } else {
    // Bytes 12-15 swapped into a little-endian word 3, added to, and swapped back.
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i le = _mm_shuffle_epi8(c, swap);
    #pragma GCC unroll 8
    for (int i = 0; i < 6; i++) out[i] = _mm_shuffle_epi8(_mm_add_epi32(le, _mm_set_epi32(i, 0, 0, 0)), swap);
    s->counter = _mm_shuffle_epi8(_mm_add_epi32(le, _mm_set_epi32(6, 0, 0, 0)), swap);
  }
}

// Encrypts six counter blocks and XORs them with six input blocks; with Hash, the six blocks at
// `hin` (the accumulator XORed into the first) are multiplied by H^6 .. H^1 between the rounds
// and reduced once, and the new accumulator is returned. Every input is read before any output
// is written, so in == out works.
template <unsigned Rounds, bool Hash>
TESSIL_GHASH_FN __m128i ctr6(StitchState* s, const uint8_t* in, uint8_t* out, __m128i x,
                            const uint8_t* hin, const u128* t) {
  __m128i b[6];
  next_counters(s, b);
  #pragma GCC unroll 8
  for (int i = 0; i < 6; i++) b[i] = _mm_xor_si128(b[i], round_key(s, 0));
  ClmulAcc acc = acc_zero();
#pragma GCC unroll 16
  for (unsigned r = 1; r <= Rounds; r++) {
    if (Hash && r <= 6) {
      __m128i h = load_reversed(hin + 16 * (r - 1));
      if (r == 1) h = _mm_xor_si128(h, x);
      acc_mul_power(acc, h, t, 7 - r);
      // Keeps each block's products in the round they are written in: formed all ahead of the
      // rounds, they outnumber the sixteen registers and go through the stack.
      __asm__("" : "+x"(acc.lo), "+x"(acc.hi), "+x"(acc.mid));
    }
    #pragma GCC unroll 8
    for (int i = 0; i < 6; i++) b[i] = _mm_aesenc_si128(b[i], round_key(s, r));
  }
  __m128i last[6];
  #pragma GCC unroll 8
  for (int i = 0; i < 6; i++) {
    last[i] = _mm_xor_si128(round_key(s, Rounds + 1),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)));
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 6; i++) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_aesenclast_si128(b[i], last[i]));
  }
  return Hash ? acc_reduce(acc) : x;
}

template <unsigned Rounds>
TESSIL_GHASH_FN __m128i encrypt_groups(StitchState* s, const uint8_t* in, uint8_t* out,
                                       size_t total, __m128i x, const u128* t) {
  // Each pass encrypts a group while hashing the ciphertext of the group two before it, so the
  // hashing never waits for the last rounds of the pass before. The first two groups are only
  // encrypted; the last two are hashed after the loop (total is at least three groups).
  ctr6<Rounds, false>(s, in, out, x, nullptr, t);
  ctr6<Rounds, false>(s, in + kGroup, out + kGroup, x, nullptr, t);
  for (size_t done = 2 * kGroup; done < total; done += kGroup) {
    x = ctr6<Rounds, true>(s, in + done, out + done, x, out + done - 2 * kGroup, t);
  }
  x = ghash_blocks<6>(x, out + total - 2 * kGroup, t);
  return ghash_blocks<6>(x, out + total - kGroup, t);
}

template <unsigned Rounds>
TESSIL_GHASH_FN __m128i decrypt_groups(StitchState* s, const uint8_t* in, uint8_t* out,
                                       size_t total, __m128i x, const u128* t) {
  // The ciphertext is the input: each group is hashed while it is decrypted. Nothing at or
  // beyond in + total is read.
  for (size_t done = 0; done < total; done += kGroup) {
    x = ctr6<Rounds, true>(s, in + done, out + done, x, in + done, t);
  }
  return x;
}

TESSIL_GHASH_FN void load_state(StitchState* s, const AES_KEY* key, const uint8_t ivec[16]) {
  s->rk = key->rd_key;
  s->counter = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ivec));
}

// Xi and the counter back to the caller; the registers that held round keys cleared.
TESSIL_GHASH_FN void finish(StitchState* s, __m128i x, uint8_t ivec[16], uint8_t Xi[16]) {
  store_reversed(Xi, x);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ivec), s->counter);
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
  __m128i x = load_reversed(Xi);
  if (key->rounds < 11) {
    x = encrypt_groups<9>(&s, in, out, total, x, Htable);
  } else if (key->rounds == 11) {
    x = encrypt_groups<11>(&s, in, out, total, x, Htable);
  } else {
    x = encrypt_groups<13>(&s, in, out, total, x, Htable);
  }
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
  __m128i x = load_reversed(Xi);
  if (key->rounds < 11) {
    x = decrypt_groups<9>(&s, in, out, total, x, Htable);
  } else if (key->rounds == 11) {
    x = decrypt_groups<11>(&s, in, out, total, x, Htable);
  } else {
    x = decrypt_groups<13>(&s, in, out, total, x, Htable);
  }
  finish(&s, x, ivec, Xi);
  return total;
}

TESSIL_END_NAMESPACE
