// The Diffie-Hellman parameter and public-value checks.

#include "tessil/crypto/core/dh/dh.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

int dh_check_params_fast(const DH* dh) {
  // p: odd, non-negative, at most 10,000 bits.
  if (dh->p == nullptr || BN_is_negative(dh->p) || !BN_is_odd(dh->p) ||
      BN_num_bits(dh->p) > DH_MAX_MODULUS_BITS) {
    TESSIL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  // q: non-negative and, as a magnitude, not above p.
  if (dh->q != nullptr && (BN_is_negative(dh->q) || BN_ucmp(dh->q, dh->p) > 0)) {
    TESSIL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  // g: non-negative, non-zero, below p.
  if (dh->g == nullptr || BN_is_negative(dh->g) || BN_is_zero(dh->g) ||
      BN_ucmp(dh->g, dh->p) >= 0) {
    TESSIL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

int DH_check_pub_key(const DH* dh, const BIGNUM* pub_key, int* out_flags) {
  *out_flags = 0;
  if (!dh_check_params_fast(dh)) {
    return 0;
  }
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    return 0;
  }
  BN_CTX_start(ctx);
  int ok = 0;
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp != nullptr && BN_set_word(tmp, 1)) {
    if (BN_cmp(pub_key, tmp) <= 0) {
      *out_flags |= DH_CHECK_PUBKEY_TOO_SMALL;
    }
    if (BN_copy(tmp, dh->p) && BN_sub_word(tmp, 1)) {
      if (BN_cmp(pub_key, tmp) >= 0) {
        *out_flags |= DH_CHECK_PUBKEY_TOO_LARGE;
      }
      ok = 1;
      if (dh->q != nullptr) {
        // In the subgroup: pub_key^q = 1 mod p (public values, variable time).
        ok = 0;
        if (BN_mod_exp_mont(tmp, pub_key, dh->q, dh->p, ctx, nullptr)) {
          if (!BN_is_one(tmp)) {
            *out_flags |= DH_CHECK_PUBKEY_INVALID;
          }
          ok = 1;
        }
      }
    }
  }
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ok;
}

TESSIL_END_NAMESPACE
