#pragma once
// Carry-less-multiply GHASH arithmetic shared by the PCLMULQDQ, AVX and stitched AES-GCM units.
// Each includes it after defining TESSIL_GHASH_TARGET (its target attribute), so every function
// here is compiled for that unit's instruction set and has internal linkage.
//
// Values are the byte-reversed blocks read as little-endian 128-bit numbers, and H enters as
// H' = mulX_POLYVAL(ByteReverse(H)); a product a * b * x^-128 reduced modulo the POLYVAL
// polynomial x^128 + x^127 + x^126 + x^121 + 1 is then exactly the GHASH multiplication.
//
// Table layout (16-byte slots): group g (g = 0..3) is slots 3g, 3g+1, 3g+2 holding H^(2g+1),
// H^(2g+2) and their Karatsuba halves (hi ^ lo of each, in the low and the high 64 bits).

#include <immintrin.h>

#include <cstring>

#include "tessil/crypto/core/modes/internal.hpp"

#ifndef TESSIL_GHASH_TARGET
#error "define TESSIL_GHASH_TARGET before including ghash_clmul_impl.hpp"
#endif

#define TESSIL_GHASH_ENTRY __attribute__((target(TESSIL_GHASH_TARGET)))
#define TESSIL_GHASH_FN TESSIL_GHASH_ENTRY inline

TESSIL_BEGIN_NAMESPACE
namespace {

TESSIL_GHASH_FN __m128i byte_reverse(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}
TESSIL_GHASH_FN __m128i load_reversed(const uint8_t* p) {
  return byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
TESSIL_GHASH_FN void store_reversed(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), byte_reverse(v));
}

// An unreduced sum of Karatsuba products.
struct ClmulAcc {
  __m128i lo, hi, mid;
};

TESSIL_GHASH_FN ClmulAcc acc_zero() {
  return {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
}

// acc += x * h, with `hk` holding hi ^ lo of h in the 64-bit half `KaraHigh` selects.
template <bool KaraHigh>
TESSIL_GHASH_FN void acc_mul(ClmulAcc& acc, __m128i x, __m128i h, __m128i hk) {
  acc.lo = _mm_xor_si128(acc.lo, _mm_clmulepi64_si128(x, h, 0x00));
  acc.hi = _mm_xor_si128(acc.hi, _mm_clmulepi64_si128(x, h, 0x11));
  const __m128i xk = _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4e));
  acc.mid = _mm_xor_si128(acc.mid, _mm_clmulepi64_si128(xk, hk, KaraHigh ? 0x10 : 0x00));
}

// The 256-bit sum times x^-128, reduced: two folds of 64 bits by the POLYVAL constant.
TESSIL_GHASH_FN __m128i acc_reduce(const ClmulAcc& acc) {
  const __m128i mid = _mm_xor_si128(acc.mid, _mm_xor_si128(acc.lo, acc.hi));
  __m128i lo = _mm_xor_si128(acc.lo, _mm_slli_si128(mid, 8));
  const __m128i hi = _mm_xor_si128(acc.hi, _mm_srli_si128(mid, 8));
  const __m128i poly = _mm_set_epi64x(0, static_cast<long long>(0xc200000000000000));
  __m128i t = _mm_clmulepi64_si128(lo, poly, 0x00);
  lo = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4e), t);
  t = _mm_clmulepi64_si128(lo, poly, 0x00);
  lo = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4e), t);
  return _mm_xor_si128(hi, lo);
}

TESSIL_GHASH_FN __m128i kara_of(__m128i h) { return _mm_xor_si128(h, _mm_shuffle_epi32(h, 0x4e)); }

TESSIL_GHASH_FN __m128i dot(__m128i a, __m128i b) {
  ClmulAcc acc = acc_zero();
  acc_mul<false>(acc, a, b, kara_of(b));
  return acc_reduce(acc);
}

TESSIL_GHASH_FN __m128i table_slot(const u128* t, unsigned slot) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t) + slot);
}

// acc += x * H^n (n = 1..8) from the table.
TESSIL_GHASH_FN void acc_mul_power(ClmulAcc& acc, __m128i x, const u128* t, unsigned n) {
  const unsigned g = (n - 1) / 2;
  const __m128i h = table_slot(t, 3 * g + (n - 1) % 2);
  const __m128i hk = table_slot(t, 3 * g + 2);
  if ((n - 1) % 2 == 0) {
    acc_mul<false>(acc, x, h, hk);
  } else {
    acc_mul<true>(acc, x, h, hk);
  }
}

// Fills groups 0 .. groups-1 of the table (H^1 .. H^(2 groups)).
TESSIL_GHASH_FN void clmul_init_table(u128 Htable[16], const uint64_t H[2], unsigned groups) {
  const uint64_t carry = 0 - (H[0] >> 63);
  const uint64_t hi = ((H[0] << 1) | (H[1] >> 63)) ^ (0xc200000000000000 & carry);
  const uint64_t lo = (H[1] << 1) ^ (1 & carry);
  const __m128i h1 = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  __m128i* out = reinterpret_cast<__m128i*>(Htable);
  std::memset(Htable, 0, 16 * sizeof(u128));
  __m128i odd = h1;
  for (unsigned g = 0; g < groups; g++) {
    const __m128i even = dot(odd, h1);
    _mm_storeu_si128(out + 3 * g, odd);
    _mm_storeu_si128(out + 3 * g + 1, even);
    _mm_storeu_si128(out + 3 * g + 2, _mm_unpacklo_epi64(kara_of(odd), kara_of(even)));
    odd = dot(even, h1);
  }
}

// x <- (x ^ B1) * H^N + B2 * H^(N-1) + ... + BN * H, one reduction.
template <unsigned N>
TESSIL_GHASH_FN __m128i ghash_blocks(__m128i x, const uint8_t* in, const u128* t) {
  ClmulAcc acc = acc_zero();
  for (unsigned i = 0; i < N; i++) {
    __m128i b = load_reversed(in + 16 * i);
    if (i == 0) b = _mm_xor_si128(b, x);
    acc_mul_power(acc, b, t, N - i);
  }
  return acc_reduce(acc);
}

TESSIL_GHASH_FN void clmul_gmult(uint8_t Xi[16], const u128 Htable[16]) {
  ClmulAcc acc = acc_zero();
  acc_mul_power(acc, load_reversed(Xi), Htable, 1);
  store_reversed(Xi, acc_reduce(acc));
}

}  // namespace
TESSIL_END_NAMESPACE
