// Multiplication and squaring: the multiply-accumulate word kernels, the column-wise 4- and
// 8-word products, schoolbook and recursive Karatsuba methods, and the number-level products.
//
// Every choice of method depends only on the widths, and the Karatsuba differences carry their
// signs in masks, so the constant-time products take the same path and time for every value
// of a given width.
#include <utility>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

void bn_check_secret_zero(BN_ULONG v, const char* what) {
  if (v != 0) {
    tessil_fatal(what, __FILE__, __LINE__, __func__);
  }
}

namespace {

// One row of a product: rp[0..num) = ap * w (+ rp when accumulating), four words per step,
// returning the carry word. a * w + r + c never exceeds 2^128 - 1.
template <bool kAccumulate>
inline BN_ULONG mul_row(BN_ULONG* rp, const BN_ULONG* ap, size_t num, BN_ULONG w) {
  BN_ULONG c = 0;
  auto step = [&](size_t i) {
    const unsigned __int128 t =
        static_cast<unsigned __int128>(ap[i]) * w + (kAccumulate ? rp[i] : 0) + c;
    rp[i] = static_cast<BN_ULONG>(t);
    c = static_cast<BN_ULONG>(t >> 64);
  };
  for (; num >= 4; ap += 4, rp += 4, num -= 4) {
    step(0);
    step(1);
    step(2);
    step(3);
  }
  for (size_t i = 0; i < num; i++) {
    step(i);
  }
  return c;
}

// The three-word column accumulator (c0, c1, c2) += a * b, once or twice.
inline void acc_add(BN_ULONG lo, BN_ULONG hi, BN_ULONG& c0, BN_ULONG& c1, BN_ULONG& c2) {
  BN_ULONG carry = bn_add_with_carry(c0, lo, 0, &c0);
  carry = bn_add_with_carry(c1, hi, carry, &c1);
  c2 += carry;
}
inline void mul_add_c(BN_ULONG a, BN_ULONG b, BN_ULONG& c0, BN_ULONG& c1, BN_ULONG& c2) {
  BN_ULONG lo, hi;
  bn_mul_wide(a, b, &lo, &hi);
  acc_add(lo, hi, c0, c1, c2);
}
inline void mul_add_c2(BN_ULONG a, BN_ULONG b, BN_ULONG& c0, BN_ULONG& c1, BN_ULONG& c2) {
  BN_ULONG lo, hi;
  bn_mul_wide(a, b, &lo, &hi);
  acc_add(lo, hi, c0, c1, c2);
  acc_add(lo, hi, c0, c1, c2);
}

// Product scanning over N-word operands: column k collects every a[i] * b[k - i].
template <int N>
inline void comba_mul(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
  BN_ULONG c0 = 0, c1 = 0, c2 = 0;
#pragma GCC unroll 16
  for (int k = 0; k < 2 * N - 1; k++) {
#pragma GCC unroll 8
    for (int i = (k < N ? 0 : k - N + 1); i <= (k < N ? k : N - 1); i++) {
      mul_add_c(a[i], b[k - i], c0, c1, c2);
    }
    r[k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  r[2 * N - 1] = c0;
}

// The square: each cross product a[i] * a[j] (i < j) twice, each a[i]^2 once.
template <int N>
inline void comba_sqr(BN_ULONG* r, const BN_ULONG* a) {
  BN_ULONG c0 = 0, c1 = 0, c2 = 0;
#pragma GCC unroll 16
  for (int k = 0; k < 2 * N - 1; k++) {
#pragma GCC unroll 8
    for (int i = (k < N ? 0 : k - N + 1); 2 * i < k; i++) {
      mul_add_c2(a[i], a[k - i], c0, c1, c2);
    }
    if (k % 2 == 0) {
      mul_add_c(a[k / 2], a[k / 2], c0, c1, c2);
    }
    r[k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  r[2 * N - 1] = c0;
}

// |a - b| over num words into r (tmp: num words); the mask is all ones when a < b.
BN_ULONG bn_abs_sub_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, size_t num,
                          BN_ULONG* tmp) {
  const BN_ULONG borrow = bn_sub_words(tmp, a, b, num);
  bn_sub_words(r, b, a, num);
  const BN_ULONG mask = 0 - borrow;
  bn_select_words(r, mask, r, tmp, num);
  return mask;
}

// |a - b| for arrays of cl common words and dl further words (as bn_sub_part_words) into r
// (tmp: cl + |dl| words); the mask is all ones when a < b.
BN_ULONG bn_abs_sub_part_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int cl, int dl,
                               BN_ULONG* tmp) {
  const BN_ULONG borrow = bn_sub_part_words(tmp, a, b, cl, dl);
  bn_sub_part_words(r, b, a, cl, -dl);
  const int r_len = cl + (dl < 0 ? -dl : dl);
  const BN_ULONG mask = 0 - borrow;
  bn_select_words(r, mask, r, tmp, static_cast<size_t>(r_len));
  return mask;
}

// Adds the carry word c into r[0..num) and checks that nothing is carried out.
void propagate_carry(BN_ULONG* r, size_t num, BN_ULONG c) {
  for (size_t i = 0; i < num; i++) {
    c = bn_add_with_carry(r[i], c, 0, &r[i]);
  }
  bn_check_secret_zero(c, "the Karatsuba product carried out of its result");
}

// The combining step shared by the two Karatsuba multiplications, over m = 2 * half words of
// half products: r[0..m) = lo product, r[m..2m) = hi product, t[m..2m) = |difference product|
// whose sign is neg (all ones when negative); t + 2m is m words of scratch. Adds the middle term
// lo + hi + (signed difference product) into r[half..).
void karatsuba_combine(BN_ULONG* r, size_t half, BN_ULONG* t, BN_ULONG neg) {
  const size_t m = 2 * half;
  const BN_ULONG c1 = bn_add_words(t, r, r + m, m);
  const BN_ULONG c_minus = c1 - bn_sub_words(t + 2 * m, t, t + m, m);
  const BN_ULONG c_plus = c1 + bn_add_words(t + m, t, t + m, m);
  bn_select_words(t + m, neg, t + 2 * m, t + m, m);
  BN_ULONG c = constant_time_select_w(neg, c_minus, c_plus);
  c += bn_add_words(r + half, r + half, t + m, m);
  propagate_carry(r + half + m, 2 * m - half - m, c);
}

}  // namespace

// ---- word kernels ----

BN_ULONG bn_mul_add_words(BN_ULONG* rp, const BN_ULONG* ap, size_t num, BN_ULONG w) {
  return mul_row<true>(rp, ap, num, w);
}

BN_ULONG bn_mul_words(BN_ULONG* rp, const BN_ULONG* ap, size_t num, BN_ULONG w) {
  return mul_row<false>(rp, ap, num, w);
}

void bn_sqr_words(BN_ULONG* r, const BN_ULONG* a, size_t num) {
  for (; num >= 4; a += 4, r += 8, num -= 4) {
    bn_mul_wide(a[0], a[0], &r[0], &r[1]);
    bn_mul_wide(a[1], a[1], &r[2], &r[3]);
    bn_mul_wide(a[2], a[2], &r[4], &r[5]);
    bn_mul_wide(a[3], a[3], &r[6], &r[7]);
  }
  for (size_t i = 0; i < num; i++) {
    bn_mul_wide(a[i], a[i], &r[2 * i], &r[2 * i + 1]);
  }
}

void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8]) {
  comba_mul<8>(r, a, b);
}

void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]) { comba_sqr<8>(r, a); }

void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]) { comba_sqr<4>(r, a); }

// ---- schoolbook and fixed sizes ----

void bn_mul_normal(BN_ULONG* r, const BN_ULONG* a, size_t na, const BN_ULONG* b, size_t nb) {
  if (na < nb) {
    std::swap(a, b);
    std::swap(na, nb);
  }
  if (nb == 0) {
    tessil_memset(r, 0, sizeof(BN_ULONG) * na);
    return;
  }
  r[na] = bn_mul_words(r, a, na, b[0]);
  for (size_t i = 1; i < nb; i++) {
    r[na + i] = bn_mul_add_words(r + i, a, na, b[i]);
  }
}

void bn_sqr_normal(BN_ULONG* r, const BN_ULONG* a, size_t n, BN_ULONG* tmp) {
  const size_t max = 2 * n;
  r[0] = 0;
  r[max - 1] = 0;
  // The cross products a[j] * a[i] for j > i, row by row: row i lands at r[2i + 1..] and its
  // carry in the first word no earlier row wrote.
  if (n > 1) {
    r[n] = bn_mul_words(r + 1, a + 1, n - 1, a[0]);
  }
  for (size_t i = 1; i + 1 < n; i++) {
    r[n + i] = bn_mul_add_words(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  }
  bn_add_words(r, r, r, max);
  bn_sqr_words(tmp, a, n);
  bn_add_words(r, r, tmp, max);
}

void bn_mul_small(BN_ULONG* r, size_t num_r, const BN_ULONG* a, size_t num_a, const BN_ULONG* b,
                  size_t num_b) {
  TESSIL_CHECK(num_r == num_a + num_b);
  if (num_a == 8 && num_b == 8) {
    bn_mul_comba8(r, a, b);
  } else {
    bn_mul_normal(r, a, num_a, b, num_b);
  }
}

void bn_sqr_small(BN_ULONG* r, size_t num_r, const BN_ULONG* a, size_t num_a) {
  TESSIL_CHECK(num_a <= 9 && num_r == 2 * num_a);
  if (num_a == 4) {
    bn_sqr_comba4(r, a);
  } else if (num_a == 8) {
    bn_sqr_comba8(r, a);
  } else if (num_a != 0) {
    BN_ULONG tmp[2 * 9];
    bn_sqr_normal(r, a, num_a, tmp);
    TESSIL_cleanse(tmp, sizeof(BN_ULONG) * 2 * num_a);
  }
}

// ---- Karatsuba ----

void bn_mul_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n2, int dna, int dnb,
                      BN_ULONG* t) {
  TESSIL_CHECK(n2 > 0 && (n2 & (n2 - 1)) == 0);
  TESSIL_CHECK(-8 <= dna && dna <= 0 && -8 <= dnb && dnb <= 0);
  if (n2 == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(r, a, b);
    return;
  }
  if (n2 < 16) {
    bn_mul_normal(r, a, static_cast<size_t>(n2 + dna), b, static_cast<size_t>(n2 + dnb));
    if (dna + dnb < 0) {
      tessil_memset(r + 2 * n2 + dna + dnb, 0, sizeof(BN_ULONG) * static_cast<size_t>(-(dna + dnb)));
    }
    return;
  }
  // a = a_lo + a_hi 2^(64 n) with a_lo of n words and a_hi of tna; b likewise.
  const int n = n2 / 2;
  const int tna = n + dna;
  const int tnb = n + dnb;
  // t[0..n) = |a_lo - a_hi|, t[n..n2) = |b_hi - b_lo|; neg is the sign of their product.
  BN_ULONG neg = bn_abs_sub_part_words(t, a, a + n, tna, n - tna, t + n2);
  neg ^= bn_abs_sub_part_words(t + n, b + n, b, tnb, tnb - n, t + n2);
  if (n == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(t + n2, t, t + n);
    bn_mul_comba8(r, a, b);
    bn_mul_comba8(r + n2, a + n, b + n);
  } else {
    BN_ULONG* p = t + 2 * n2;
    bn_mul_recursive(t + n2, t, t + n, n, 0, 0, p);
    bn_mul_recursive(r, a, b, n, 0, 0, p);
    bn_mul_recursive(r + n2, a + n, b + n, n, dna, dnb, p);
  }
  karatsuba_combine(r, static_cast<size_t>(n), t, neg);
}

void bn_mul_part_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n, int tna,
                           int tnb, BN_ULONG* t) {
  TESSIL_CHECK(n >= 16 && (n & (n - 1)) == 0);
  TESSIL_CHECK(0 <= tna && tna < n && 0 <= tnb && tnb < n && tna - tnb <= 1 && tnb - tna <= 1);
  const int n2 = 2 * n;
  // a = a_lo + a_hi 2^(64 n) with a_lo of n words and a_hi of tna; b likewise.
  BN_ULONG neg = bn_abs_sub_part_words(t, a, a + n, tna, n - tna, t + n2);
  neg ^= bn_abs_sub_part_words(t + n, b + n, b, tnb, tnb - n, t + n2);
  BN_ULONG* p = t + 2 * n2;
  bn_mul_recursive(t + n2, t, t + n, n, 0, 0, p);
  bn_mul_recursive(r, a, b, n, 0, 0, p);
  tessil_memset(r + n2, 0, sizeof(BN_ULONG) * static_cast<size_t>(n2));
  if (tna < 16 && tnb < 16) {
    bn_mul_normal(r + n2, a + n, static_cast<size_t>(tna), b + n, static_cast<size_t>(tnb));
  } else {
    // The largest power of two below the longer high half, or equal to one of them.
    for (int i = n / 2;; i /= 2) {
      if (i < tna || i < tnb) {
        // The two differ by at most one, so both are at least i.
        bn_mul_part_recursive(r + n2, a + n, b + n, i, tna - i, tnb - i, p);
        break;
      }
      if (i == tna || i == tnb) {
        bn_mul_recursive(r + n2, a + n, b + n, i, tna - i, tnb - i, p);
        break;
      }
    }
  }
  karatsuba_combine(r, static_cast<size_t>(n), t, neg);
}

void bn_sqr_recursive(BN_ULONG* r, const BN_ULONG* a, int n2, BN_ULONG* t) {
  TESSIL_CHECK(n2 > 0 && (n2 & (n2 - 1)) == 0);
  if (n2 == 8) {
    bn_sqr_comba8(r, a);
    return;
  }
  if (n2 < 16) {
    bn_sqr_normal(r, a, static_cast<size_t>(n2), t);
    return;
  }
  const size_t n = static_cast<size_t>(n2) / 2;
  const size_t m = static_cast<size_t>(n2);
  bn_abs_sub_words(t, a, a + n, n, t + m);
  BN_ULONG* p = t + 2 * m;
  bn_sqr_recursive(t + m, t, static_cast<int>(n), p);
  bn_sqr_recursive(r, a, static_cast<int>(n), p);
  bn_sqr_recursive(r + m, a + n, static_cast<int>(n), p);
  // The middle term 2 a_lo a_hi = a_lo^2 + a_hi^2 - (a_lo - a_hi)^2 is never negative.
  BN_ULONG c = bn_add_words(t, r, r + m, m);
  c -= bn_sub_words(t + m, t, t + m, m);
  c += bn_add_words(r + n, r + n, t + m, m);
  propagate_carry(r + n + m, m - n, c);
}

// ---- numbers ----

namespace {

int bn_mul_impl(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  const int al = a->width;
  const int bl = b->width;
  if (al == 0 || bl == 0) {
    BN_zero(r);
    return 1;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* rr = (a == r || b == r) ? BN_CTX_get(ctx) : r;
  if (rr == nullptr) {
    goto err;
  }
  rr->neg = a->neg ^ b->neg;
  if (al == 8 && bl == 8) {
    if (!bn_wexpand(rr, 16)) {
      goto err;
    }
    bn_note_mul_path(bn_mul_path::kMulComba8, 0);
    bn_mul_comba8(rr->d, a->d, b->d);
  } else if (al >= 16 && bl >= 16 && al - bl >= -1 && al - bl <= 1) {
    // j: the largest power of two not above the width that decides (bl when it is the longer
    // by one), so a and b are at least j - 1 and below 2j words.
    const unsigned k = BN_num_bits_word(static_cast<BN_ULONG>(bl == al + 1 ? bl : al));
    const int j = 1 << (k - 1);
    BIGNUM* t = BN_CTX_get(ctx);
    if (t == nullptr) {
      goto err;
    }
    // Longer than j: 8j words of scratch and 4j of result; exactly j (one of them may be
    // j - 1): 4j and 2j.
    const bool part = al > j || bl > j;
    const size_t words = (part ? 2 : 1) * static_cast<size_t>(j);
    if (!bn_wexpand(t, 4 * words) || !bn_wexpand(rr, 2 * words)) {
      goto err;
    }
    if (part) {
      bn_note_mul_path(bn_mul_path::kMulPartRecursive, j);
      bn_mul_part_recursive(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
    } else {
      bn_note_mul_path(bn_mul_path::kMulRecursive, j);
      bn_mul_recursive(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
    }
  } else {
    if (!bn_wexpand(rr, static_cast<size_t>(al) + static_cast<size_t>(bl))) {
      goto err;
    }
    bn_note_mul_path(bn_mul_path::kMulNormal, 0);
    bn_mul_normal(rr->d, a->d, static_cast<size_t>(al), b->d, static_cast<size_t>(bl));
  }
  rr->width = al + bl;
  if (rr != r && BN_copy(r, rr) == nullptr) {
    goto err;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

}  // namespace

int BN_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  if (!bn_mul_impl(r, a, b, ctx)) {
    return 0;
  }
  bn_set_minimal_width(r);
  return 1;
}

int bn_mul_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  if (a->neg || b->neg) {
    TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  return bn_mul_impl(r, a, b, ctx);
}

int bn_sqr_consttime(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  const int al = a->width;
  if (al <= 0) {
    r->width = 0;
    r->neg = 0;
    return 1;
  }
  const size_t n = static_cast<size_t>(al);
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* rr = a != r ? r : BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (rr == nullptr || tmp == nullptr || !bn_wexpand(rr, 2 * n)) {
    goto err;
  }
  if (al == 4) {
    bn_note_mul_path(bn_mul_path::kSqrComba4, 0);
    bn_sqr_comba4(rr->d, a->d);
  } else if (al == 8) {
    bn_note_mul_path(bn_mul_path::kSqrComba8, 0);
    bn_sqr_comba8(rr->d, a->d);
  } else if (al < 16) {
    BN_ULONG t[2 * 16];
    bn_note_mul_path(bn_mul_path::kSqrNormalStack, 0);
    bn_sqr_normal(rr->d, a->d, n, t);
    TESSIL_cleanse(t, sizeof(t));
  } else if ((al & (al - 1)) == 0) {
    if (!bn_wexpand(tmp, 4 * n)) {
      goto err;
    }
    bn_note_mul_path(bn_mul_path::kSqrRecursive, al);
    bn_sqr_recursive(rr->d, a->d, al, tmp->d);
  } else {
    if (!bn_wexpand(tmp, 2 * n)) {
      goto err;
    }
    bn_note_mul_path(bn_mul_path::kSqrNormal, 0);
    bn_sqr_normal(rr->d, a->d, n, tmp->d);
  }
  rr->neg = 0;
  rr->width = 2 * al;
  if (rr != r && BN_copy(r, rr) == nullptr) {
    goto err;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_sqr(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (!bn_sqr_consttime(r, a, ctx)) {
    return 0;
  }
  bn_set_minimal_width(r);
  return 1;
}

int BN_mul_word(BIGNUM* bn, BN_ULONG w) {
  if (bn->width == 0) {
    return 1;
  }
  if (w == 0) {
    BN_zero(bn);
    return 1;
  }
  const BN_ULONG carry = bn_mul_words(bn->d, bn->d, static_cast<size_t>(bn->width), w);
  if (carry != 0) {
    if (!bn_wexpand(bn, static_cast<size_t>(bn->width) + 1)) {
      return 0;
    }
    bn->d[bn->width] = carry;
    bn->width++;
  }
  return 1;
}

int bn_abs_sub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  const int cl = a->width < b->width ? a->width : b->width;
  const int dl = a->width - b->width;
  const int r_len = a->width < b->width ? b->width : a->width;
  BN_CTX_start(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  const int ok = tmp != nullptr && bn_wexpand(r, static_cast<size_t>(r_len)) &&
                 bn_wexpand(tmp, static_cast<size_t>(r_len));
  if (ok) {
    // a - b into tmp first: r may be a or b.
    const BN_ULONG borrow = bn_sub_part_words(tmp->d, a->d, b->d, cl, dl);
    bn_sub_part_words(r->d, b->d, a->d, cl, -dl);
    bn_select_words(r->d, 0 - borrow, r->d, tmp->d, static_cast<size_t>(r_len));
    r->width = r_len;
  }
  BN_CTX_end(ctx);
  return ok;
}

TESSIL_END_NAMESPACE
