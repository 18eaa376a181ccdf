// Square roots modulo an odd prime (or 2), for point decompression: one exponentiation for
// p = 3 mod 4, Atkin's method for p = 5 mod 8, Tonelli-Shanks otherwise. Public values only:
// variable time throughout. Every root is squared back before it is returned.
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// `in`, or a new number when it is null.
BIGNUM* result_number(BIGNUM* in) { return in != nullptr ? in : BN_new(); }

}  // namespace

BIGNUM* BN_mod_sqrt(BIGNUM* in, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  if (!BN_is_odd(p) || BN_abs_is_word(p, 1)) {
    if (BN_abs_is_word(p, 2)) {
      BIGNUM* ret = result_number(in);
      if (ret == nullptr || !BN_set_word(ret, static_cast<BN_ULONG>(BN_is_bit_set(a, 0)))) {
        if (ret != in) {
          BN_free(ret);
        }
        return nullptr;
      }
      return ret;
    }
    TESSIL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
    return nullptr;
  }
  if (BN_is_zero(a) || BN_is_one(a)) {
    BIGNUM* ret = result_number(in);
    if (ret == nullptr || !BN_set_word(ret, static_cast<BN_ULONG>(BN_is_one(a)))) {
      if (ret != in) {
        BN_free(ret);
      }
      return nullptr;
    }
    return ret;
  }

  bool err = true;
  bool check = false;
  BIGNUM* ret = in;
  BN_CTX_start(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* q = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  int e = 1;
  if (y == nullptr) {
    goto end;
  }
  if (ret == nullptr) {
    ret = BN_new();
    if (ret == nullptr) {
      goto end;
    }
  }
  if (!BN_nnmod(A, a, p, ctx)) {
    goto end;
  }

  // p - 1 = 2^e m' with m' odd.
  while (!BN_is_bit_set(p, e)) {
    e++;
  }

  if (e == 1) {
    // p = 3 mod 4: A^((p + 1) / 4).
    if (!BN_rshift(q, p, 2)) {
      goto end;
    }
    q->neg = 0;
    if (!BN_add_word(q, 1) || !BN_mod_exp_mont(ret, A, q, p, ctx, nullptr)) {
      goto end;
    }
    err = false;
    check = true;
    goto end;
  }

  if (e == 2) {
    // p = 5 mod 8 (Atkin): with t = 2A and b = t^((p - 5) / 8), b^2 t is a square root of -1
    // and A b (b^2 t - 1) a root of A.
    if (!bn_mod_lshift1_consttime(t, A, p, ctx) || !BN_rshift(q, p, 3)) {
      goto end;
    }
    q->neg = 0;
    if (!BN_mod_exp_mont(b, t, q, p, ctx, nullptr) || !BN_mod_sqr(y, b, p, ctx) ||
        !BN_mod_mul(t, t, y, p, ctx) || !BN_sub_word(t, 1) || !BN_mod_mul(x, A, b, p, ctx) ||
        !BN_mod_mul(x, x, t, p, ctx) || BN_copy(ret, x) == nullptr) {
      goto end;
    }
    err = false;
    check = true;
    goto end;
  }

  // Tonelli-Shanks. A quadratic non-residue y: 2 ... 21, then pseudo-random candidates.
  if (BN_copy(q, p) == nullptr) {
    goto end;
  }
  q->neg = 0;
  {
    int r;
    int i = 2;
    do {
      if (i < 22) {
        if (!BN_set_word(y, static_cast<BN_ULONG>(i))) {
          goto end;
        }
      } else {
        if (!BN_pseudo_rand(y, static_cast<int>(BN_num_bits(p)), BN_RAND_TOP_ONE,
                            BN_RAND_BOTTOM_ANY)) {
          goto end;
        }
        if (BN_ucmp(y, p) >= 0 && !BN_usub(y, y, p)) {
          goto end;
        }
        if (BN_is_zero(y) && !BN_set_word(y, static_cast<BN_ULONG>(i))) {
          goto end;
        }
      }
      r = bn_jacobi(y, q, ctx);
      if (r < -1) {
        goto end;
      }
      if (r == 0) {
        // y shares a factor with p.
        TESSIL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
        goto end;
      }
    } while (r == 1 && ++i < 82);
    if (r != -1) {
      TESSIL_PUT_ERROR(BN, BN_R_TOO_MANY_ITERATIONS);
      goto end;
    }
  }

  // y = y^m' generates the 2-Sylow subgroup.
  if (!BN_rshift(q, q, e) || !BN_mod_exp_mont(y, y, q, p, ctx, nullptr)) {
    goto end;
  }
  if (BN_is_one(y)) {
    TESSIL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
    goto end;
  }

  // x = A^((m' - 1) / 2), then b = x^2 A = A^m' and x = x A = A^((m' + 1) / 2).
  if (!BN_rshift1(t, q)) {
    goto end;
  }
  if (BN_is_zero(t)) {
    if (!BN_nnmod(t, A, p, ctx)) {
      goto end;
    }
    if (BN_is_zero(t)) {
      BN_zero(ret);
      err = false;
      goto end;
    }
    if (!BN_one(x)) {
      goto end;
    }
  } else {
    if (!BN_mod_exp_mont(x, A, t, p, ctx, nullptr)) {
      goto end;
    }
    if (BN_is_zero(x)) {
      BN_zero(ret);
      err = false;
      goto end;
    }
  }
  if (!BN_mod_sqr(b, x, p, ctx) || !BN_mod_mul(b, b, A, p, ctx) ||
      !BN_mod_mul(x, x, A, p, ctx)) {
    goto end;
  }

  // Invariant: x^2 = A b, b of order 2^i with i < e. Each pass lowers b's order.
  for (;;) {
    if (BN_is_one(b)) {
      if (BN_copy(ret, x) == nullptr) {
        goto end;
      }
      err = false;
      check = true;
      goto end;
    }
    int i = 1;
    if (!BN_mod_sqr(t, b, p, ctx)) {
      goto end;
    }
    while (!BN_is_one(t)) {
      i++;
      if (i == e) {
        TESSIL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
        goto end;
      }
      if (!BN_mod_mul(t, t, t, p, ctx)) {
        goto end;
      }
    }
    // t = y^(2^(e - i - 1)), y = t^2, x = x t, b = b y.
    if (BN_copy(t, y) == nullptr) {
      goto end;
    }
    for (int j = e - i - 1; j > 0; j--) {
      if (!BN_mod_sqr(t, t, p, ctx)) {
        goto end;
      }
    }
    if (!BN_mod_mul(y, t, t, p, ctx) || !BN_mod_mul(x, x, t, p, ctx) ||
        !BN_mod_mul(b, b, y, p, ctx)) {
      goto end;
    }
    e = i;
  }

end:
  if (!err && check) {
    // The root must square back to A.
    if (!BN_mod_sqr(x, ret, p, ctx)) {
      err = true;
    } else if (BN_cmp(x, A) != 0) {
      TESSIL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
      err = true;
    }
  }
  if (err) {
    if (ret != in) {
      BN_clear_free(ret);
    }
    ret = nullptr;
  }
  BN_CTX_end(ctx);
  return ret;
}

TESSIL_END_NAMESPACE
