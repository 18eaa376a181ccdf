// Constant-time GHASH with SSSE3 byte shuffles, for processors without carry-less multiply.
//
// Blocks are handled as coefficient integers (bit j of the little-endian 128-bit value is the
// coefficient of x^j; the standard's byte order with each byte bit-reversed). The table holds
// T[n] = n(x) * H for the 16 polynomials n of degree below 4, transposed: slot i is byte i of
// all 16 entries. A product X * H is the sum over the 32 nibbles of X of T[nibble] shifted into
// place; one shuffle of slot i against all nibbles at once gives byte i of every needed entry,
// so every table byte is read for every input byte and no address depends on H or data.
#include <tmmintrin.h>

#include <cstring>

#include "tessil/crypto/core/modes/internal.hpp"
#include "tessil/asm/x86_64/clear_vectors.hpp"

#define TESSIL_SSSE3 __attribute__((target("ssse3")))

TESSIL_BEGIN_NAMESPACE
namespace {

// Reverses the bits of every byte.
TESSIL_SSSE3 inline __m128i reverse_bits(__m128i x) {
  // rev4(n) in the high nibble for the low nibble, and in the low nibble for the high nibble.
  const __m128i lo_table =
      _mm_setr_epi8(0x00, char(0x80), 0x40, char(0xc0), 0x20, char(0xa0), 0x60, char(0xe0), 0x10,
                    char(0x90), 0x50, char(0xd0), 0x30, char(0xb0), 0x70, char(0xf0));
  const __m128i hi_table = _mm_setr_epi8(0x0, 0x8, 0x4, 0xc, 0x2, 0xa, 0x6, 0xe, 0x1, 0x9, 0x5,
                                         0xd, 0x3, 0xb, 0x7, 0xf);
  const __m128i mask = _mm_set1_epi8(0x0f);
  const __m128i lo = _mm_and_si128(x, mask);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), mask);
  return _mm_or_si128(_mm_shuffle_epi8(lo_table, lo), _mm_shuffle_epi8(hi_table, hi));
}

// 256-bit value shifted left by one byte.
TESSIL_SSSE3 inline void shift_byte(__m128i& lo, __m128i& hi) {
  hi = _mm_or_si128(_mm_slli_si128(hi, 1), _mm_srli_si128(lo, 15));
  lo = _mm_slli_si128(lo, 1);
}

// Sum over the 16 bytes b of T[nibble_b] * x^(8b), for one set of nibbles.
TESSIL_SSSE3 inline void accumulate(const __m128i* slots, __m128i nibbles, __m128i& lo, __m128i& hi) {
  lo = _mm_shuffle_epi8(_mm_loadu_si128(slots + 15), nibbles);
  hi = _mm_setzero_si128();
  for (int i = 14; i >= 0; i--) {
    shift_byte(lo, hi);
    lo = _mm_xor_si128(lo, _mm_shuffle_epi8(_mm_loadu_si128(slots + i), nibbles));
  }
}

// X * H for X as a coefficient integer.
TESSIL_SSSE3 inline __m128i mul(__m128i x, const __m128i* slots) {
  const __m128i mask = _mm_set1_epi8(0x0f);
  __m128i elo, ehi, olo, ohi;
  accumulate(slots, _mm_and_si128(x, mask), elo, ehi);
  accumulate(slots, _mm_and_si128(_mm_srli_epi16(x, 4), mask), olo, ohi);
  // The high nibbles sit four bits up.
  uint64_t r[4], o[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r), elo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 2), ehi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), olo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2), ohi);
  r[0] ^= o[0] << 4;
  r[1] ^= (o[1] << 4) | (o[0] >> 60);
  r[2] ^= (o[2] << 4) | (o[1] >> 60);
  r[3] ^= (o[3] << 4) | (o[2] >> 60);
  // Reduce modulo x^128 + x^7 + x^2 + x + 1.
  const uint64_t t0 = r[2], t1 = r[3];
  r[0] ^= t0 ^ (t0 << 1) ^ (t0 << 2) ^ (t0 << 7);
  r[1] ^= t1 ^ ((t1 << 1) | (t0 >> 63)) ^ ((t1 << 2) | (t0 >> 62)) ^ ((t1 << 7) | (t0 >> 57));
  const uint64_t ov = (t1 >> 63) ^ (t1 >> 62) ^ (t1 >> 57);
  r[0] ^= ov ^ (ov << 1) ^ (ov << 2) ^ (ov << 7);
  const __m128i out = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
  std::memset(r, 0, sizeof(r));
  std::memset(o, 0, sizeof(o));
  __asm__ volatile("" : : "r"(r), "r"(o) : "memory");
  return out;
}


}  // namespace

TESSIL_SSSE3 void gcm_init_ssse3(u128 Htable[16], const uint64_t H[2]) {
  // H as a coefficient integer.
  uint8_t hb[16];
  for (int i = 0; i < 8; i++) {
    hb[i] = uint8_t(H[0] >> (56 - 8 * i));
    hb[8 + i] = uint8_t(H[1] >> (56 - 8 * i));
  }
  uint64_t h[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h),
                   reverse_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hb))));
  // T[1], T[2], T[4], T[8] = H * x^k, doubling with a masked reduction; the rest are sums.
  uint64_t t[16][2] = {};
  t[1][0] = h[0];
  t[1][1] = h[1];
  for (int k = 1; k < 4; k++) {
    const uint64_t* p = t[1 << (k - 1)];
    const uint64_t carry = 0 - (p[1] >> 63);
    t[1 << k][0] = (p[0] << 1) ^ (0x87 & carry);
    t[1 << k][1] = (p[1] << 1) | (p[0] >> 63);
  }
  for (int n = 3; n < 16; n++) {
    if ((n & (n - 1)) == 0) continue;
    const int low = n & -n;
    t[n][0] = t[low][0] ^ t[n ^ low][0];
    t[n][1] = t[low][1] ^ t[n ^ low][1];
  }
  // Transpose: slot i holds byte i of every entry.
  uint8_t* out = reinterpret_cast<uint8_t*>(Htable);
  for (int i = 0; i < 16; i++) {
    for (int n = 0; n < 16; n++) {
      out[16 * i + n] = uint8_t((i < 8 ? t[n][0] >> (8 * i) : t[n][1] >> (8 * (i - 8))));
    }
  }
  std::memset(t, 0, sizeof(t));
  std::memset(h, 0, sizeof(h));
  std::memset(hb, 0, sizeof(hb));
  __asm__ volatile("" : : "r"(t), "r"(h), "r"(hb) : "memory");
  tessil_clear_xmm();
}

TESSIL_SSSE3 void gcm_gmult_ssse3(uint8_t Xi[16], const u128 Htable[16]) {
  const __m128i* slots = reinterpret_cast<const __m128i*>(Htable);
  __m128i x = reverse_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Xi)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), reverse_bits(mul(x, slots)));
  tessil_clear_xmm();
}

TESSIL_SSSE3 void gcm_ghash_ssse3(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in,
                                  size_t len) {
  const __m128i* slots = reinterpret_cast<const __m128i*>(Htable);
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Xi));
  for (size_t blocks = len / 16; blocks > 0; blocks--, in += 16) {
    x = _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    x = reverse_bits(mul(reverse_bits(x), slots));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), x);
  tessil_clear_xmm();
}

TESSIL_END_NAMESPACE
