// The P-256 kernels, base forms (the ordinary 64-bit multiply), the 128-bit table selections
// and the public entries, which take the MULX/ADX forms of p256_x86_64_adx.cpp when the
// processor has BMI2 and ADX, and the AVX2 selections of p256_select_avx2.cpp when it has AVX2.
#include <emmintrin.h>

#define TESSIL_P256K_ATTR
#include "tessil/asm/x86_64/p256_kernels_impl.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/ec/p256_kernels.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

using p256k::u128;

// res = a·b·2^-256 mod m (a, b < m): four word-serial passes, each a row a·b[i] into the
// five-word running value and one reduction step with the digit t[0]·n0, then the final
// conditional subtraction.
TESSIL_P256K_INLINE void mont_mul(uint64_t res[4], const uint64_t a[4], const uint64_t b[4],
                                  const uint64_t m[4], uint64_t n0) {
  uint64_t t[5] = {0, 0, 0, 0, 0};
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++) {
    u128 acc = 0;
    _Pragma("GCC unroll 4") for (int j = 0; j < 4; j++) {
      acc += static_cast<u128>(a[j]) * b[i] + t[j];
      t[j] = static_cast<uint64_t>(acc);
      acc >>= 64;
    }
    acc += t[4];
    t[4] = static_cast<uint64_t>(acc);
    uint64_t top = static_cast<uint64_t>(acc >> 64);
    const uint64_t q = t[0] * n0;
    acc = static_cast<u128>(q) * m[0] + t[0];
    acc >>= 64;
    _Pragma("GCC unroll 3") for (int j = 1; j < 4; j++) {
      acc += static_cast<u128>(q) * m[j] + t[j];
      t[j - 1] = static_cast<uint64_t>(acc);
      acc >>= 64;
    }
    acc += t[4];
    t[3] = static_cast<uint64_t>(acc);
    t[4] = static_cast<uint64_t>(acc >> 64) + top;
  }
  p256k::final_sub(res, t, t[4], m);
}

static inline void fe_mul(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  mont_mul(res, a, b, p256k::kP, p256k::kPN0);
}
static inline void fe_sqr(uint64_t res[4], const uint64_t a[4]) {
  mont_mul(res, a, a, p256k::kP, p256k::kPN0);
}

}  // namespace

TESSIL_END_NAMESPACE
#include "tessil/asm/x86_64/p256_point_impl.hpp"
TESSIL_BEGIN_NAMESPACE

void __ecp_nistz256_mul_montq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  mont_mul(res, a, b, p256k::kP, p256k::kPN0);
}
void __ecp_nistz256_sqr_montq(uint64_t res[4], const uint64_t a[4]) {
  mont_mul(res, a, a, p256k::kP, p256k::kPN0);
}
void ecp_nistz256_ord_mul_montq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  mont_mul(res, a, b, p256k::kN, p256k::kNN0);
}
void ecp_nistz256_ord_sqr_montq(uint64_t res[4], const uint64_t a[4], uint64_t rep) {
  TESSIL_CHECK(rep != 0);
  uint64_t t[4] = {a[0], a[1], a[2], a[3]};
  for (uint64_t i = 0; i < rep; i++) mont_mul(t, t, t, p256k::kN, p256k::kNN0);
  for (int i = 0; i < 4; i++) res[i] = t[i];
}

void __ecp_nistz256_add_toq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  p256k::add_mod(res, a, b);
}
void __ecp_nistz256_sub_fromq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  p256k::sub_mod(res, a, b);
}
void __ecp_nistz256_subq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  p256k::sub_mod(res, b, a);
}
void __ecp_nistz256_mul_by_2q(uint64_t res[4], const uint64_t a[4]) { p256k::add_mod(res, a, a); }

void ecp_nistz256_neg(uint64_t res[4], const uint64_t a[4]) {
  const uint64_t zero[4] = {0, 0, 0, 0};
  // 0 - a, then p added when it borrowed (a non-zero): 0 stays 0.
  p256k::sub_mod(res, zero, a);
}

void ecp_nistz256_point_doubleq(P256_POINT* r, const P256_POINT* a) { p256k::point_double(r, a); }
void ecp_nistz256_point_addq(P256_POINT* r, const P256_POINT* a, const P256_POINT* b) {
  p256k::point_add(r, a, b);
}
void ecp_nistz256_point_add_affineq(P256_POINT* r, const P256_POINT* a,
                                    const P256_POINT_AFFINE* b) {
  p256k::point_add_affine(r, a, b);
}

// The 128-bit selections: the index in every 32-bit lane, a lane counter from 1 stepped by one
// entry per pass; each entry is loaded whole, masked by counter == index and ORed in.
void ecp_nistz256_select_w5_128(P256_POINT* val, const P256_POINT in_t[16], int index) {
  const __m128i idx = _mm_set1_epi32(index);
  const __m128i one = _mm_set1_epi32(1);
  __m128i counter = one;
  __m128i acc[6];
  for (auto& a : acc) a = _mm_setzero_si128();
  const auto* p = reinterpret_cast<const __m128i*>(in_t);
  for (int i = 0; i < 16; i++, p += 6) {
    const __m128i mask = _mm_cmpeq_epi32(counter, idx);
    counter = _mm_add_epi32(counter, one);
    _Pragma("GCC unroll 6") for (int j = 0; j < 6; j++) {
      acc[j] = _mm_or_si128(acc[j], _mm_and_si128(_mm_load_si128(p + j), mask));
    }
  }
  auto* out = reinterpret_cast<__m128i*>(val);
  _Pragma("GCC unroll 6") for (int j = 0; j < 6; j++) _mm_storeu_si128(out + j, acc[j]);
}

void ecp_nistz256_select_w7_128(P256_POINT_AFFINE* val, const P256_POINT_AFFINE in_t[64],
                                int index) {
  const __m128i idx = _mm_set1_epi32(index);
  const __m128i one = _mm_set1_epi32(1);
  __m128i counter = one;
  __m128i acc[4];
  for (auto& a : acc) a = _mm_setzero_si128();
  const auto* p = reinterpret_cast<const __m128i*>(in_t);
  for (int i = 0; i < 64; i++, p += 4) {
    // Eight entries ahead; a prefetch past the table's end is harmless.
    _mm_prefetch(reinterpret_cast<const char*>(p + 32), _MM_HINT_T0);
    const __m128i mask = _mm_cmpeq_epi32(counter, idx);
    counter = _mm_add_epi32(counter, one);
    _Pragma("GCC unroll 4") for (int j = 0; j < 4; j++) {
      acc[j] = _mm_or_si128(acc[j], _mm_and_si128(_mm_load_si128(p + j), mask));
    }
  }
  auto* out = reinterpret_cast<__m128i*>(val);
  _Pragma("GCC unroll 4") for (int j = 0; j < 4; j++) _mm_storeu_si128(out + j, acc[j]);
}

bool ecp_nistz256_uses_x() { return CRYPTO_is_BMI2_capable() && CRYPTO_is_ADX_capable(); }

namespace {
bool use_x() { return ecp_nistz256_uses_x(); }
}  // namespace

void ecp_nistz256_point_double(P256_POINT* r, const P256_POINT* a) {
  if (use_x()) {
    ecp_nistz256_point_doublex(r, a);
  } else {
    ecp_nistz256_point_doubleq(r, a);
  }
}
void ecp_nistz256_point_add(P256_POINT* r, const P256_POINT* a, const P256_POINT* b) {
  if (use_x()) {
    ecp_nistz256_point_addx(r, a, b);
  } else {
    ecp_nistz256_point_addq(r, a, b);
  }
}
void ecp_nistz256_point_add_affine(P256_POINT* r, const P256_POINT* a,
                                   const P256_POINT_AFFINE* b) {
  if (use_x()) {
    ecp_nistz256_point_add_affinex(r, a, b);
  } else {
    ecp_nistz256_point_add_affineq(r, a, b);
  }
}
void ecp_nistz256_select_w5(P256_POINT* val, const P256_POINT in_t[16], int index) {
  if (CRYPTO_is_AVX2_capable()) {
    ecp_nistz256_avx2_select_w5(val, in_t, index);
  } else {
    ecp_nistz256_select_w5_128(val, in_t, index);
  }
}
void ecp_nistz256_select_w7(P256_POINT_AFFINE* val, const P256_POINT_AFFINE in_t[64], int index) {
  if (CRYPTO_is_AVX2_capable()) {
    ecp_nistz256_avx2_select_w7(val, in_t, index);
  } else {
    ecp_nistz256_select_w7_128(val, in_t, index);
  }
}

void ecp_nistz256_mul_mont(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  if (use_x()) {
    __ecp_nistz256_mul_montx(res, a, b);
  } else {
    __ecp_nistz256_mul_montq(res, a, b);
  }
}
void ecp_nistz256_sqr_mont(uint64_t res[4], const uint64_t a[4]) {
  if (use_x()) {
    __ecp_nistz256_sqr_montx(res, a);
  } else {
    __ecp_nistz256_sqr_montq(res, a);
  }
}
void ecp_nistz256_ord_mul_mont(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  if (use_x()) {
    ecp_nistz256_ord_mul_montx(res, a, b);
  } else {
    ecp_nistz256_ord_mul_montq(res, a, b);
  }
}
void ecp_nistz256_ord_sqr_mont(uint64_t res[4], const uint64_t a[4], uint64_t rep) {
  if (use_x()) {
    ecp_nistz256_ord_sqr_montx(res, a, rep);
  } else {
    ecp_nistz256_ord_sqr_montq(res, a, rep);
  }
}

TESSIL_END_NAMESPACE
