// Shifts and single bits: left and right shifts of numbers and word arrays (one of them in
// time independent of the shift count), setting, testing and masking bits, and the count of
// trailing zero bits.
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

int BN_lshift(BIGNUM* r, const BIGNUM* a, int n) {
  if (n < 0) {
    TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const size_t nw = static_cast<size_t>(n) / BN_BITS2;
  const unsigned lb = static_cast<unsigned>(n) % BN_BITS2;
  const size_t width = static_cast<size_t>(a->width);
  if (!bn_wexpand(r, width + nw + 1)) {
    return 0;
  }
  r->neg = a->neg;
  BN_ULONG* t = r->d;
  const BN_ULONG* f = a->d;
  // From the top down, so that r may be a.
  t[width + nw] = 0;
  if (lb == 0) {
    for (size_t i = width; i-- > 0;) {
      t[nw + i] = f[i];
    }
  } else {
    for (size_t i = width; i-- > 0;) {
      const BN_ULONG l = f[i];
      t[nw + i + 1] |= l >> (BN_BITS2 - lb);
      t[nw + i] = l << lb;
    }
  }
  tessil_memset(t, 0, sizeof(BN_ULONG) * nw);
  r->width = static_cast<int>(width + nw + 1);
  bn_set_minimal_width(r);
  return 1;
}

int BN_lshift1(BIGNUM* r, const BIGNUM* a) {
  const size_t width = static_cast<size_t>(a->width);
  if (!bn_wexpand(r, width + 1)) {
    return 0;
  }
  BN_ULONG carry = 0;
  for (size_t i = 0; i < width; i++) {
    const BN_ULONG t = a->d[i];
    r->d[i] = (t << 1) | carry;
    carry = t >> (BN_BITS2 - 1);
  }
  r->neg = a->neg;
  r->width = static_cast<int>(width);
  if (carry != 0) {
    r->d[width] = 1;
    r->width++;
  }
  return 1;
}

void bn_rshift_words(BN_ULONG* r, const BN_ULONG* a, unsigned shift, size_t num) {
  const size_t sw = shift / BN_BITS2;
  const unsigned sb = shift % BN_BITS2;
  if (sw >= num) {
    tessil_memset(r, 0, sizeof(BN_ULONG) * num);
    return;
  }
  // From the bottom up, so that r may be a.
  if (sb == 0) {
    for (size_t i = sw; i < num; i++) {
      r[i - sw] = a[i];
    }
  } else {
    for (size_t i = sw; i + 1 < num; i++) {
      r[i - sw] = (a[i] >> sb) | (a[i + 1] << (BN_BITS2 - sb));
    }
    r[num - 1 - sw] = a[num - 1] >> sb;
  }
  tessil_memset(r + num - sw, 0, sizeof(BN_ULONG) * sw);
}

int BN_rshift(BIGNUM* r, const BIGNUM* a, int n) {
  if (n < 0) {
    TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_wexpand(r, static_cast<size_t>(a->width))) {
    return 0;
  }
  bn_rshift_words(r->d, a->d, static_cast<unsigned>(n), static_cast<size_t>(a->width));
  r->neg = a->neg;
  r->width = a->width;
  bn_set_minimal_width(r);
  return 1;
}

void bn_rshift1_words(BN_ULONG* r, const BN_ULONG* a, size_t num) {
  if (num == 0) {
    return;
  }
  for (size_t i = 0; i + 1 < num; i++) {
    r[i] = (a[i] >> 1) | (a[i + 1] << (BN_BITS2 - 1));
  }
  r[num - 1] = a[num - 1] >> 1;
}

int BN_rshift1(BIGNUM* r, const BIGNUM* a) {
  if (!bn_wexpand(r, static_cast<size_t>(a->width))) {
    return 0;
  }
  bn_rshift1_words(r->d, a->d, static_cast<size_t>(a->width));
  r->neg = a->neg;
  r->width = a->width;
  bn_set_minimal_width(r);
  return 1;
}

int bn_rshift_secret_shift(BIGNUM* r, const BIGNUM* a, unsigned n, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp != nullptr && BN_copy(r, a) != nullptr && bn_wexpand(tmp, static_cast<size_t>(r->width))) {
    // Shift by each power of two in turn and keep it where n has that bit.
    const size_t num = static_cast<size_t>(r->width);
    const size_t max_bits = BN_BITS2 * num;
    for (unsigned i = 0; (max_bits >> i) != 0; i++) {
      const BN_ULONG mask = 0 - static_cast<BN_ULONG>((n >> i) & 1);
      bn_rshift_words(tmp->d, r->d, 1u << i, num);
      bn_select_words(r->d, mask, tmp->d, r->d, num);
    }
    ret = 1;
  }
  BN_CTX_end(ctx);
  return ret;
}

int BN_set_bit(BIGNUM* a, int n) {
  if (n < 0) {
    return 0;
  }
  const size_t i = static_cast<size_t>(n) / BN_BITS2;
  const unsigned j = static_cast<unsigned>(n) % BN_BITS2;
  if (static_cast<size_t>(a->width) <= i) {
    if (!bn_wexpand(a, i + 1)) {
      return 0;
    }
    tessil_memset(a->d + a->width, 0, sizeof(BN_ULONG) * (i + 1 - static_cast<size_t>(a->width)));
    a->width = static_cast<int>(i + 1);
  }
  a->d[i] |= BN_ULONG{1} << j;
  return 1;
}

int bn_is_bit_set_words(const BN_ULONG* a, size_t num, size_t bit) {
  const size_t i = bit / BN_BITS2;
  if (i >= num) {
    return 0;
  }
  return static_cast<int>((a[i] >> (bit % BN_BITS2)) & 1);
}

int BN_is_bit_set(const BIGNUM* a, int n) {
  if (n < 0) {
    return 0;
  }
  return bn_is_bit_set_words(a->d, static_cast<size_t>(a->width), static_cast<size_t>(n));
}

int BN_mask_bits(BIGNUM* a, int n) {
  if (n < 0) {
    return 0;
  }
  const int w = n / BN_BITS2;
  const int b = n % BN_BITS2;
  if (w >= a->width) {
    return 1;
  }
  if (b == 0) {
    a->width = w;
  } else {
    a->width = w + 1;
    a->d[w] &= ~(BN_MASK2 << b);
  }
  bn_set_minimal_width(a);
  return 1;
}

// Trailing zero bits of one word (63 for zero, which the caller masks away), by halves.
static BN_ULONG bn_count_low_zero_bits_word(BN_ULONG l) {
  BN_ULONG bits = 0;
  for (unsigned half = 32; half != 0; half /= 2) {
    // All ones when the low `half` bits are zero: count them and look above them.
    const BN_ULONG mask = constant_time_is_zero_w(l << (BN_BITS2 - half));
    bits |= half & mask;
    l = constant_time_select_w(mask, l >> half, l);
  }
  return bits;
}

int BN_count_low_zero_bits(const BIGNUM* bn) {
  BN_ULONG ret = 0;
  BN_ULONG saw_nonzero = 0;
  for (int i = 0; i < bn->width; i++) {
    const BN_ULONG nonzero = ~constant_time_is_zero_w(bn->d[i]);
    const BN_ULONG first_nonzero = ~saw_nonzero & nonzero;
    saw_nonzero |= nonzero;
    const BN_ULONG bits = bn_count_low_zero_bits_word(bn->d[i]);
    ret |= first_nonzero & (static_cast<BN_ULONG>(i) * BN_BITS2 + bits);
  }
  // Below 2^31: widths are bounded by BN_MAX_WORDS.
  return static_cast<int>(ret);
}

TESSIL_END_NAMESPACE
