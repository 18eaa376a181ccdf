// The P-256 table selections on 256-bit vectors: several entries per pass, each masked by its
// lane counter == index and ORed into the accumulator, so every entry is read whatever the
// index. Called by the entries of p256_x86_64.cpp only when the processor has AVX2; the same
// words as the 128-bit forms. The vector registers are cleared before return.
#include <immintrin.h>

#include "tessil/crypto/core/ec/p256_kernels.hpp"
// After the namespace macros.
#include "tessil/asm/x86_64/clear_vectors.hpp"

TESSIL_BEGIN_NAMESPACE

// Two entries (three vectors each) per pass, counters 1 and 2 stepped by 2: 8 passes.
__attribute__((target("avx2"))) void ecp_nistz256_avx2_select_w5(P256_POINT* val,
                                                                 const P256_POINT in_t[16],
                                                                 int index) {
  const __m256i idx = _mm256_set1_epi32(index);
  const __m256i two = _mm256_set1_epi32(2);
  __m256i c0 = _mm256_set1_epi32(1);
  __m256i c1 = two;
  __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0;
  const auto* p = reinterpret_cast<const __m256i*>(in_t);
  for (int i = 0; i < 8; i++, p += 6) {
    const __m256i m0 = _mm256_cmpeq_epi32(c0, idx);
    const __m256i m1 = _mm256_cmpeq_epi32(c1, idx);
    c0 = _mm256_add_epi32(c0, two);
    c1 = _mm256_add_epi32(c1, two);
    acc0 = _mm256_or_si256(acc0, _mm256_and_si256(_mm256_load_si256(p + 0), m0));
    acc1 = _mm256_or_si256(acc1, _mm256_and_si256(_mm256_load_si256(p + 1), m0));
    acc2 = _mm256_or_si256(acc2, _mm256_and_si256(_mm256_load_si256(p + 2), m0));
    acc0 = _mm256_or_si256(acc0, _mm256_and_si256(_mm256_load_si256(p + 3), m1));
    acc1 = _mm256_or_si256(acc1, _mm256_and_si256(_mm256_load_si256(p + 4), m1));
    acc2 = _mm256_or_si256(acc2, _mm256_and_si256(_mm256_load_si256(p + 5), m1));
  }
  auto* out = reinterpret_cast<__m256i*>(val);
  _mm256_storeu_si256(out + 0, acc0);
  _mm256_storeu_si256(out + 1, acc1);
  _mm256_storeu_si256(out + 2, acc2);
  tessil_clear_ymm();
}

// Three entries (two vectors each) per pass, counters 1, 2, 3 stepped by 3: 21 passes, then the
// 64th entry.
__attribute__((target("avx2"))) void ecp_nistz256_avx2_select_w7(
    P256_POINT_AFFINE* val, const P256_POINT_AFFINE in_t[64], int index) {
  const __m256i idx = _mm256_set1_epi32(index);
  const __m256i three = _mm256_set1_epi32(3);
  __m256i c0 = _mm256_set1_epi32(1);
  __m256i c1 = _mm256_set1_epi32(2);
  __m256i c2 = three;
  __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0;
  const auto* p = reinterpret_cast<const __m256i*>(in_t);
  for (int i = 0; i < 21; i++, p += 6) {
    const __m256i m0 = _mm256_cmpeq_epi32(c0, idx);
    const __m256i m1 = _mm256_cmpeq_epi32(c1, idx);
    const __m256i m2 = _mm256_cmpeq_epi32(c2, idx);
    c0 = _mm256_add_epi32(c0, three);
    c1 = _mm256_add_epi32(c1, three);
    c2 = _mm256_add_epi32(c2, three);
    acc0 = _mm256_or_si256(acc0, _mm256_and_si256(_mm256_load_si256(p + 0), m0));
    acc1 = _mm256_or_si256(acc1, _mm256_and_si256(_mm256_load_si256(p + 1), m0));
    acc0 = _mm256_or_si256(acc0, _mm256_and_si256(_mm256_load_si256(p + 2), m1));
    acc1 = _mm256_or_si256(acc1, _mm256_and_si256(_mm256_load_si256(p + 3), m1));
    acc0 = _mm256_or_si256(acc0, _mm256_and_si256(_mm256_load_si256(p + 4), m2));
    acc1 = _mm256_or_si256(acc1, _mm256_and_si256(_mm256_load_si256(p + 5), m2));
  }
  // c0 has reached 64.
  const __m256i m = _mm256_cmpeq_epi32(c0, idx);
  acc0 = _mm256_or_si256(acc0, _mm256_and_si256(_mm256_load_si256(p + 0), m));
  acc1 = _mm256_or_si256(acc1, _mm256_and_si256(_mm256_load_si256(p + 1), m));
  auto* out = reinterpret_cast<__m256i*>(val);
  _mm256_storeu_si256(out + 0, acc0);
  _mm256_storeu_si256(out + 1, acc1);
  tessil_clear_ymm();
}

TESSIL_END_NAMESPACE
