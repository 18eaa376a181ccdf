#pragma once
// The Montgomery multiplication kernels and the windowed-exponentiation kernels: the portable
// bodies (mont_kernels.cpp), the MULX/ADCX/ADOX bodies (tessil/asm/x86_64/bn_mont_adx.cpp), the
// dispatch predicates, and the branch-free table fetch both share.
//
// Every kernel works on word arrays of exactly num words (num <= BN_MONTGOMERY_MAX_WORDS),
// keeps its running value in a stack array that it wipes on exit, and runs in time and with
// memory accesses that depend only on num.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"

TESSIL_BEGIN_NAMESPACE

// ---- dispatch (capability word 2: bit 3 BMI1, bit 8 BMI2, bit 19 ADX) ----

inline bool bn_mulx_adx_capable() { return tessil_cap_mask(2, 0x80100); }
inline bool bn_mulx_adx_bmi1_capable() { return tessil_cap_mask(2, 0x80108); }
inline bool bn_sqr8x_mont_capable(size_t num) { return num >= 8 && num % 8 == 0; }
inline bool bn_mul4x_mont_capable(size_t num) { return num >= 8 && num % 4 == 0; }
inline bool bn_mulx4x_mont_capable(size_t num) {
  return bn_mul4x_mont_capable(num) && bn_mulx_adx_capable();
}

// ---- Montgomery products: rp = ap bp R^-1 mod N (fully corrected); rp may be ap or bp ----

int bn_mul_mont_nohw(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                     const BN_ULONG* n0, size_t num);
int bn_mul4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                  const BN_ULONG* n0, size_t num);
int bn_mulx4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                   const BN_ULONG* n0, size_t num);
// rp = ap^2 R^-1 mod N; a non-zero mulx_flag selects the MULX/ADX square-and-reduce.
int bn_sqr8x_mont(BN_ULONG* rp, const BN_ULONG* ap, BN_ULONG mulx_flag, const BN_ULONG* np,
                  const BN_ULONG* n0, size_t num);

// Square-and-reduce bodies: t (2 num words) = ap^2, then reduced in place so that t[num..2num)
// plus the returned carry word times R is ap^2 R^-1 (below R + N for ap < R).
void bn_sqr8x_internal(BN_ULONG* t, const BN_ULONG* ap, size_t num);
BN_ULONG bn_sqr8x_reduction(BN_ULONG* t, const BN_ULONG* np, BN_ULONG n0, size_t num);
void bn_sqrx8x_internal(BN_ULONG* t, const BN_ULONG* ap, size_t num);
BN_ULONG bn_sqrx8x_reduction(BN_ULONG* t, const BN_ULONG* np, BN_ULONG n0, size_t num);
// bn_mont_full_correction with the subtraction in one SBB chain, for num a multiple of 4 (the
// MULX square's).
void bn_mont_full_correctionx(BN_ULONG* r, const BN_ULONG* t, BN_ULONG top, const BN_ULONG* np,
                              size_t num);

// ---- the windowed kernels ----

// table word 32 j + power = inp[j] (power public, 0..31).
void bn_scatter5(const BN_ULONG* inp, size_t num, BN_ULONG* table, size_t power);
// out[j] = table word 32 j + power, reading every entry (power secret; 32 and above give zero).
void bn_gather5(BN_ULONG* out, size_t num, const BN_ULONG* table, size_t power);
// rp = ap entry(power) R^-1 mod N below R (fully corrected when num is not a multiple of 8,
// else partially).
void bn_mul_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                         const BN_ULONG* np, const BN_ULONG* n0, size_t num, size_t power);
// Five Montgomery squarings of ap, then a multiplication by entry(power); below R. num a
// multiple of 8.
void bn_power5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np,
               const BN_ULONG* n0, size_t num, size_t power);
// The bodies behind them, for the tests: base and MULX forms of the 4-way multiply-with-gather
// (partial correction) and of the power step.
void bn_mul4x_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                           const BN_ULONG* np, const BN_ULONG* n0, size_t num, size_t power);
void bn_mulx4x_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                            const BN_ULONG* np, const BN_ULONG* n0, size_t num, size_t power);
void bn_power5_nohw(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np,
                    const BN_ULONG* n0, size_t num, size_t power);
void bn_powerx5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np,
                const BN_ULONG* n0, size_t num, size_t power);

// ---- shared pieces ----

// The sixteen selection masks of a table fetch: pair t's low lane is all ones exactly when
// power = 2t, its high lane when power = 2t + 1. No branch on power.
struct bn_gather_masks {
  __m128i m[16];
};
inline void bn_gather_masks_init(bn_gather_masks* masks, size_t power) {
  const __m128i index = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(power)));
  const __m128i two = _mm_set1_epi32(2);
  __m128i counter = _mm_setr_epi32(0, 0, 1, 1);
  for (int t = 0; t < 16; t++) {
    masks->m[t] = _mm_cmpeq_epi32(counter, index);
    counter = _mm_add_epi32(counter, two);
  }
}
// Word j of the chosen entry: all 256 bytes of row j are read.
inline BN_ULONG bn_gather_row(const BN_ULONG* table, size_t j, const bn_gather_masks* masks) {
  const __m128i* row = reinterpret_cast<const __m128i*>(table + 32 * j);
  __m128i acc = _mm_setzero_si128();
  for (int t = 0; t < 16; t++) {
    acc = _mm_or_si128(acc, _mm_and_si128(_mm_load_si128(row + t), masks->m[t]));
  }
  acc = _mm_or_si128(acc, _mm_unpackhi_epi64(acc, acc));
  return static_cast<BN_ULONG>(_mm_cvtsi128_si64(acc));
}

// The final corrections, inline so that both kernel files use them without calling each other.
// Full: r = t - N when the num words of t plus `top` times R are N or more (r may be a factor of
// the product; every read of them is over). Partial: r = t - (N where mask).
inline void bn_mont_full_correction(BN_ULONG* r, const BN_ULONG* t, BN_ULONG top,
                                    const BN_ULONG* np, size_t num) {
  // The mask top - borrow is all ones exactly when t < N.
  BN_ULONG borrow = 0;
  for (size_t j = 0; j < num; j++) {
    borrow = bn_sub_with_borrow(t[j], np[j], borrow, &r[j]);
  }
  const BN_ULONG mask = top - borrow;
  for (size_t j = 0; j < num; j++) {
    r[j] = constant_time_select_w(mask, t[j], r[j]);
  }
}
inline void bn_mont_partial_correction(BN_ULONG* r, const BN_ULONG* t, BN_ULONG mask,
                                       const BN_ULONG* np, size_t num) {
  // t + ((NOT N) + 1 where mask), word by word with carry.
  BN_ULONG carry = mask & 1;
  for (size_t j = 0; j < num; j++) {
    carry = bn_add_with_carry(t[j], ~np[j] & mask, carry, &r[j]);
  }
}

TESSIL_END_NAMESPACE
