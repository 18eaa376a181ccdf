// The constant-time binary GCD and what stands on it (the plain GCD, coprimality, the least
// common multiple), and the constant-time modular inverse, which also takes even moduli. The
// loops run a number of times fixed by the widths and make every choice with word masks.
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

BN_ULONG word_is_odd_mask(BN_ULONG a) { return 0 - (a & 1); }

// a = mask ? a >> 1 : a.
void maybe_rshift1_words(BN_ULONG* a, BN_ULONG mask, BN_ULONG* tmp, size_t num) {
  bn_rshift1_words(tmp, a, num);
  bn_select_words(a, mask, tmp, a, num);
}

// The same, with `carry` (the bit an addition overflowed into) shifted into the top bit when the
// shift is taken.
void maybe_rshift1_words_carry(BN_ULONG* a, BN_ULONG carry, BN_ULONG mask, BN_ULONG* tmp,
                               size_t num) {
  maybe_rshift1_words(a, mask, tmp, num);
  if (num != 0) {
    carry &= mask;
    a[num - 1] |= carry << (BN_BITS2 - 1);
  }
}

// a = mask ? a + b : a; returns the addition's carry where it was taken, else 0.
BN_ULONG maybe_add_words(BN_ULONG* a, BN_ULONG mask, const BN_ULONG* b, BN_ULONG* tmp,
                         size_t num) {
  const BN_ULONG carry = bn_add_words(tmp, a, b, num);
  bn_select_words(a, mask, tmp, a, num);
  return carry & mask;
}

// A value the algorithm reveals on purpose (an entry check or the final test).
int declassified(int v) {
  bn_declassify(&v, sizeof(v));
  return v;
}

}  // namespace

int bn_gcd_consttime(BIGNUM* r, unsigned* out_shift, const BIGNUM* x, const BIGNUM* y,
                     BN_CTX* ctx) {
  const size_t width = static_cast<size_t>(x->width > y->width ? x->width : y->width);
  if (width == 0) {
    *out_shift = 0;
    BN_zero(r);
    return 1;
  }

  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  const uint32_t x_bits = static_cast<uint32_t>(x->width) * BN_BITS2;
  const uint32_t y_bits = static_cast<uint32_t>(y->width) * BN_BITS2;
  const uint32_t num_iters = x_bits + y_bits;
  if (u == nullptr || v == nullptr || tmp == nullptr || BN_copy(u, x) == nullptr ||
      BN_copy(v, y) == nullptr || !bn_resize_words(u, width) || !bn_resize_words(v, width) ||
      !bn_resize_words(tmp, width)) {
    goto err;
  }
  if (num_iters < x_bits) {
    TESSIL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    goto err;
  }

  {
    // Each step takes the smaller odd value from the larger (when both are odd), then halves
    // whichever is even; the shift counts the steps where both were even.
    unsigned shift = 0;
    for (uint32_t i = 0; i < num_iters; i++) {
      const BN_ULONG both_odd = word_is_odd_mask(u->d[0]) & word_is_odd_mask(v->d[0]);
      const BN_ULONG u_less_than_v = 0 - bn_sub_words(tmp->d, u->d, v->d, width);
      bn_select_words(u->d, both_odd & ~u_less_than_v, tmp->d, u->d, width);
      bn_sub_words(tmp->d, v->d, u->d, width);
      bn_select_words(v->d, both_odd & u_less_than_v, tmp->d, v->d, width);

      const BN_ULONG u_is_odd = word_is_odd_mask(u->d[0]);
      const BN_ULONG v_is_odd = word_is_odd_mask(v->d[0]);
      maybe_rshift1_words(u->d, ~u_is_odd, tmp->d, width);
      maybe_rshift1_words(v->d, ~v_is_odd, tmp->d, width);
      shift += static_cast<unsigned>(1 & ~u_is_odd & ~v_is_odd);
    }
    // One of them is zero now: the other is the odd part of the GCD.
    for (size_t i = 0; i < width; i++) {
      v->d[i] |= u->d[i];
    }
    *out_shift = shift;
    ret = bn_set_words(r, v->d, width);
  }

err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_gcd(BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx) {
  unsigned shift;
  return bn_gcd_consttime(r, &shift, x, y, ctx) && BN_lshift(r, r, static_cast<int>(shift));
}

int bn_is_relatively_prime(int* out_relatively_prime, const BIGNUM* x, const BIGNUM* y,
                           BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  unsigned shift;
  BIGNUM* gcd = BN_CTX_get(ctx);
  if (gcd == nullptr || !bn_gcd_consttime(gcd, &shift, x, y, ctx)) {
    goto err;
  }
  if (gcd->width == 0) {
    // Both inputs are zero.
    *out_relatively_prime = 0;
  } else {
    // gcd = 1 exactly when the shift is zero and the odd part is one; every word is read.
    BN_ULONG mask = shift | (gcd->d[0] ^ 1);
    for (int i = 1; i < gcd->width; i++) {
      mask |= gcd->d[i];
    }
    *out_relatively_prime = static_cast<int>(constant_time_is_zero_w(mask) & 1);
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

int bn_lcm_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  BN_CTX_start(ctx);
  unsigned shift;
  BIGNUM* gcd = BN_CTX_get(ctx);
  // a b / gcd with gcd = g 2^shift: divide by g, then shift by the secret amount.
  const int ret = gcd != nullptr && bn_mul_consttime(r, a, b, ctx) &&
                  bn_gcd_consttime(gcd, &shift, a, b, ctx) &&
                  bn_div_consttime(r, nullptr, r, gcd, /*divisor_min_bits=*/0, ctx) &&
                  bn_rshift_secret_shift(r, r, shift, ctx);
  BN_CTX_end(ctx);
  return ret;
}

int bn_mod_inverse_consttime(BIGNUM* r, int* out_no_inverse, const BIGNUM* a, const BIGNUM* n,
                             BN_CTX* ctx) {
  *out_no_inverse = 0;
  // The entry checks reveal only what their errors report.
  if (declassified(BN_is_negative(a) | (BN_ucmp(a, n) >= 0))) {
    TESSIL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  if (declassified(BN_is_zero(a))) {
    if (declassified(BN_is_one(n))) {
      BN_zero(r);
      return 1;
    }
    *out_no_inverse = 1;
    TESSIL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    return 0;
  }
  if (declassified(!(BN_is_odd(a) | BN_is_odd(n)))) {
    // Both even: the GCD is at least 2.
    *out_no_inverse = 1;
    TESSIL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    return 0;
  }

  // The binary extended Euclidean algorithm over u = a and v = n, with A a - B n = u and
  // D n - C a = v; A and C stay reduced modulo n, B and D modulo a.
  const size_t n_width = static_cast<size_t>(n->width);
  const size_t a_width = static_cast<size_t>(a->width < n->width ? a->width : n->width);
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* B = BN_CTX_get(ctx);
  BIGNUM* C = BN_CTX_get(ctx);
  BIGNUM* D = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  BIGNUM* tmp2 = BN_CTX_get(ctx);
  size_t num_iters = a_width + n_width;
  if (u == nullptr || v == nullptr || A == nullptr || B == nullptr || C == nullptr ||
      D == nullptr || tmp == nullptr || tmp2 == nullptr || BN_copy(u, a) == nullptr ||
      BN_copy(v, n) == nullptr || !BN_one(A) || !BN_one(D) || !bn_resize_words(u, n_width) ||
      !bn_resize_words(v, n_width) || !bn_resize_words(A, n_width) ||
      !bn_resize_words(C, n_width) || !bn_resize_words(B, a_width) ||
      !bn_resize_words(D, a_width) || !bn_resize_words(tmp, n_width) ||
      !bn_resize_words(tmp2, n_width)) {
    goto err;
  }
  if (num_iters > ~size_t{0} / BN_BITS2) {
    TESSIL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    goto err;
  }
  num_iters *= BN_BITS2;

  for (size_t i = 0; i < num_iters; i++) {
    const BN_ULONG both_odd = word_is_odd_mask(u->d[0]) & word_is_odd_mask(v->d[0]);

    // v -= u when v >= u, else u -= v (both odd only).
    const BN_ULONG v_less_than_u = 0 - bn_sub_words(tmp->d, v->d, u->d, n_width);
    const BN_ULONG sub_v = both_odd & ~v_less_than_u;
    const BN_ULONG sub_u = both_odd & v_less_than_u;
    bn_select_words(v->d, sub_v, tmp->d, v->d, n_width);
    bn_sub_words(tmp->d, u->d, v->d, n_width);
    bn_select_words(u->d, sub_u, tmp->d, u->d, n_width);

    // The coefficient sums with one shared reduction decision: n comes off A + C exactly when
    // a comes off B + D.
    BN_ULONG keep = bn_add_words(tmp->d, A->d, C->d, n_width);
    keep -= bn_sub_words(tmp2->d, tmp->d, n->d, n_width);
    bn_select_words(tmp->d, keep, tmp->d, tmp2->d, n_width);
    bn_select_words(A->d, sub_u, tmp->d, A->d, n_width);
    bn_select_words(C->d, sub_v, tmp->d, C->d, n_width);
    bn_add_words(tmp->d, B->d, D->d, a_width);
    bn_sub_words(tmp2->d, tmp->d, a->d, a_width);
    bn_select_words(tmp->d, keep, tmp->d, tmp2->d, a_width);
    bn_select_words(B->d, sub_u, tmp->d, B->d, a_width);
    bn_select_words(D->d, sub_v, tmp->d, D->d, a_width);

    // Exactly one of u, v is even: halve it, and its coefficients (made even first by adding n
    // and a).
    const BN_ULONG u_even = ~word_is_odd_mask(u->d[0]);
    const BN_ULONG v_even = ~word_is_odd_mask(v->d[0]);

    maybe_rshift1_words(u->d, u_even, tmp->d, n_width);
    const BN_ULONG ab_odd = word_is_odd_mask(A->d[0]) | word_is_odd_mask(B->d[0]);
    const BN_ULONG a_carry = maybe_add_words(A->d, ab_odd & u_even, n->d, tmp->d, n_width);
    const BN_ULONG b_carry = maybe_add_words(B->d, ab_odd & u_even, a->d, tmp->d, a_width);
    maybe_rshift1_words_carry(A->d, a_carry, u_even, tmp->d, n_width);
    maybe_rshift1_words_carry(B->d, b_carry, u_even, tmp->d, a_width);

    maybe_rshift1_words(v->d, v_even, tmp->d, n_width);
    const BN_ULONG cd_odd = word_is_odd_mask(C->d[0]) | word_is_odd_mask(D->d[0]);
    const BN_ULONG c_carry = maybe_add_words(C->d, cd_odd & v_even, n->d, tmp->d, n_width);
    const BN_ULONG d_carry = maybe_add_words(D->d, cd_odd & v_even, a->d, tmp->d, a_width);
    maybe_rshift1_words_carry(C->d, c_carry, v_even, tmp->d, n_width);
    maybe_rshift1_words_carry(D->d, d_carry, v_even, tmp->d, a_width);
  }

  // v is zero and u = gcd(a, n).
  if (!declassified(BN_is_one(u))) {
    *out_no_inverse = 1;
    TESSIL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    goto err;
  }
  ret = BN_copy(r, A) != nullptr;

err:
  BN_CTX_end(ctx);
  return ret;
}

TESSIL_END_NAMESPACE
