#pragma once
// The word-serial model of the paired exponentiation's kernels, for the tests only: the same
// almost-Montgomery steps in 52-bit digits as the AVX-512 IFMA kernels, one 64-bit lane at a time,
// and the same table fetch, run through the shared window loop (rsaz_x2_impl.hpp). It runs on
// every processor, is checked against python3 and the constant-time exponentiation, and the IFMA
// kernels are compared with it word for word where the processor has them.

#include <cstddef>
#include <cstdint>

#include "tessil/asm/x86_64/rsaz_x2_impl.hpp"

TESSIL_BEGIN_NAMESPACE

namespace rsaz_x2_ref {

// out = a b R^-1 mod m (below 2m) over D digits in L slots; out may be a or b.
template <size_t D, size_t L>
void amm_x1(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
  uint64_t lanes[L] = {};
  unsigned __int128 t = 0;  // the exact lowest position
  for (size_t i = 0; i < D; i++) {
    const uint64_t bi = b[i];
    t += static_cast<unsigned __int128>(a[0]) * bi;
    const uint64_t y = (static_cast<uint64_t>(t) * k0) & kDigit52Mask;
    t = (t + static_cast<unsigned __int128>(m[0]) * y) >> 52;
    for (size_t j = 0; j < L; j++) {
      const unsigned __int128 ab = static_cast<unsigned __int128>(a[j]) * bi;
      const unsigned __int128 my = static_cast<unsigned __int128>(m[j]) * y;
      lanes[j] += (static_cast<uint64_t>(ab) & kDigit52Mask) + (static_cast<uint64_t>(my) & kDigit52Mask);
    }
    for (size_t j = 0; j + 1 < L; j++) {
      lanes[j] = lanes[j + 1];
    }
    lanes[L - 1] = 0;
    t += lanes[0];
    for (size_t j = 0; j < L; j++) {
      const unsigned __int128 ab = static_cast<unsigned __int128>(a[j]) * bi;
      const unsigned __int128 my = static_cast<unsigned __int128>(m[j]) * y;
      lanes[j] += static_cast<uint64_t>(ab >> 52) + static_cast<uint64_t>(my >> 52);
    }
  }
  lanes[0] = static_cast<uint64_t>(t);
  // Carries: every slot below 2^52.
  uint64_t carry = 0;
  for (size_t j = 0; j < L; j++) {
    const uint64_t v = lanes[j] + carry;
    out[j] = v & kDigit52Mask;
    carry = v >> 52;
  }
}

template <size_t D, size_t L>
void amm_x2(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
            const uint64_t k0[2]) {
  amm_x1<D, L>(out, a, b, m, k0[0]);
  amm_x1<D, L>(out + L, a + L, b + L, m + L, k0[1]);
}

// Every entry is read; the masks keep the chosen ones.
template <size_t L>
void extract(uint64_t* out, const uint64_t* table, int idx1, int idx2) {
  for (size_t j = 0; j < 2 * L; j++) out[j] = 0;
  for (size_t e = 0; e < 32; e++) {
    const uint64_t mask1 = 0 - static_cast<uint64_t>(e == static_cast<size_t>(idx1));
    const uint64_t mask2 = 0 - static_cast<uint64_t>(e == static_cast<size_t>(idx2));
    for (size_t j = 0; j < L; j++) {
      out[j] |= table[e * 2 * L + j] & mask1;
      out[L + j] |= table[e * 2 * L + L + j] & mask2;
    }
  }
}

inline bool kernels_for(int modlen, rsaz_x2_kernels* k) {
  switch (modlen) {
    case 1024:
      *k = {amm_x1<20, 20>, amm_x2<20, 20>, extract<20>};
      return true;
    case 1536:
      *k = {amm_x1<30, 32>, amm_x2<30, 32>, extract<32>};
      return true;
    case 2048:
      *k = {amm_x1<40, 40>, amm_x2<40, 40>, extract<40>};
      return true;
    default:
      return false;
  }
}

// RSAZ_mod_exp_avx512_x2 on the model kernels.
inline int mod_exp_x2(BN_ULONG* res1, const BN_ULONG* base1, const BN_ULONG* exp1,
                      const BN_ULONG* m1, const BN_ULONG* rr1, BN_ULONG k0_1, BN_ULONG* res2,
                      const BN_ULONG* base2, const BN_ULONG* exp2, const BN_ULONG* m2,
                      const BN_ULONG* rr2, BN_ULONG k0_2, int modlen) {
  rsaz_x2_kernels k;
  if (!kernels_for(modlen, &k)) {
    return 0;
  }
  return rsaz_mod_exp_x2_words_with(k, res1, base1, exp1, m1, rr1, k0_1, res2, base2, exp2, m2,
                                    rr2, k0_2, modlen);
}

}  // namespace rsaz_x2_ref

TESSIL_END_NAMESPACE
