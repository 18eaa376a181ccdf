#pragma once
// The two vector exponentiations behind the constant-time exponentiation: 1024 bits in 29-bit
// digits on 256-bit vectors (tessil/asm/x86_64/rsaz_avx2.cpp), and two exponentiations of 1024,
// 1536 or 2048 bits at once in 52-bit digits with the AVX-512 IFMA multiply-add
// (tessil/asm/x86_64/rsaz_avx512.cpp). Both run in time and with memory accesses that depend
// only on the sizes, and are taken only when their features are present.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"

TESSIL_BEGIN_NAMESPACE

// 1 when the 1024-bit AVX2 routine is the better choice: AVX2 (word 2 bit 5) without the full
// BMI1/BMI2/ADX set (bits 3, 8, 19), with which the MULX kernels are faster.
inline int rsaz_avx2_preferred() {
  if (tessil_cap_mask(2, 0x80108)) {
    return 0;
  }
  return tessil_cap_mask(2, 0x20) ? 1 : 0;
}

// AVX-512 F, DQ, IFMA, BW and VL (word 2 bits 16, 17, 21, 30, 31).
inline bool rsaz_avx512_x2_capable() { return tessil_cap_mask(2, 0xC0230000); }

// The bytes of the 1024-bit routine's scratch: 64-byte aligned, cleared on return.
inline constexpr size_t kRsazAvx2StorageBytes = 5568;

// result = base^exponent mod m for a 1024-bit odd m (bit 1023 set) and base < m; all 1024
// exponent bits are processed. RR = 2^2048 mod m and k0 = -m^-1 mod 2^64 (its low 29 bits are
// used) come from m's Montgomery context. 16 words each.
void RSAZ_1024_mod_exp_avx2(BN_ULONG result[16], const BN_ULONG base[16],
                            const BN_ULONG exponent[16], const BN_ULONG m[16],
                            const BN_ULONG RR[16], BN_ULONG k0, uint8_t* storage);

// res1 = base1^exp1 mod m1 and res2 = base2^exp2 mod m2 for odd moduli of exactly modlen bits
// (1024, 1536 or 2048), fully reduced; modlen / 64 words each, rr and k0 from each modulus's
// Montgomery context. 1 on success; 0 for another modlen (nothing allocated or written) or a
// failed allocation (outputs untouched).
int RSAZ_mod_exp_avx512_x2(BN_ULONG* res1, const BN_ULONG* base1, const BN_ULONG* exp1,
                           const BN_ULONG* m1, const BN_ULONG* rr1, BN_ULONG k0_1, BN_ULONG* res2,
                           const BN_ULONG* base2, const BN_ULONG* exp2, const BN_ULONG* m2,
                           const BN_ULONG* rr2, BN_ULONG k0_2, int modlen);

TESSIL_END_NAMESPACE
