// Addition and subtraction: the carry-chain word kernels, unsigned and signed sums and
// differences of numbers, and single words.
#include <utility>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

BN_ULONG bn_add_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, size_t n) {
  BN_ULONG carry = 0;
  for (size_t i = 0; i < n; i++) {
    carry = bn_add_with_carry(ap[i], bp[i], carry, &rp[i]);
  }
  return carry;
}

BN_ULONG bn_sub_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, size_t n) {
  BN_ULONG borrow = 0;
  for (size_t i = 0; i < n; i++) {
    borrow = bn_sub_with_borrow(ap[i], bp[i], borrow, &rp[i]);
  }
  return borrow;
}

BN_ULONG bn_sub_part_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int cl, int dl) {
  TESSIL_CHECK(cl >= 0);
  BN_ULONG borrow = bn_sub_words(r, a, b, static_cast<size_t>(cl));
  r += cl;
  a += cl;
  b += cl;
  if (dl < 0) {
    // b is longer: r = 0 - b - borrow.
    for (int i = 0; i < -dl; i++) {
      borrow = bn_sub_with_borrow(0, b[i], borrow, &r[i]);
    }
  } else {
    for (int i = 0; i < dl; i++) {
      borrow = bn_sub_with_borrow(a[i], 0, borrow, &r[i]);
    }
  }
  return borrow;
}

int bn_uadd_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  // The widths are public: the wider operand is a.
  if (a->width < b->width) {
    std::swap(a, b);
  }
  const int max = a->width;
  const int min = b->width;
  if (!bn_wexpand(r, static_cast<size_t>(max) + 1)) {
    return 0;
  }
  r->width = max + 1;
  BN_ULONG carry = bn_add_words(r->d, a->d, b->d, static_cast<size_t>(min));
  for (int i = min; i < max; i++) {
    carry = bn_add_with_carry(a->d[i], 0, carry, &r->d[i]);
  }
  r->d[max] = carry;
  return 1;
}

int BN_uadd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (!bn_uadd_consttime(r, a, b)) {
    return 0;
  }
  // A magnitude: whatever sign r held before goes.
  r->neg = 0;
  bn_set_minimal_width(r);
  return 1;
}

int bn_usub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  int b_width = b->width;
  if (b_width > a->width) {
    if (!bn_fits_in_words(b, static_cast<size_t>(a->width))) {
      TESSIL_PUT_ERROR(BN, BN_R_ARG2_LT_ARG3);
      return 0;
    }
    b_width = a->width;
  }
  const int a_width = a->width;
  if (!bn_wexpand(r, static_cast<size_t>(a_width))) {
    return 0;
  }
  BN_ULONG borrow = bn_sub_words(r->d, a->d, b->d, static_cast<size_t>(b_width));
  for (int i = b_width; i < a_width; i++) {
    borrow = bn_sub_with_borrow(a->d[i], 0, borrow, &r->d[i]);
  }
  // Whether |a| < |b| is the call's outcome, reported anyway: public.
  bn_declassify(&borrow, sizeof(borrow));
  if (borrow != 0) {
    TESSIL_PUT_ERROR(BN, BN_R_ARG2_LT_ARG3);
    return 0;
  }
  r->width = a_width;
  r->neg = 0;
  return 1;
}

int BN_usub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (!bn_usub_consttime(r, a, b)) {
    return 0;
  }
  bn_set_minimal_width(r);
  return 1;
}

namespace {

// r = |x| - |y| or |y| - |x|, whichever is not negative, with the sign the caller's rule gives:
// `neg_when_y_larger` when |x| < |y|, else non-negative.
int sub_magnitudes(BIGNUM* r, const BIGNUM* x, const BIGNUM* y, int neg_when_y_larger) {
  if (BN_ucmp(x, y) < 0) {
    if (!BN_usub(r, y, x)) {
      return 0;
    }
    r->neg = neg_when_y_larger;
  } else {
    if (!BN_usub(r, x, y)) {
      return 0;
    }
    r->neg = 0;
  }
  return 1;
}

// r = |a| + |b| with the sign `neg` (never on zero).
int add_magnitudes(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, int neg) {
  if (!BN_uadd(r, a, b)) {
    return 0;
  }
  r->neg = neg != 0 && r->width != 0;
  return 1;
}

}  // namespace

int BN_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (a->neg == b->neg) {
    return add_magnitudes(r, a, b, a->neg);
  }
  // x is the non-negative operand, y the negative one: x + y = |x| - |y|.
  const BIGNUM* x = a->neg ? b : a;
  const BIGNUM* y = a->neg ? a : b;
  return sub_magnitudes(r, x, y, 1);
}

int BN_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (a->neg != b->neg) {
    // a - b = +(|a| + |b|) for a >= 0 > b, -(|a| + |b|) for a < 0 <= b.
    return add_magnitudes(r, a, b, a->neg);
  }
  if (!a->neg) {
    return sub_magnitudes(r, a, b, 1);
  }
  // Both negative: a - b = |b| - |a|.
  return sub_magnitudes(r, b, a, 1);
}

int BN_add_word(BIGNUM* a, BN_ULONG w) {
  if (w == 0) {
    return 1;
  }
  if (BN_is_zero(a)) {
    return BN_set_word(a, w);
  }
  if (a->neg) {
    // -|a| + w = -(|a| - w).
    a->neg = 0;
    const int ok = BN_sub_word(a, w);
    if (!BN_is_zero(a)) {
      a->neg = !a->neg;
    }
    return ok;
  }
  int i = 0;
  for (; w != 0 && i < a->width; i++) {
    w = bn_add_with_carry(a->d[i], w, 0, &a->d[i]);
  }
  if (w != 0 && i == a->width) {
    if (!bn_wexpand(a, static_cast<size_t>(a->width) + 1)) {
      return 0;
    }
    a->d[a->width] = w;
    a->width++;
  }
  return 1;
}

int BN_sub_word(BIGNUM* a, BN_ULONG w) {
  if (w == 0) {
    return 1;
  }
  if (BN_is_zero(a)) {
    if (!BN_set_word(a, w)) {
      return 0;
    }
    BN_set_negative(a, 1);
    return 1;
  }
  if (a->neg) {
    // -|a| - w = -(|a| + w).
    a->neg = 0;
    const int ok = BN_add_word(a, w);
    a->neg = 1;
    return ok;
  }
  if (bn_minimal_width(a) == 1 && a->d[0] < w) {
    a->d[0] = w - a->d[0];
    a->width = 1;
    a->neg = 1;
    return 1;
  }
  // |a| >= w: the borrow stops inside the value.
  int i = 0;
  while (bn_sub_with_borrow(a->d[i], w, 0, &a->d[i]) != 0) {
    w = 1;
    i++;
  }
  if (a->d[i] == 0 && i == a->width - 1) {
    a->width--;
  }
  return 1;
}

TESSIL_END_NAMESPACE
