// The portable Montgomery multiplication kernels (word-serial and four-way), the squaring
// with its Montgomery reduction, and the windowed kernels: table scatter and gather, the
// multiplication with the gather inside its loop, and the five-squarings-and-multiply step.
// The MULX/ADX forms live in tessil/asm/x86_64/bn_mont_adx.cpp and give the same words.
#include "tessil/crypto/core/bn/mont_kernels.hpp"

#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// One outer step of the word-serial product: t = (t + ap b + np m) / 2^64 with m chosen so that
// the division is exact. t holds num words and a carry bit t[num]. Two multiply-accumulate
// chains run side by side, each with its own high word.
template <int kUnroll>
inline void mont_step(BN_ULONG* t, const BN_ULONG* ap, BN_ULONG b, const BN_ULONG* np, BN_ULONG n0,
                      size_t num) {
  BN_ULONG lo, c1, c2;
  unsigned __int128 s = static_cast<unsigned __int128>(ap[0]) * b + t[0];
  lo = static_cast<BN_ULONG>(s);
  c1 = static_cast<BN_ULONG>(s >> 64);
  const BN_ULONG m = lo * n0;
  s = static_cast<unsigned __int128>(np[0]) * m + lo;  // the low word is zero
  c2 = static_cast<BN_ULONG>(s >> 64);
  auto step = [&](size_t j) {
    s = static_cast<unsigned __int128>(ap[j]) * b + t[j] + c1;
    c1 = static_cast<BN_ULONG>(s >> 64);
    s = static_cast<unsigned __int128>(np[j]) * m + static_cast<BN_ULONG>(s) + c2;
    c2 = static_cast<BN_ULONG>(s >> 64);
    t[j - 1] = static_cast<BN_ULONG>(s);
  };
  size_t j = 1;
  if constexpr (kUnroll == 4) {
    for (; j + 4 <= num; j += 4) {
      step(j);
      step(j + 1);
      step(j + 2);
      step(j + 3);
    }
  }
  for (; j < num; j++) {
    step(j);
  }
  s = static_cast<unsigned __int128>(c1) + c2 + t[num];
  t[num - 1] = static_cast<BN_ULONG>(s);
  t[num] = static_cast<BN_ULONG>(s >> 64);
}

template <int kUnroll>
int mont_mul(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
             const BN_ULONG* n0, size_t num) {
  TESSIL_CHECK(num >= 2 && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG t[BN_MONTGOMERY_MAX_WORDS + 1];
  tessil_memset(t, 0, sizeof(BN_ULONG) * (num + 1));
  for (size_t i = 0; i < num; i++) {
    mont_step<kUnroll>(t, ap, bp[i], np, n0[0], num);
  }
  bn_mont_full_correction(rp, t, t[num], np, num);
  TESSIL_cleanse(t, sizeof(BN_ULONG) * (num + 1));
  return 1;
}

// Partial correction after a square: subtract N when the carry out of the top word is set.
inline void post4x(BN_ULONG* rp, const BN_ULONG* t, BN_ULONG carry, const BN_ULONG* np,
                   size_t num) {
  bn_mont_partial_correction(rp, t, 0 - carry, np, num);
}

}  // namespace

int bn_mul_mont_nohw(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                     const BN_ULONG* n0, size_t num) {
  return mont_mul<1>(rp, ap, bp, np, n0, num);
}

int bn_mul4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                  const BN_ULONG* n0, size_t num) {
  TESSIL_CHECK(bn_mul4x_mont_capable(num));
  return mont_mul<4>(rp, ap, bp, np, n0, num);
}

// ---- squaring ----

void bn_sqr8x_internal(BN_ULONG* t, const BN_ULONG* ap, size_t num) {
  // Cross products a[i] a[j] (i < j), each once: row i lands at t[2i + 1..], its carry in the
  // first word no earlier row wrote.
  tessil_memset(t, 0, sizeof(BN_ULONG) * 2 * num);
  for (size_t i = 0; i + 1 < num; i++) {
    t[num + i] = bn_mul_add_words(t + 2 * i + 1, ap + i + 1, num - i - 1, ap[i]);
  }
  // Doubling and the squares of the diagonal in one pass.
  BN_ULONG carry = 0, prev_top = 0;
  for (size_t i = 0; i < num; i++) {
    BN_ULONG lo, hi;
    bn_mul_wide(ap[i], ap[i], &lo, &hi);
    const BN_ULONG w0 = (t[2 * i] << 1) | prev_top;
    prev_top = t[2 * i] >> 63;
    const BN_ULONG w1 = (t[2 * i + 1] << 1) | prev_top;
    prev_top = t[2 * i + 1] >> 63;
    carry = bn_add_with_carry(w0, lo, carry, &t[2 * i]);
    carry = bn_add_with_carry(w1, hi, carry, &t[2 * i + 1]);
  }
}

BN_ULONG bn_sqr8x_reduction(BN_ULONG* t, const BN_ULONG* np, BN_ULONG n0, size_t num) {
  // Each step zeroes the lowest word of the window and shifts it out.
  BN_ULONG carry = 0;
  for (size_t i = 0; i < num; i++) {
    const BN_ULONG m = t[i] * n0;
    const BN_ULONG h = bn_mul_add_words(t + i, np, num, m);
    BN_ULONG c = bn_add_with_carry(t[i + num], h, 0, &t[i + num]);
    c += bn_add_with_carry(t[i + num], carry, 0, &t[i + num]);
    carry = c;
  }
  return carry;
}

int bn_sqr8x_mont(BN_ULONG* rp, const BN_ULONG* ap, BN_ULONG mulx_flag, const BN_ULONG* np,
                  const BN_ULONG* n0, size_t num) {
  TESSIL_CHECK(bn_sqr8x_mont_capable(num) && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG t[2 * BN_MONTGOMERY_MAX_WORDS];
  BN_ULONG carry;
  if (mulx_flag != 0) {
    bn_sqrx8x_internal(t, ap, num);
    carry = bn_sqrx8x_reduction(t, np, n0[0], num);
    bn_mont_full_correctionx(rp, t + num, carry, np, num);
  } else {
    bn_sqr8x_internal(t, ap, num);
    carry = bn_sqr8x_reduction(t, np, n0[0], num);
    bn_mont_full_correction(rp, t + num, carry, np, num);
  }
  TESSIL_cleanse(t, sizeof(BN_ULONG) * 2 * num);
  return 1;
}

// ---- the windowed kernels ----

void bn_scatter5(const BN_ULONG* inp, size_t num, BN_ULONG* table, size_t power) {
  for (size_t j = 0; j < num; j++) {
    table[32 * j + power] = inp[j];
  }
}

void bn_gather5(BN_ULONG* out, size_t num, const BN_ULONG* table, size_t power) {
  bn_gather_masks masks;
  bn_gather_masks_init(&masks, power);
  for (size_t j = 0; j < num; j++) {
    out[j] = bn_gather_row(table, j, &masks);
  }
  TESSIL_cleanse(&masks, sizeof(masks));
}

namespace {

// The multiplication with gather: word-serial or four-way, the factor's word i fetched from
// row i at the start of outer step i. Returns the carry word; the num words are in t.
template <int kUnroll>
BN_ULONG mont_mul_gather(BN_ULONG* t, const BN_ULONG* ap, const BN_ULONG* table,
                         const BN_ULONG* np, BN_ULONG n0, size_t num, size_t power) {
  bn_gather_masks masks;
  bn_gather_masks_init(&masks, power);
  tessil_memset(t, 0, sizeof(BN_ULONG) * (num + 1));
  for (size_t i = 0; i < num; i++) {
    mont_step<kUnroll>(t, ap, bn_gather_row(table, i, &masks), np, n0, num);
  }
  TESSIL_cleanse(&masks, sizeof(masks));
  return t[num];
}

}  // namespace

void bn_mul4x_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                           const BN_ULONG* np, const BN_ULONG* n0, size_t num, size_t power) {
  TESSIL_CHECK(num >= 8 && num % 8 == 0 && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG t[BN_MONTGOMERY_MAX_WORDS + 1];
  const BN_ULONG carry = mont_mul_gather<4>(t, ap, table, np, n0[0], num, power);
  // Subtract N when the result carried out or its top word is above N's.
  const BN_ULONG mask = (0 - carry) | constant_time_lt_w(np[num - 1], t[num - 1]);
  bn_mont_partial_correction(rp, t, mask, np, num);
  TESSIL_cleanse(t, sizeof(BN_ULONG) * (num + 1));
}

void bn_mul_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                         const BN_ULONG* np, const BN_ULONG* n0, size_t num, size_t power) {
  if (num % 8 == 0) {
    if (bn_mulx_adx_bmi1_capable()) {
      bn_mulx4x_mont_gather5(rp, ap, table, np, n0, num, power);
    } else {
      bn_mul4x_mont_gather5(rp, ap, table, np, n0, num, power);
    }
    return;
  }
  TESSIL_CHECK(num >= 2 && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG t[BN_MONTGOMERY_MAX_WORDS + 1];
  const BN_ULONG carry = mont_mul_gather<1>(t, ap, table, np, n0[0], num, power);
  bn_mont_full_correction(rp, t, carry, np, num);
  TESSIL_cleanse(t, sizeof(BN_ULONG) * (num + 1));
}

void bn_power5_nohw(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np,
                    const BN_ULONG* n0, size_t num, size_t power) {
  TESSIL_CHECK(num >= 8 && num % 8 == 0 && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG t[2 * BN_MONTGOMERY_MAX_WORDS];
  const BN_ULONG* in = ap;
  for (int k = 0; k < 5; k++) {
    bn_sqr8x_internal(t, in, num);
    const BN_ULONG carry = bn_sqr8x_reduction(t, np, n0[0], num);
    post4x(rp, t + num, carry, np, num);
    in = rp;
  }
  TESSIL_cleanse(t, sizeof(BN_ULONG) * 2 * num);
  bn_mul4x_mont_gather5(rp, rp, table, np, n0, num, power);
}

void bn_power5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np,
               const BN_ULONG* n0, size_t num, size_t power) {
  if (bn_mulx_adx_bmi1_capable()) {
    bn_powerx5(rp, ap, table, np, n0, num, power);
  } else {
    bn_power5_nohw(rp, ap, table, np, n0, num, power);
  }
}

TESSIL_END_NAMESPACE
