// The paired exponentiation in 52-bit digits on the AVX-512 IFMA multiply-add (256-bit vectors,
// mask registers): the almost-Montgomery products of one number and of a pair for 20, 30 (in 32
// slots) and 40 digits, and the table fetch; the window loop and the conversions are shared with
// the tests' model (rsaz_x2_impl.hpp). Every function carries the target attribute; only
// RSAZ_mod_exp_avx512_x2 is external.
#include <immintrin.h>

#include "tessil/asm/x86_64/rsaz_x2_impl.hpp"
#include "tessil/crypto/core/bn/rsaz.hpp"
// After the namespace macros.
#include "tessil/asm/x86_64/clear_vectors.hpp"

#define TESSIL_IFMA_TARGET \
  __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512ifma,bmi2")))
#define TESSIL_IFMA_INLINE TESSIL_IFMA_TARGET inline __attribute__((always_inline))

TESSIL_BEGIN_NAMESPACE

namespace {

// One number's accumulator: up to 10 vectors of four 64-bit lanes, and the exact lowest position.
struct Amm52State {
  __m256i lanes[10];
  unsigned __int128 t;
};

TESSIL_IFMA_INLINE void amm52_start(Amm52State* s, size_t nv) {
  for (size_t v = 0; v < nv; v++) {
    s->lanes[v] = _mm256_setzero_si256();
  }
  s->t = 0;
}

// One digit b_i: the exact lowest position and the Montgomery quotient y in scalar registers,
// the low halves of a b_i and m y into every lane, the one-lane shift, then the high halves (which
// belong one position up, that is, to the same lane after the shift).
TESSIL_IFMA_INLINE void amm52_step(Amm52State* s, const uint64_t* a, const uint64_t* m,
                                   uint64_t bi, uint64_t k0, size_t nv) {
  s->t += static_cast<unsigned __int128>(a[0]) * bi;
  const uint64_t y = (static_cast<uint64_t>(s->t) * k0) & kDigit52Mask;
  s->t = (s->t + static_cast<unsigned __int128>(m[0]) * y) >> 52;
  const __m256i b = _mm256_set1_epi64x(static_cast<long long>(bi));
  const __m256i yv = _mm256_set1_epi64x(static_cast<long long>(y));
  for (size_t v = 0; v < nv; v++) {
    const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * v));
    const __m256i mv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 4 * v));
    s->lanes[v] = _mm256_madd52lo_epu64(_mm256_madd52lo_epu64(s->lanes[v], av, b), mv, yv);
  }
  for (size_t v = 0; v + 1 < nv; v++) {
    s->lanes[v] = _mm256_alignr_epi64(s->lanes[v + 1], s->lanes[v], 1);
  }
  s->lanes[nv - 1] = _mm256_alignr_epi64(_mm256_setzero_si256(), s->lanes[nv - 1], 1);
  s->t += static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(s->lanes[0])));
  for (size_t v = 0; v < nv; v++) {
    const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * v));
    const __m256i mv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 4 * v));
    s->lanes[v] = _mm256_madd52hi_epu64(_mm256_madd52hi_epu64(s->lanes[v], av, b), mv, yv);
  }
}

// Lane 0 takes t, then the carries: every slot of out below 2^52 (the value is below 2m < R, so
// nothing leaves the top lane). Written only after all reading of the factors.
TESSIL_IFMA_INLINE void amm52_finish(Amm52State* s, uint64_t* out, size_t nv) {
  alignas(32) uint64_t lanes[40];
  for (size_t v = 0; v < nv; v++) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 4 * v), s->lanes[v]);
  }
  lanes[0] = static_cast<uint64_t>(s->t);
  uint64_t carry = 0;
  for (size_t j = 0; j < 4 * nv; j++) {
    const uint64_t v = lanes[j] + carry;
    out[j] = v & kDigit52Mask;
    carry = v >> 52;
  }
}

TESSIL_IFMA_INLINE void amm52_x1(uint64_t* out, const uint64_t* a, const uint64_t* b,
                                 const uint64_t* m, uint64_t k0, size_t digits, size_t nv) {
  Amm52State s;
  amm52_start(&s, nv);
  for (size_t i = 0; i < digits; i++) {
    amm52_step(&s, a, m, b[i], k0, nv);
  }
  amm52_finish(&s, out, nv);
}

// Both numbers of the pairs in one loop, one digit of each per iteration.
TESSIL_IFMA_INLINE void amm52_x2(uint64_t* out, const uint64_t* a, const uint64_t* b,
                                 const uint64_t* m, const uint64_t k0[2], size_t digits,
                                 size_t nv) {
  const size_t L = 4 * nv;
  Amm52State s1, s2;
  amm52_start(&s1, nv);
  amm52_start(&s2, nv);
  for (size_t i = 0; i < digits; i++) {
    amm52_step(&s1, a, m, b[i], k0[0], nv);
    amm52_step(&s2, a + L, m + L, b[L + i], k0[1], nv);
  }
  amm52_finish(&s1, out, nv);
  amm52_finish(&s2, out + L, nv);
}

// For every entry in order, all its slots are loaded; masked blends keep the first number of
// entry idx1 and the second of entry idx2.
TESSIL_IFMA_INLINE void extract_multiplier_2xN(uint64_t* out, const uint64_t* table, int idx1,
                                               int idx2, size_t nv) {
  __m256i first[10], second[10];
  for (size_t v = 0; v < nv; v++) {
    first[v] = _mm256_setzero_si256();
    second[v] = _mm256_setzero_si256();
  }
  const size_t L = 4 * nv;
  const __m256i i1 = _mm256_set1_epi64x(idx1);
  const __m256i i2 = _mm256_set1_epi64x(idx2);
  __m256i e = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi64x(1);
  for (size_t entry = 0; entry < 32; entry++) {
    const __mmask8 k1 = _mm256_cmpeq_epu64_mask(e, i1);
    const __mmask8 k2 = _mm256_cmpeq_epu64_mask(e, i2);
    const uint64_t* row = table + entry * 2 * L;
    for (size_t v = 0; v < nv; v++) {
      first[v] = _mm256_mask_blend_epi64(
          k1, first[v], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * v)));
      second[v] = _mm256_mask_blend_epi64(
          k2, second[v], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + L + 4 * v)));
    }
    e = _mm256_add_epi64(e, one);
  }
  for (size_t v = 0; v < nv; v++) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * v), first[v]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + L + 4 * v), second[v]);
  }
}

TESSIL_IFMA_TARGET void rsaz_amm52x20_x1_ifma256(uint64_t* out, const uint64_t* a,
                                                 const uint64_t* b, const uint64_t* m,
                                                 uint64_t k0) {
  amm52_x1(out, a, b, m, k0, 20, 5);
}
TESSIL_IFMA_TARGET void rsaz_amm52x20_x2_ifma256(uint64_t* out, const uint64_t* a,
                                                 const uint64_t* b, const uint64_t* m,
                                                 const uint64_t k0[2]) {
  amm52_x2(out, a, b, m, k0, 20, 5);
}
TESSIL_IFMA_TARGET void extract_multiplier_2x20_win5(uint64_t* out, const uint64_t* table,
                                                     int idx1, int idx2) {
  extract_multiplier_2xN(out, table, idx1, idx2, 5);
}
TESSIL_IFMA_TARGET void rsaz_amm52x30_x1_ifma256(uint64_t* out, const uint64_t* a,
                                                 const uint64_t* b, const uint64_t* m,
                                                 uint64_t k0) {
  amm52_x1(out, a, b, m, k0, 30, 8);
}
TESSIL_IFMA_TARGET void rsaz_amm52x30_x2_ifma256(uint64_t* out, const uint64_t* a,
                                                 const uint64_t* b, const uint64_t* m,
                                                 const uint64_t k0[2]) {
  amm52_x2(out, a, b, m, k0, 30, 8);
}
TESSIL_IFMA_TARGET void extract_multiplier_2x30_win5(uint64_t* out, const uint64_t* table,
                                                     int idx1, int idx2) {
  extract_multiplier_2xN(out, table, idx1, idx2, 8);
}
TESSIL_IFMA_TARGET void rsaz_amm52x40_x1_ifma256(uint64_t* out, const uint64_t* a,
                                                 const uint64_t* b, const uint64_t* m,
                                                 uint64_t k0) {
  amm52_x1(out, a, b, m, k0, 40, 10);
}
TESSIL_IFMA_TARGET void rsaz_amm52x40_x2_ifma256(uint64_t* out, const uint64_t* a,
                                                 const uint64_t* b, const uint64_t* m,
                                                 const uint64_t k0[2]) {
  amm52_x2(out, a, b, m, k0, 40, 10);
}
TESSIL_IFMA_TARGET void extract_multiplier_2x40_win5(uint64_t* out, const uint64_t* table,
                                                     int idx1, int idx2) {
  extract_multiplier_2xN(out, table, idx1, idx2, 10);
}

bool ifma_kernels_for(int modlen, rsaz_x2_kernels* k) {
  switch (modlen) {
    case 1024:
      *k = {rsaz_amm52x20_x1_ifma256, rsaz_amm52x20_x2_ifma256, extract_multiplier_2x20_win5};
      return true;
    case 1536:
      *k = {rsaz_amm52x30_x1_ifma256, rsaz_amm52x30_x2_ifma256, extract_multiplier_2x30_win5};
      return true;
    case 2048:
      *k = {rsaz_amm52x40_x1_ifma256, rsaz_amm52x40_x2_ifma256, extract_multiplier_2x40_win5};
      return true;
    default:
      return false;
  }
}

}  // namespace

TESSIL_IFMA_TARGET int RSAZ_mod_exp_avx512_x2(BN_ULONG* res1, const BN_ULONG* base1, const BN_ULONG* exp1,
                           const BN_ULONG* m1, const BN_ULONG* rr1, BN_ULONG k0_1, BN_ULONG* res2,
                           const BN_ULONG* base2, const BN_ULONG* exp2, const BN_ULONG* m2,
                           const BN_ULONG* rr2, BN_ULONG k0_2, int modlen) {
  rsaz_x2_kernels k;
  if (!ifma_kernels_for(modlen, &k)) {
    return 0;
  }
  const int ret = rsaz_mod_exp_x2_words_with(k, res1, base1, exp1, m1, rr1, k0_1, res2, base2,
                                             exp2, m2, rr2, k0_2, modlen);
  tessil_clear_zmm();
  return ret;
}

// The kernels one by one, for the tests' word-for-word comparison with the model.
int rsaz_x2_ifma_kernels_for_testing(int modlen, rsaz_x2_kernels* out) {
  return ifma_kernels_for(modlen, out) ? 1 : 0;
}

TESSIL_END_NAMESPACE
