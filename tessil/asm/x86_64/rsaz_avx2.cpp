// 1024-bit exponentiation in a redundant form of 29-bit digits on 256-bit vectors (AVX2): the
// conversions, the Montgomery product and repeated square (R = 2^1044), the scatter and the
// gather of a 4608-byte table of 32 powers that reads every entry. Every function carries the
// target attribute; only RSAZ_1024_mod_exp_avx2 is external.
//
// Redundant form: 40 slots of 64 bits; slot i < 36 holds digit i (value sum d_i 2^(29 i)),
// slots 36..39 are zero. Montgomery values are kept below 2m (R > 4m). Products accumulate
// digit by digit in 64-bit lanes; carries are normalized every eight digits of the second factor,
// before any lane could overflow, and fully at the end, so every output digit is below 2^29.
#include <immintrin.h>

#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/bn/rsaz.hpp"
// After the namespace macros.
#include "tessil/asm/x86_64/clear_vectors.hpp"
#include "tessil/crypto/mem.hpp"

#define TESSIL_AVX2_TARGET __attribute__((target("avx2,bmi2")))

TESSIL_BEGIN_NAMESPACE

namespace {

constexpr uint64_t kDigit29Mask = (uint64_t{1} << 29) - 1;
constexpr size_t kSlots = 40;
constexpr size_t kDigits = 36;

// 1 and 2^80 (digit 2 = 2^22) in the redundant form.
alignas(32) constexpr uint64_t rsaz_one[kSlots] = {1};
alignas(32) constexpr uint64_t rsaz_two80[kSlots] = {0, 0, uint64_t{1} << 22};

TESSIL_AVX2_TARGET void rsaz_1024_norm2red_avx2(uint64_t* out, const uint64_t* in) {
  for (size_t i = 0; i < kDigits; i++) {
    const size_t bit = 29 * i;
    const size_t w = bit / 64;
    const size_t s = bit % 64;
    uint64_t v = in[w] >> s;
    if (s > 64 - 29 && w + 1 < 16) {
      v |= in[w + 1] << (64 - s);
    }
    out[i] = v & kDigit29Mask;
  }
  for (size_t i = kDigits; i < kSlots; i++) {
    out[i] = 0;
  }
}

// The value (below 2^1024, digits below 2^32) as 16 words: each word the sum of the digits that
// overlap it, shifted into place, with one carry pass.
TESSIL_AVX2_TARGET void rsaz_1024_red2norm_avx2(uint64_t* out, const uint64_t* in) {
  unsigned __int128 sums[17] = {};
  for (size_t i = 0; i < kDigits; i++) {
    const size_t bit = 29 * i;
    const unsigned __int128 v = static_cast<unsigned __int128>(in[i]) << (bit % 64);
    sums[bit / 64] += static_cast<uint64_t>(v);
    sums[bit / 64 + 1] += static_cast<uint64_t>(v >> 64);
  }
  unsigned __int128 carry = 0;
  for (size_t w = 0; w < 16; w++) {
    const unsigned __int128 x = sums[w] + carry;
    out[w] = static_cast<uint64_t>(x);
    carry = x >> 64;
  }
}

// Digits from..to-1 of the accumulator each keep 29 bits and pass the rest up (the last passes
// it to `to`).
TESSIL_AVX2_TARGET inline void normalize(uint64_t* acc, size_t from, size_t to) {
  uint64_t carry = 0;
  for (size_t j = from; j < to; j++) {
    const uint64_t v = acc[j] + carry;
    acc[j] = v & kDigit29Mask;
    carry = v >> 29;
  }
  acc[to] += carry;
}

// out = a b R^-1 mod m, below 2m for a, b below 2m; out may be a, b or both. Operand scanning:
// for each digit b_i, a b_i and m y (y making the lowest digit divisible by 2^29) are added at
// the current position with unaligned vector loads, and the lowest digit's excess moves up.
TESSIL_AVX2_TARGET void rsaz_1024_mul_avx2(uint64_t* out, const uint64_t* a, const uint64_t* b,
                                           const uint64_t* m, uint64_t k0) {
  alignas(32) uint64_t acc[kDigits + kSlots + 8] = {};
  const uint64_t k = k0 & kDigit29Mask;
  __m256i av[9], mv[9];
  for (size_t v = 0; v < 9; v++) {
    av[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * v));
    mv[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 4 * v));
  }
  for (size_t i = 0; i < kDigits; i++) {
    const uint64_t bi = b[i];
    const uint64_t y = ((acc[i] + a[0] * bi) * k) & kDigit29Mask;
    const __m256i bv = _mm256_set1_epi64x(static_cast<long long>(bi));
    const __m256i yv = _mm256_set1_epi64x(static_cast<long long>(y));
    for (size_t v = 0; v < 9; v++) {
      auto* p = reinterpret_cast<__m256i*>(acc + i + 4 * v);
      __m256i x = _mm256_loadu_si256(p);
      x = _mm256_add_epi64(x, _mm256_mul_epu32(av[v], bv));
      x = _mm256_add_epi64(x, _mm256_mul_epu32(mv[v], yv));
      _mm256_storeu_si256(p, x);
    }
    acc[i + 1] += acc[i] >> 29;
    if (i % 8 == 7) {
      // Each step adds below 2^59.01 to a digit: eight steps stay far from 2^64.
      normalize(acc, i + 1, i + 1 + kDigits);
    }
  }
  normalize(acc, kDigits, 2 * kDigits);
  for (size_t j = 0; j < kDigits; j++) {
    out[j] = acc[kDigits + j];
  }
  for (size_t j = kDigits; j < kSlots; j++) {
    out[j] = 0;
  }
  TESSIL_cleanse(acc, sizeof(acc));
}

// count Montgomery squarings, from a into out (which may be a).
TESSIL_AVX2_TARGET void rsaz_1024_sqr_avx2(uint64_t* out, const uint64_t* a, const uint64_t* m,
                                           uint64_t k0, int count) {
  const uint64_t* x = a;
  for (int c = 0; c < count; c++) {
    rsaz_1024_mul_avx2(out, x, x, m, k0);
    x = out;
  }
}

// Entry `index` (public): the low 32 bits of digits 4c..4c+3 at byte 512 c + 16 index.
TESSIL_AVX2_TARGET void rsaz_1024_scatter5_avx2(uint8_t* table, const uint64_t* in, int index) {
  for (size_t c = 0; c < 9; c++) {
    for (size_t k = 0; k < 4; k++) {
      const uint32_t d = static_cast<uint32_t>(in[4 * c + k]);
      std::memcpy(table + 512 * c + 16 * static_cast<size_t>(index) + 4 * k, &d, 4);
    }
  }
}

// out = entry `index` (secret): every chunk's 512 bytes are read, masked and ORed.
TESSIL_AVX2_TARGET void rsaz_1024_gather5_avx2(uint64_t* out, const uint8_t* table, int index) {
  __m256i masks[16];
  const __m256i idx = _mm256_set1_epi32(index);
  __m256i counter = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i two = _mm256_set1_epi32(2);
  for (size_t t = 0; t < 16; t++) {
    masks[t] = _mm256_cmpeq_epi32(counter, idx);
    counter = _mm256_add_epi32(counter, two);
  }
  for (size_t c = 0; c < 9; c++) {
    const auto* chunk = reinterpret_cast<const __m256i*>(table + 512 * c);
    __m256i acc = _mm256_setzero_si256();
    for (size_t t = 0; t < 16; t++) {
      acc = _mm256_or_si256(acc, _mm256_and_si256(_mm256_load_si256(chunk + t), masks[t]));
    }
    const __m128i digits =
        _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * c), _mm256_cvtepu32_epi64(digits));
  }
  for (size_t j = kDigits; j < kSlots; j++) {
    out[j] = 0;
  }
}

TESSIL_AVX2_TARGET void rsaz_1024_mod_exp_avx2_body(BN_ULONG result[16], const BN_ULONG base[16],
                                                    const BN_ULONG exponent[16],
                                                    const BN_ULONG m_norm[16],
                                                    const BN_ULONG RR[16], BN_ULONG k0,
                                                    uint8_t* storage) {
  TESSIL_CHECK((reinterpret_cast<uintptr_t>(storage) & 63) == 0);
  auto* slots = reinterpret_cast<uint64_t*>(storage);
  uint64_t* mod;
  uint64_t* acc;
  uint64_t* bas;
  if (reinterpret_cast<uintptr_t>(storage) % 4096 >= 3776) {
    // The first 320 bytes cross a page: the modulus takes the third slot.
    mod = slots + 2 * kSlots;
    acc = slots;
    bas = slots + kSlots;
  } else {
    mod = slots;
    acc = slots + kSlots;
    bas = slots + 2 * kSlots;
  }
  uint8_t* table = storage + 960;
  auto* rr = reinterpret_cast<uint64_t*>(table);  // R^2 is prepared where the table goes

  rsaz_1024_norm2red_avx2(mod, m_norm);
  rsaz_1024_norm2red_avx2(bas, base);
  rsaz_1024_norm2red_avx2(rr, RR);
  // RR = 2^2048: 2^3052, then 2^(3052 + 80 - 1044) = 2^2088 = R^2 (mod m).
  rsaz_1024_mul_avx2(rr, rr, rr, mod, k0);
  rsaz_1024_mul_avx2(rr, rr, rsaz_two80, mod, k0);
  rsaz_1024_mul_avx2(acc, rr, rsaz_one, mod, k0);  // R, one in Montgomery form
  rsaz_1024_mul_avx2(bas, bas, rr, mod, k0);       // base R

  rsaz_1024_scatter5_avx2(table, acc, 0);
  rsaz_1024_scatter5_avx2(table, bas, 1);
  rsaz_1024_sqr_avx2(acc, bas, mod, k0, 1);
  rsaz_1024_scatter5_avx2(table, acc, 2);
  for (int i = 4; i < 32; i *= 2) {
    rsaz_1024_sqr_avx2(acc, acc, mod, k0, 1);
    rsaz_1024_scatter5_avx2(table, acc, i);
  }
  for (int i = 3; i < 32; i += 2) {
    rsaz_1024_gather5_avx2(acc, table, i - 1);
    rsaz_1024_mul_avx2(acc, acc, bas, mod, k0);
    rsaz_1024_scatter5_avx2(table, acc, i);
    for (int j = 2 * i; j < 32; j *= 2) {
      rsaz_1024_sqr_avx2(acc, acc, mod, k0, 1);
      rsaz_1024_scatter5_avx2(table, acc, j);
    }
  }

  // All 1024 exponent bits: 5 at the top, 203 windows of 5, then 4.
  const auto* e = reinterpret_cast<const uint8_t*>(exponent);
  rsaz_1024_gather5_avx2(acc, table, e[127] >> 3);
  for (int w = 1014; w >= 4; w -= 5) {
    rsaz_1024_sqr_avx2(acc, acc, mod, k0, 5);
    const unsigned window = (static_cast<unsigned>(e[w / 8]) | static_cast<unsigned>(e[w / 8 + 1]) << 8);
    rsaz_1024_gather5_avx2(bas, table, static_cast<int>((window >> (w % 8)) & 31));
    rsaz_1024_mul_avx2(acc, acc, bas, mod, k0);
  }
  rsaz_1024_sqr_avx2(acc, acc, mod, k0, 4);
  rsaz_1024_gather5_avx2(bas, table, e[0] & 15);
  rsaz_1024_mul_avx2(acc, acc, bas, mod, k0);

  // Out of Montgomery form (at most m), then one masked subtraction.
  rsaz_1024_mul_avx2(acc, acc, rsaz_one, mod, k0);
  rsaz_1024_red2norm_avx2(result, acc);
  BN_ULONG tmp[16];
  bn_reduce_once_in_place(result, 0, m_norm, tmp, 16);
  TESSIL_cleanse(tmp, sizeof(tmp));
  TESSIL_cleanse(storage, kRsazAvx2StorageBytes);
}

}  // namespace

void RSAZ_1024_mod_exp_avx2(BN_ULONG result[16], const BN_ULONG base[16],
                            const BN_ULONG exponent[16], const BN_ULONG m[16],
                            const BN_ULONG RR[16], BN_ULONG k0, uint8_t* storage) {
  rsaz_1024_mod_exp_avx2_body(result, base, exponent, m, RR, k0, storage);
  tessil_clear_ymm();
}

TESSIL_END_NAMESPACE
