// The MULX/ADCX/ADOX forms of the Montgomery kernels: the four-way product, the square with
// its reduction, the multiply-with-gather and the five-squarings-and-multiply step. Each is the
// portable algorithm of tessil/crypto/core/bn/mont_kernels.cpp with the flag-free multiply and
// the carry-flag-only additions, and gives the same words. Only the entry points have external
// linkage; the dispatch in the portable file calls them when the processor has BMI1 (for the
// windowed forms), BMI2 and ADX.
#include <immintrin.h>

#include "tessil/asm/x86_64/mulx_add.hpp"

#include "tessil/crypto/core/bn/mont_kernels.hpp"
#include "tessil/crypto/mem.hpp"

#define TESSIL_MONT_ADX __attribute__((target("bmi,bmi2,adx")))
#define TESSIL_MONT_ADX_INLINE [[gnu::always_inline]] TESSIL_MONT_ADX static inline

TESSIL_BEGIN_NAMESPACE

namespace {

using u64 = unsigned long long;

// One outer step of the product, as mont_step of the portable file.
TESSIL_MONT_ADX_INLINE void mont_stepx(BN_ULONG* t, const BN_ULONG* ap, BN_ULONG b,
                                       const BN_ULONG* np, BN_ULONG n0, size_t num) {
  u64 c1, c2, v;
  v = mulx_add2(ap[0], b, t[0], 0, &c1);
  const u64 m = v * n0;
  (void)mulx_add2(np[0], m, v, 0, &c2);  // the low word is zero
  for (size_t j = 1; j < num; j++) {
    v = mulx_add2(ap[j], b, t[j], c1, &c1);
    t[j - 1] = mulx_add2(np[j], m, v, c2, &c2);
  }
  u64 top;
  unsigned char cf = _addcarryx_u64(0, c1, c2, &top);
  cf += _addcarryx_u64(0, top, t[num], &top);
  t[num - 1] = top;
  t[num] = cf;
}

// rp[0..num) += ap[0..num) * w, returning the carry word.
TESSIL_MONT_ADX_INLINE u64 mulx_add_row(BN_ULONG* rp, const BN_ULONG* ap, size_t num, u64 w) {
  u64 c = 0;
  for (size_t j = 0; j < num; j++) {
    rp[j] = mulx_add2(ap[j], w, rp[j], c, &c);
  }
  return c;
}

}  // namespace

TESSIL_MONT_ADX int bn_mulx4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp,
                                   const BN_ULONG* np, const BN_ULONG* n0, size_t num) {
  TESSIL_CHECK(bn_mul4x_mont_capable(num) && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG t[BN_MONTGOMERY_MAX_WORDS + 1];
  tessil_memset(t, 0, sizeof(BN_ULONG) * (num + 1));
  for (size_t i = 0; i < num; i++) {
    mont_stepx(t, ap, bp[i], np, n0[0], num);
  }
  bn_mont_full_correction(rp, t, t[num], np, num);
  TESSIL_cleanse(t, sizeof(BN_ULONG) * (num + 1));
  return 1;
}

TESSIL_MONT_ADX void bn_sqrx8x_internal(BN_ULONG* t, const BN_ULONG* ap, size_t num) {
  tessil_memset(t, 0, sizeof(BN_ULONG) * 2 * num);
  for (size_t i = 0; i + 1 < num; i++) {
    t[num + i] = mulx_add_row(t + 2 * i + 1, ap + i + 1, num - i - 1, ap[i]);
  }
  unsigned char carry = 0;
  BN_ULONG prev_top = 0;
  for (size_t i = 0; i < num; i++) {
    u64 hi, w;
    const u64 lo = _mulx_u64(ap[i], ap[i], &hi);
    const u64 w0 = (t[2 * i] << 1) | prev_top;
    prev_top = t[2 * i] >> 63;
    const u64 w1 = (t[2 * i + 1] << 1) | prev_top;
    prev_top = t[2 * i + 1] >> 63;
    carry = _addcarryx_u64(carry, w0, lo, &w);
    t[2 * i] = w;
    carry = _addcarryx_u64(carry, w1, hi, &w);
    t[2 * i + 1] = w;
  }
}

TESSIL_MONT_ADX BN_ULONG bn_sqrx8x_reduction(BN_ULONG* t, const BN_ULONG* np, BN_ULONG n0,
                                             size_t num) {
  u64 carry = 0;
  for (size_t i = 0; i < num; i++) {
    const u64 m = t[i] * n0;
    const u64 h = mulx_add_row(t + i, np, num, m);
    u64 w;
    unsigned char c = _addcarryx_u64(0, t[i + num], h, &w);
    c += _addcarryx_u64(0, w, carry, &w);
    t[i + num] = w;
    carry = c;
  }
  return carry;
}

TESSIL_MONT_ADX void bn_mulx4x_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap,
                                            const BN_ULONG* table, const BN_ULONG* np,
                                            const BN_ULONG* n0, size_t num, size_t power) {
  TESSIL_CHECK(num >= 8 && num % 8 == 0 && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG t[BN_MONTGOMERY_MAX_WORDS + 1];
  bn_gather_masks masks;
  bn_gather_masks_init(&masks, power);
  tessil_memset(t, 0, sizeof(BN_ULONG) * (num + 1));
  for (size_t i = 0; i < num; i++) {
    mont_stepx(t, ap, bn_gather_row(table, i, &masks), np, n0[0], num);
  }
  // Subtract N when the result carried out or its top word is above N's (ANDN forms the
  // masked complement).
  const BN_ULONG mask = (0 - t[num]) | constant_time_lt_w(np[num - 1], t[num - 1]);
  unsigned char carry = static_cast<unsigned char>(mask & 1);
  for (size_t j = 0; j < num; j++) {
    u64 w;
    carry = _addcarryx_u64(carry, t[j], _andn_u64(np[j], mask), &w);
    rp[j] = w;
  }
  TESSIL_cleanse(&masks, sizeof(masks));
  TESSIL_cleanse(t, sizeof(BN_ULONG) * (num + 1));
}

TESSIL_MONT_ADX void bn_powerx5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                                const BN_ULONG* np, const BN_ULONG* n0, size_t num,
                                size_t power) {
  TESSIL_CHECK(num >= 8 && num % 8 == 0 && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG t[2 * BN_MONTGOMERY_MAX_WORDS];
  const BN_ULONG* in = ap;
  for (int k = 0; k < 5; k++) {
    bn_sqrx8x_internal(t, in, num);
    const BN_ULONG carry = bn_sqrx8x_reduction(t, np, n0[0], num);
    // Subtract N when the square carried out of its top word.
    const u64 mask = 0 - carry;
    unsigned char c = static_cast<unsigned char>(mask & 1);
    for (size_t j = 0; j < num; j++) {
      u64 w;
      c = _addcarryx_u64(c, t[num + j], _andn_u64(np[j], mask), &w);
      rp[j] = w;
    }
    in = rp;
  }
  TESSIL_cleanse(t, sizeof(BN_ULONG) * 2 * num);
  bn_mulx4x_mont_gather5(rp, rp, table, np, n0, num, power);
}

TESSIL_END_NAMESPACE
