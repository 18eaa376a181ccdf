// Modular inverses: the fast variable-time binary inverse for odd public moduli, the general
// entry, the blinded inverse of a secret modulo a public odd modulus, and the Fermat inverses
// modulo a prime.
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// x = x / 2 mod n for each trailing zero bit of v, then v = v with those bits shifted out.
int strip_twos(BIGNUM* v, BIGNUM* x, const BIGNUM* n) {
  int shift = 0;
  while (!BN_is_bit_set(v, shift)) {
    shift++;
    if (BN_is_odd(x) && !BN_uadd(x, x, n)) {
      return 0;
    }
    if (!BN_rshift1(x, x)) {
      return 0;
    }
  }
  return shift == 0 || BN_rshift(v, v, shift);
}

}  // namespace

int BN_mod_inverse_odd(BIGNUM* out, int* out_no_inverse, const BIGNUM* a, const BIGNUM* n,
                       BN_CTX* ctx) {
  *out_no_inverse = 0;
  if (!BN_is_odd(n)) {
    TESSIL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (BN_is_negative(a) || BN_cmp(a, n) >= 0) {
    TESSIL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }

  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* B = BN_CTX_get(ctx);
  BIGNUM* X = BN_CTX_get(ctx);
  BIGNUM* Y = BN_CTX_get(ctx);
  if (Y == nullptr) {
    goto err;
  }
  // X a = -B and Y a = A (mod n) throughout.
  BN_zero(Y);
  if (!BN_one(X) || BN_copy(B, a) == nullptr || BN_copy(A, n) == nullptr) {
    goto err;
  }
  A->neg = 0;
  while (!BN_is_zero(B)) {
    if (!strip_twos(B, X, n) || !strip_twos(A, Y, n)) {
      goto err;
    }
    if (BN_ucmp(B, A) >= 0) {
      if (!BN_uadd(X, X, Y) || !BN_usub(B, B, A)) {
        goto err;
      }
    } else {
      if (!BN_uadd(Y, Y, X) || !BN_usub(A, A, B)) {
        goto err;
      }
    }
  }
  if (!BN_is_one(A)) {
    *out_no_inverse = 1;
    TESSIL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    goto err;
  }
  // A = 1 = -Y a: the inverse is n - Y, brought into [0, n).
  if (!BN_sub(Y, n, Y)) {
    goto err;
  }
  if ((Y->neg || BN_ucmp(Y, n) >= 0) && !BN_nnmod(Y, Y, n, ctx)) {
    goto err;
  }
  ret = BN_copy(out, Y) != nullptr;

err:
  BN_CTX_end(ctx);
  return ret;
}

BIGNUM* BN_mod_inverse(BIGNUM* out, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  BIGNUM* new_out = nullptr;
  if (out == nullptr) {
    new_out = BN_new();
    if (new_out == nullptr) {
      return nullptr;
    }
    out = new_out;
  }

  int ok = 0;
  int no_inverse;
  BIGNUM* a_reduced = nullptr;
  if (a->neg || BN_ucmp(a, n) >= 0) {
    a_reduced = BN_dup(a);
    if (a_reduced == nullptr || !BN_nnmod(a_reduced, a_reduced, n, ctx)) {
      goto err;
    }
    a = a_reduced;
  }
  if (BN_is_odd(n)) {
    ok = BN_mod_inverse_odd(out, &no_inverse, a, n, ctx);
  } else {
    ok = bn_mod_inverse_consttime(out, &no_inverse, a, n, ctx);
  }

err:
  if (!ok) {
    BN_free(new_out);
    out = nullptr;
  }
  BN_free(a_reduced);
  return out;
}

int BN_mod_inverse_blinded(BIGNUM* out, int* out_no_inverse, const BIGNUM* a,
                           const BN_MONT_CTX* mont, BN_CTX* ctx) {
  *out_no_inverse = 0;
  if (BN_is_negative(a) || BN_cmp(a, &mont->N) >= 0) {
    TESSIL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  // With f uniform in [1, N): the inverse of f a R^-1 is f^-1 a^-1 R, and a Montgomery
  // product with f cancels f and R, leaving a^-1. The variable-time inverse sees only f a R^-1.
  BIGNUM blinding_factor;
  BN_init(&blinding_factor);
  const int ret = BN_rand_range_ex(&blinding_factor, 1, &mont->N) &&
                  BN_mod_mul_montgomery(out, &blinding_factor, a, mont, ctx) &&
                  BN_mod_inverse_odd(out, out_no_inverse, out, &mont->N, ctx) &&
                  BN_mod_mul_montgomery(out, &blinding_factor, out, mont, ctx);
  BN_free(&blinding_factor);
  return ret;
}

namespace {

int mod_inverse_fermat(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx,
                       const BN_MONT_CTX* mont_p, bool secret) {
  BN_CTX_start(ctx);
  BIGNUM* p_minus_2 = BN_CTX_get(ctx);
  const int ok = p_minus_2 != nullptr && BN_copy(p_minus_2, p) != nullptr &&
                 BN_sub_word(p_minus_2, 2) &&
                 (secret ? BN_mod_exp_mont_consttime(out, a, p_minus_2, p, ctx, mont_p)
                         : BN_mod_exp_mont(out, a, p_minus_2, p, ctx, mont_p));
  BN_CTX_end(ctx);
  return ok;
}

}  // namespace

int bn_mod_inverse_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx,
                         const BN_MONT_CTX* mont_p) {
  return mod_inverse_fermat(out, a, p, ctx, mont_p, false);
}

int bn_mod_inverse_secret_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx,
                                const BN_MONT_CTX* mont_p) {
  return mod_inverse_fermat(out, a, p, ctx, mont_p, true);
}

TESSIL_END_NAMESPACE
