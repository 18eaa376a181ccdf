// Division: normalised long division (variable time, for public values), the remainders and
// modular products built on it, and the constant-time reductions of fully reduced operands.
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// (n0 2^64 + n1) / d0 and its remainder, for n0 < d0 (so the quotient fits a word). Variable
// time.
inline void bn_div_rem_words(BN_ULONG* quotient, BN_ULONG* rem, BN_ULONG n0, BN_ULONG n1,
                             BN_ULONG d0) {
  BN_ULONG q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(n1), "d"(n0), "rm"(d0) : "cc");
  *quotient = q;
  *rem = r;
}

// The bit length of a word array, without branches on its words.
BN_ULONG bit_length_consttime(const BN_ULONG* a, size_t num) {
  BN_ULONG bits = 0;
  for (size_t i = 0; i < num; i++) {
    const BN_ULONG nonzero = ~constant_time_is_zero_w(a[i]);
    bits = constant_time_select_w(nonzero, BN_BITS2 * i + BN_num_bits_word(a[i]), bits);
  }
  return bits;
}

}  // namespace

int BN_div(BIGNUM* quotient, BIGNUM* rem, const BIGNUM* numerator, const BIGNUM* divisor,
           BN_CTX* ctx) {
  if (BN_is_zero(divisor)) {
    TESSIL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  // The outputs may be the inputs: everything is read from the inputs before it is written.
  const int num_neg = numerator->neg;
  const int div_neg = divisor->neg;
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* res = quotient != nullptr ? quotient : BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  BIGNUM* snum = BN_CTX_get(ctx);
  BIGNUM* sdiv = BN_CTX_get(ctx);
  if (res == nullptr || tmp == nullptr || snum == nullptr || sdiv == nullptr) {
    goto err;
  }
  {
    // Normalise: the divisor's top word gets its top bit set, and the numerator one zero word
    // more at the bottom.
    const int sh = BN_BITS2 - static_cast<int>(BN_num_bits(divisor) % BN_BITS2);
    if (!BN_lshift(sdiv, divisor, sh)) {
      goto err;
    }
    sdiv->neg = 0;
    if (!BN_lshift(snum, numerator, sh + BN_BITS2)) {
      goto err;
    }
    snum->neg = 0;
    // Pad so that the top word of the first window is below y1 and there is one quotient word
    // per step.
    if (snum->width <= sdiv->width + 1) {
      if (!bn_wexpand(snum, static_cast<size_t>(sdiv->width) + 2)) {
        goto err;
      }
      for (int i = snum->width; i < sdiv->width + 2; i++) {
        snum->d[i] = 0;
      }
      snum->width = sdiv->width + 2;
    } else {
      if (!bn_wexpand(snum, static_cast<size_t>(snum->width) + 1)) {
        goto err;
      }
      snum->d[snum->width] = 0;
      snum->width++;
    }
    const int div_n = sdiv->width;
    const int num_n = snum->width;
    const int loop = num_n - div_n;
    const BN_ULONG y1 = sdiv->d[div_n - 1];
    const BN_ULONG y2 = div_n == 1 ? 0 : sdiv->d[div_n - 2];

    if (!bn_wexpand(res, static_cast<size_t>(loop) + 1) ||
        !bn_wexpand(tmp, static_cast<size_t>(div_n) + 1)) {
      goto err;
    }
    res->neg = num_neg ^ div_neg;
    res->width = loop - 1;
    // Step k looks at the window of div_n + 1 words of snum ending at index num_n - 1 - k.
    for (int k = 0; k < loop - 1; k++) {
      BN_ULONG* wnum = snum->d + num_n - 1 - k;
      BN_ULONG* window = wnum - div_n;
      const BN_ULONG u0 = wnum[0], u1 = wnum[-1], u2 = wnum[-2];
      BN_ULONG q;
      if (u0 == y1) {
        q = BN_MASK2;
      } else {
        BN_ULONG rr;
        bn_div_rem_words(&q, &rr, u0, u1, y1);
        // Correct the estimate with the second divisor word: at most two steps.
        unsigned __int128 t2 = static_cast<unsigned __int128>(y2) * q;
        for (;;) {
          const unsigned __int128 top = (static_cast<unsigned __int128>(rr) << 64) | u2;
          if (t2 <= top) {
            break;
          }
          q--;
          rr += y1;
          if (rr < y1) {
            // rr passed 2^64: the estimate is now certainly small enough.
            break;
          }
          t2 -= y2;
        }
      }
      tmp->d[div_n] = bn_mul_words(tmp->d, sdiv->d, static_cast<size_t>(div_n), q);
      if (bn_sub_words(window, window, tmp->d, static_cast<size_t>(div_n) + 1) != 0) {
        // One too many: add the divisor back.
        q--;
        if (bn_add_words(window, window, sdiv->d, static_cast<size_t>(div_n)) != 0) {
          (*wnum)++;
        }
      }
      res->d[loop - 2 - k] = q;
    }
    bn_set_minimal_width(snum);
    if (rem != nullptr) {
      if (!BN_rshift(rem, snum, sh + BN_BITS2)) {
        goto err;
      }
      rem->neg = num_neg != 0 && rem->width != 0;
    }
    bn_set_minimal_width(res);
    ret = 1;
  }
err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_nnmod(BIGNUM* r, const BIGNUM* m, const BIGNUM* d, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  // The divisor is needed after the remainder is written: keep a copy when r is d.
  const BIGNUM* divisor = d;
  if (r == d) {
    BIGNUM* copy = BN_CTX_get(ctx);
    if (copy == nullptr || BN_copy(copy, d) == nullptr) {
      goto err;
    }
    divisor = copy;
  }
  if (!BN_div(nullptr, r, m, divisor, ctx)) {
    goto err;
  }
  if (!r->neg) {
    ret = 1;
  } else {
    // r + |d|.
    ret = divisor->neg ? BN_sub(r, r, divisor) : BN_add(r, r, divisor);
  }
err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t != nullptr && (a == b ? BN_sqr(t, a, ctx) : BN_mul(t, a, b, ctx))) {
    ret = BN_nnmod(r, t, m, ctx);
  }
  BN_CTX_end(ctx);
  return ret;
}

int BN_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  if (r == m) {
    // The square would overwrite the modulus.
    return BN_mod_mul(r, a, a, m, ctx);
  }
  // The square is never negative, so the remainder already lies in [0, |m|).
  return BN_sqr(r, a, ctx) && BN_div(nullptr, r, r, m, ctx);
}

// ---- constant time ----

BN_ULONG bn_reduce_once(BN_ULONG* r, const BN_ULONG* a, BN_ULONG carry, const BN_ULONG* m,
                        size_t num) {
  TESSIL_CHECK(r != a);
  // V = carry 2^(64 num) + a < 2m. r = a - m; carry - borrow is 0 when V >= m and all ones
  // when V < m.
  carry -= bn_sub_words(r, a, m, num);
  bn_check_secret_zero(carry ^ constant_time_msb_w(carry), "a reduction input of 2m or more");
  bn_select_words(r, carry, a, r, num);
  return carry;
}

BN_ULONG bn_reduce_once_in_place(BN_ULONG* r, BN_ULONG carry, const BN_ULONG* m, BN_ULONG* tmp,
                                 size_t num) {
  carry -= bn_sub_words(tmp, r, m, num);
  bn_check_secret_zero(carry ^ constant_time_msb_w(carry), "a reduction input of 2m or more");
  bn_select_words(r, carry, r, tmp, num);
  return carry;
}

void bn_mod_sub_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, const BN_ULONG* m,
                      BN_ULONG* tmp, size_t num) {
  // r = a - b; add m back where that borrowed.
  const BN_ULONG borrow = bn_sub_words(r, a, b, num);
  bn_add_words(tmp, r, m, num);
  bn_select_words(r, 0 - borrow, tmp, r, num);
}

void bn_mod_add_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, const BN_ULONG* m,
                      BN_ULONG* tmp, size_t num) {
  const BN_ULONG carry = bn_add_words(r, a, b, num);
  bn_reduce_once_in_place(r, carry, m, tmp, num);
}

namespace {

// r = (a op b) mod m for 0 <= a, b < m, at the modulus's width.
int mod_add_or_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx,
                   bool subtract) {
  const size_t num = static_cast<size_t>(m->width);
  BN_CTX_start(ctx);
  a = bn_resized_from_ctx(a, num, ctx);
  b = bn_resized_from_ctx(b, num, ctx);
  BIGNUM* tmp = bn_scratch_space_from_ctx(num, ctx);
  const int ok = a != nullptr && b != nullptr && tmp != nullptr && bn_wexpand(r, num);
  if (ok) {
    if (subtract) {
      bn_mod_sub_words(r->d, a->d, b->d, m->d, tmp->d, num);
    } else {
      bn_mod_add_words(r->d, a->d, b->d, m->d, tmp->d, num);
    }
    r->width = m->width;
    r->neg = 0;
  }
  BN_CTX_end(ctx);
  return ok;
}

}  // namespace

int bn_mod_add_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                         BN_CTX* ctx) {
  return mod_add_or_sub(r, a, b, m, ctx, false);
}

int bn_mod_sub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                         BN_CTX* ctx) {
  return mod_add_or_sub(r, a, b, m, ctx, true);
}

int bn_mod_lshift_consttime(BIGNUM* r, const BIGNUM* a, int n, const BIGNUM* m, BN_CTX* ctx) {
  const size_t num = static_cast<size_t>(m->width);
  if (BN_copy(r, a) == nullptr || !bn_resize_words(r, num)) {
    return 0;
  }
  BN_CTX_start(ctx);
  BIGNUM* tmp = bn_scratch_space_from_ctx(num, ctx);
  const int ok = tmp != nullptr;
  if (ok) {
    for (int i = 0; i < n; i++) {
      bn_mod_add_words(r->d, r->d, r->d, m->d, tmp->d, num);
    }
    r->neg = 0;
  }
  BN_CTX_end(ctx);
  return ok;
}

int bn_mod_lshift1_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  return bn_mod_add_consttime(r, a, a, m, ctx);
}

int bn_div_consttime(BIGNUM* quotient, BIGNUM* remainder, const BIGNUM* numerator,
                     const BIGNUM* divisor, unsigned divisor_min_bits, BN_CTX* ctx) {
  if (BN_is_negative(numerator) || BN_is_negative(divisor)) {
    TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const size_t nw = static_cast<size_t>(numerator->width);
  const size_t dw = static_cast<size_t>(divisor->width);
  // The caller's bound must hold: the skipped words rely on it. A bound of one bit or more
  // also rules out a zero divisor, so only an unbounded divisor is tested for zero (a test
  // whose outcome the result reveals anyway).
  bn_check_secret_zero(constant_time_lt_w(bit_length_consttime(divisor->d, dw), divisor_min_bits),
                       "a divisor shorter than its stated minimum bit length");
  if (divisor_min_bits == 0) {
    int is_zero = BN_is_zero(divisor);
    bn_declassify(&is_zero, sizeof(is_zero));
    if (is_zero) {
      TESSIL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
      return 0;
    }
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* q = quotient;
  if (q == nullptr || q == numerator || q == divisor) {
    q = BN_CTX_get(ctx);
  }
  BIGNUM* r = remainder;
  if (r == nullptr || r == numerator || r == divisor) {
    r = BN_CTX_get(ctx);
  }
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (q == nullptr || r == nullptr || tmp == nullptr || !bn_wexpand(q, nw) ||
      !bn_wexpand(r, dw) || !bn_wexpand(tmp, dw)) {
    goto err;
  }
  tessil_memset(q->d, 0, sizeof(BN_ULONG) * nw);
  tessil_memset(r->d, 0, sizeof(BN_ULONG) * dw);
  q->width = static_cast<int>(nw);
  q->neg = 0;
  r->width = static_cast<int>(dw);
  r->neg = 0;
  tmp->width = static_cast<int>(dw);
  tmp->neg = 0;
  {
    // The top `skip` numerator words are below 2^(divisor_min_bits - 1), so below the divisor.
    size_t skip = 0;
    if (divisor_min_bits > 0) {
      skip = (divisor_min_bits - 1) / BN_BITS2;
      if (skip > nw) {
        skip = nw;
      }
    }
    tessil_memcpy(r->d, numerator->d + nw - skip, sizeof(BN_ULONG) * skip);
    for (size_t i = nw - skip; i-- > 0;) {
      for (int bit = BN_BITS2 - 1; bit >= 0; bit--) {
        // r = 2r + the next numerator bit, then one conditional subtraction of the divisor.
        BN_ULONG carry = bn_add_words(r->d, r->d, r->d, dw);
        r->d[0] |= (numerator->d[i] >> bit) & 1;
        const BN_ULONG kept = bn_reduce_once_in_place(r->d, carry, divisor->d, tmp->d, dw);
        q->d[i] |= (~kept & 1) << bit;
      }
    }
  }
  if ((quotient != nullptr && BN_copy(quotient, q) == nullptr) ||
      (remainder != nullptr && BN_copy(remainder, r) == nullptr)) {
    goto err;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

TESSIL_END_NAMESPACE
