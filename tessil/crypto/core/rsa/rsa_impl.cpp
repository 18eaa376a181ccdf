// The RSA key's cached private values (freezing), the checks of its components, the public and
// private operations, and padded encryption and decryption.

#include <climits>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// A copy of `bn` widened (or narrowed over zero words) to exactly `width` words, or null.
BIGNUM* fixed_width_copy(const BIGNUM* bn, int width) {
  BIGNUM* copy = BN_dup(bn);
  if (copy == nullptr || !bn_resize_words(copy, static_cast<size_t>(width))) {
    BN_free(copy);
    return nullptr;
  }
  return copy;
}

// q^-1 mod p as a new number, or null.
BIGNUM* new_iqmp(const RSA* rsa, BN_CTX* ctx) {
  BIGNUM* iqmp = BN_new();
  if (iqmp == nullptr || !bn_mod_inverse_secret_prime(iqmp, rsa->q, rsa->p, ctx, rsa->mont_p)) {
    BN_free(iqmp);
    return nullptr;
  }
  return iqmp;
}

// `a` in the Montgomery form of `mont` as a new number, or null.
BIGNUM* new_montgomery_form(const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  BIGNUM* r = BN_new();
  if (r == nullptr || !BN_to_montgomery(r, a, mont, ctx)) {
    BN_free(r);
    return nullptr;
  }
  return r;
}

// `slot` built by `make` while it is null; whether it is there now.
template <typename T, typename Make>
bool fill_once(T*& slot, Make make) {
  if (slot == nullptr) {
    slot = make();
  }
  return slot != nullptr;
}

// Steps of freezing that run under the write lock; each value is built only while it is null,
// so a key that failed part-way completes itself on the next call.
int freeze_locked(RSA* rsa, BN_CTX* ctx) {
  if (!fill_once(rsa->mont_n, [&] { return BN_MONT_CTX_new_for_modulus(rsa->n, ctx); })) {
    return 0;
  }
  if (rsa->d != nullptr &&
      !fill_once(rsa->d_fixed, [&] { return fixed_width_copy(rsa->d, rsa->mont_n->N.width); })) {
    return 0;
  }
  if (rsa->e == nullptr || rsa->p == nullptr || rsa->q == nullptr) {
    return 1;
  }
  if (!fill_once(rsa->mont_p, [&] { return BN_MONT_CTX_new_consttime(rsa->p, ctx); }) ||
      !fill_once(rsa->mont_q, [&] { return BN_MONT_CTX_new_consttime(rsa->q, ctx); })) {
    return 0;
  }
  if (rsa->dmp1 == nullptr || rsa->dmq1 == nullptr) {
    return 1;
  }
  return fill_once(rsa->iqmp, [&] { return new_iqmp(rsa, ctx); }) &&
         fill_once(rsa->dmp1_fixed,
                   [&] { return fixed_width_copy(rsa->dmp1, rsa->mont_p->N.width); }) &&
         fill_once(rsa->dmq1_fixed,
                   [&] { return fixed_width_copy(rsa->dmq1, rsa->mont_q->N.width); }) &&
         fill_once(rsa->iqmp_mont,
                   [&] { return new_montgomery_form(rsa->iqmp, rsa->mont_p, ctx); });
}

}  // namespace

int freeze_private_key(RSA* rsa, BN_CTX* ctx) {
  CRYPTO_MUTEX_lock_read(&rsa->lock);
  const bool frozen = rsa->private_key_frozen;
  CRYPTO_MUTEX_unlock_read(&rsa->lock);
  if (frozen) {
    return 1;
  }
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  int ret = 1;
  if (!rsa->private_key_frozen) {
    ret = freeze_locked(rsa, ctx);
    if (ret) {
      rsa->private_key_frozen = 1;
      if (rsa_private_key_frozen_for_testing != nullptr) {
        rsa_private_key_frozen_for_testing(rsa);
      }
    }
  }
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  return ret;
}

int is_public_component_of_rsa_key_good(const RSA* rsa) {
  if (rsa->n == nullptr) {
    TESSIL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  if (BN_num_bits(rsa->n) > RSA_MAX_MODULUS_BITS) {
    TESSIL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  if (!BN_is_odd(rsa->n) || BN_is_negative(rsa->n)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (rsa->e == nullptr) {
    if (rsa->flags & RSA_FLAG_NO_PUBLIC_EXPONENT) {
      return 1;
    }
    TESSIL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  const unsigned e_bits = BN_num_bits(rsa->e);
  if (!BN_is_odd(rsa->e) || e_bits <= 1 || BN_is_negative(rsa->e)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  const bool e_ok = (rsa->flags & RSA_FLAG_LARGE_PUBLIC_EXPONENT)
                        ? BN_ucmp(rsa->n, rsa->e) > 0
                        : e_bits <= 33;
  if (!e_ok) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  return 1;
}

rsa_key_type_for_checking determine_key_type_for_checking(const RSA* rsa) {
  if (rsa->n == nullptr) {
    return RSA_KEY_TYPE_FOR_CHECKING_INVALID;
  }
  const bool factors_absent = rsa->p == nullptr && rsa->q == nullptr && rsa->dmp1 == nullptr &&
                              rsa->dmq1 == nullptr && rsa->iqmp == nullptr;
  if (rsa->e == nullptr) {
    return rsa->d != nullptr && factors_absent ? RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_STRIP
                                               : RSA_KEY_TYPE_FOR_CHECKING_INVALID;
  }
  if (rsa->d == nullptr) {
    return factors_absent ? RSA_KEY_TYPE_FOR_CHECKING_PUBLIC : RSA_KEY_TYPE_FOR_CHECKING_INVALID;
  }
  if (rsa->p == nullptr) {
    return factors_absent ? RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_MIN
                          : RSA_KEY_TYPE_FOR_CHECKING_INVALID;
  }
  if (rsa->q == nullptr) {
    return RSA_KEY_TYPE_FOR_CHECKING_INVALID;
  }
  const int crt_present =
      (rsa->dmp1 != nullptr) + (rsa->dmq1 != nullptr) + (rsa->iqmp != nullptr);
  if (crt_present == 0) {
    return RSA_KEY_TYPE_FOR_CHECKING_PRIVATE;
  }
  return crt_present == 3 ? RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_CRT
                          : RSA_KEY_TYPE_FOR_CHECKING_INVALID;
}

namespace {

// The checks of a key with p and q, after its public part passed: n = pq, d e = 1 modulo p - 1
// and q - 1, and for CRT keys dmp1, dmq1 and iqmp. The values are secret: every step is of the
// constant-time kind, and only the verdicts are looked at.
int check_factors(const RSA* rsa, bool crt, BN_CTX* ctx) {
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* pm1 = BN_CTX_get(ctx);
  BIGNUM* qm1 = BN_CTX_get(ctx);
  BIGNUM* de = BN_CTX_get(ctx);
  BIGNUM* r1 = BN_CTX_get(ctx);
  BIGNUM* r2 = BN_CTX_get(ctx);
  if (r2 == nullptr) {
    TESSIL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    return 0;
  }
  if (BN_is_negative(rsa->p) || BN_cmp(rsa->p, rsa->n) >= 0 || BN_is_negative(rsa->q) ||
      BN_cmp(rsa->q, rsa->n) >= 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!bn_mul_consttime(t, rsa->p, rsa->q, ctx)) {
    TESSIL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    return 0;
  }
  if (BN_cmp(t, rsa->n) != 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_N_NOT_EQUAL_P_Q);
    return 0;
  }
  // p and q are at most as wide as n and positive below it, so their bit lengths are public.
  const unsigned pm1_bits = BN_num_bits(rsa->p);
  const unsigned qm1_bits = BN_num_bits(rsa->q);
  if (!bn_usub_consttime(pm1, rsa->p, BN_value_one()) ||
      !bn_usub_consttime(qm1, rsa->q, BN_value_one()) ||
      !bn_mul_consttime(de, rsa->d, rsa->e, ctx) ||
      !bn_div_consttime(nullptr, r1, de, pm1, pm1_bits, ctx) ||
      !bn_div_consttime(nullptr, r2, de, qm1, qm1_bits, ctx)) {
    TESSIL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    return 0;
  }
  if (!BN_is_one(r1) || !BN_is_one(r2)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_D_E_NOT_CONGRUENT_TO_1);
    return 0;
  }
  if (!crt) {
    return 1;
  }
  if (!bn_div_consttime(nullptr, r1, rsa->d, pm1, pm1_bits, ctx) ||
      !bn_div_consttime(nullptr, r2, rsa->d, qm1, qm1_bits, ctx)) {
    TESSIL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    return 0;
  }
  if (BN_cmp(r1, rsa->dmp1) != 0 || BN_cmp(r2, rsa->dmq1) != 0 ||
      BN_cmp(rsa->iqmp, rsa->p) >= 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
    return 0;
  }
  if (!bn_mul_consttime(t, rsa->q, rsa->iqmp, ctx) ||
      !bn_div_consttime(nullptr, r1, t, rsa->p, pm1_bits, ctx)) {
    TESSIL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    return 0;
  }
  if (!BN_is_one(r1)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
    return 0;
  }
  return 1;
}

}  // namespace

int RSA_check_key(const RSA* rsa) {
  if (rsa == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const rsa_key_type_for_checking kind = determine_key_type_for_checking(rsa);
  if (kind == RSA_KEY_TYPE_FOR_CHECKING_INVALID) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!is_public_component_of_rsa_key_good(rsa)) {
    return 0;
  }
  if (kind != RSA_KEY_TYPE_FOR_CHECKING_PRIVATE && kind != RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_CRT) {
    return 1;
  }
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    TESSIL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    return 0;
  }
  BN_CTX_start(ctx);
  const int ret = check_factors(rsa, kind == RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_CRT, ctx);
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ret;
}

namespace {

// A buffer size handed to a method hook, which takes an int.
int hook_size(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// The result convention of the raw hooks: negative is failure, else the output length.
int from_hook(int result, size_t* out_len) {
  if (result < 0) {
    *out_len = 0;
    return 0;
  }
  *out_len = static_cast<size_t>(result);
  return 1;
}

// Room in max_out for the k = RSA_size bytes of output.
int room_for_output(const RSA* rsa, size_t max_out, size_t* out_k) {
  *out_k = RSA_size(rsa);
  if (max_out < *out_k) {
    TESSIL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  return 1;
}

// A padding check's verdict, with the error a failed one leaves.
int padding_checked(int ok) {
  if (!ok) {
    TESSIL_PUT_ERROR(RSA, RSA_R_PADDING_CHECK_FAILED);
  }
  return ok;
}

// The public operations' first checks: n and e present and sound, and room for the k =
// RSA_size bytes of output.
int public_key_usable(const RSA* rsa, size_t max_out, size_t* out_k) {
  if (rsa->n == nullptr || rsa->e == nullptr) {
    TESSIL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  return is_public_component_of_rsa_key_good(rsa) && room_for_output(rsa, max_out, out_k);
}

// out = in^e mod n, both k = RSA_size bytes, in variable time: e, n and the input are public.
// The Montgomery context of n is built once, under the key's lock.
int public_exponentiation(RSA* rsa, uint8_t* out, const uint8_t* in, size_t k) {
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* f = BN_CTX_get(ctx);
  BIGNUM* result = BN_CTX_get(ctx);
  if (result == nullptr || BN_bin2bn(in, k, f) == nullptr) {
    goto err;
  }
  if (BN_ucmp(f, rsa->n) >= 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
    goto err;
  }
  if (!BN_MONT_CTX_set_locked(&rsa->mont_n, &rsa->lock, rsa->n, ctx) ||
      !BN_mod_exp_mont(result, f, rsa->e, rsa->n, ctx, rsa->mont_n)) {
    goto err;
  }
  if (!BN_bn2bin_padded(out, k, result)) {
    TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ret;
}

}  // namespace

int RSA_verify_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                   size_t in_len, int padding) {
  return rsa_verify_raw_no_self_test(rsa, out_len, out, max_out, in, in_len, padding);
}

int rsa_verify_raw_no_self_test(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out,
                                const uint8_t* in, size_t in_len, int padding) {
  if (rsa->meth->verify_raw != nullptr) {
    return from_hook(rsa->meth->verify_raw(hook_size(max_out), in, out, rsa, padding), out_len);
  }
  size_t k;
  if (!public_key_usable(rsa, max_out, &k)) {
    return 0;
  }
  // A short signature is refused, not left-padded.
  if (in_len != k) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
    return 0;
  }
  uint8_t* buf = padding == RSA_NO_PADDING ? out : static_cast<uint8_t*>(TESSIL_malloc(k));
  if (buf == nullptr) {
    return 0;
  }
  int ret = 0;
  if (!public_exponentiation(rsa, buf, in, k)) {
    goto err;
  }
  switch (padding) {
    case RSA_PKCS1_PADDING:
      ret = padding_checked(RSA_padding_check_PKCS1_type_1(out, out_len, k, buf, k));
      break;
    case RSA_NO_PADDING:
      *out_len = k;
      ret = 1;
      break;
    default:
      TESSIL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      break;
  }
err:
  if (buf != out) {
    TESSIL_free(buf);
  }
  return ret;
}

int RSA_sign_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                 size_t in_len, int padding) {
  if (rsa->meth->sign_raw != nullptr) {
    return from_hook(rsa->meth->sign_raw(hook_size(max_out), in, out, rsa, padding), out_len);
  }
  return rsa_default_sign_raw(rsa, out_len, out, max_out, in, in_len, padding);
}

int rsa_default_sign_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out,
                         const uint8_t* in, size_t in_len, int padding) {
  // The size comes from n: a key without one cannot sign.
  if (rsa->n == nullptr) {
    TESSIL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  size_t k;
  if (!room_for_output(rsa, max_out, &k)) {
    return 0;
  }
  auto* buf = static_cast<uint8_t*>(TESSIL_malloc(k));
  if (buf == nullptr) {
    return 0;
  }
  int ret = 0;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      ret = RSA_padding_add_PKCS1_type_1(buf, k, in, in_len);
      break;
    case RSA_NO_PADDING:
      ret = RSA_padding_add_none(buf, k, in, in_len);
      break;
    default:
      TESSIL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      break;
  }
  if (ret) {
    ret = rsa_private_transform_no_self_test(rsa, out, buf, k);
    if (ret) {
      *out_len = k;
    }
  }
  TESSIL_free(buf);
  return ret;
}

int rsa_private_transform(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len) {
  return rsa_private_transform_no_self_test(rsa, out, in, len);
}

int rsa_private_transform_no_self_test(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len) {
  if (rsa->meth->private_transform != nullptr) {
    return rsa->meth->private_transform(rsa, out, in, len);
  }
  return rsa_default_private_transform(rsa, out, in, len);
}

namespace {

// r = a mod (the modulus of `mont`) without a division, for a < modulus R: a R^-1, then times R.
// `other` is the other prime, whose bound keeps a (below their product) in range.
int mod_montgomery(BIGNUM* r, const BIGNUM* a, const BIGNUM* other, const BN_MONT_CTX* mont,
                   BN_CTX* ctx) {
  if (!bn_less_than_montgomery_R(other, mont)) {
    TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return BN_from_montgomery(r, a, mont, ctx) && BN_to_montgomery(r, r, mont, ctx);
}

// result = f^d mod n through the CRT, q first: m = m_q + q ((m_p - m_q) q^-1 mod p). Every step
// runs in constant time; only the two postconditions are looked at.
int mod_exp(BIGNUM* result, const BIGNUM* f, RSA* rsa, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* r1 = BN_CTX_get(ctx);
  BIGNUM* m1 = BN_CTX_get(ctx);
  BIGNUM* r2 = BN_CTX_get(ctx);
  if (r2 == nullptr || !freeze_private_key(rsa, ctx)) {
    goto err;
  }
  {
    const BN_MONT_CTX* mont_p = rsa->mont_p;
    const BN_MONT_CTX* mont_q = rsa->mont_q;
    const BIGNUM* p = rsa->p;
    const BIGNUM* q = rsa->q;
    // f mod q and f mod p, then both half-size exponentiations in one paired call.
    if (!mod_montgomery(r1, f, p, mont_q, ctx) || !mod_montgomery(m1, f, q, mont_p, ctx) ||
        !BN_mod_exp_mont_consttime_x2(r2, r1, rsa->dmq1_fixed, q, mont_q, result, m1,
                                      rsa->dmp1_fixed, p, mont_p, ctx)) {
      goto err;
    }
    // (m_p - (m_q mod p)) q^-1 mod p, with iqmp in Montgomery form.
    if (!mod_montgomery(r1, r2, q, mont_p, ctx) ||
        !bn_mod_sub_consttime(result, result, r1, p, ctx) ||
        !BN_mod_mul_montgomery(result, result, rsa->iqmp_mont, mont_p, ctx) ||
        !bn_mul_consttime(m1, result, q, ctx) || !bn_uadd_consttime(result, m1, r2)) {
      goto err;
    }
    const size_t n_width = static_cast<size_t>(rsa->mont_n->N.width);
    int in_range = (bn_cmp_words_consttime(result->d, static_cast<size_t>(result->width),
                                           rsa->n->d, static_cast<size_t>(rsa->n->width)) < 0) &
                   bn_fits_in_words(result, n_width);
    bn_declassify(&in_range, sizeof(in_range));
    TESSIL_CHECK(in_range);
    // The words above n's width are zero, which the check just made known.
    if (static_cast<size_t>(result->width) > n_width) {
      bn_declassify(result->d + n_width, sizeof(BN_ULONG) * (result->width - n_width));
    }
    if (!bn_resize_words(result, n_width)) {
      goto err;
    }
    ret = 1;
  }
err:
  BN_CTX_end(ctx);
  return ret;
}

// Whether the CRT path can run: every CRT value present and frozen, and each prime below the
// other's Montgomery radix.
bool can_use_crt(const RSA* rsa) {
  return rsa->p != nullptr && rsa->q != nullptr && rsa->e != nullptr && rsa->dmp1 != nullptr &&
         rsa->dmq1 != nullptr && rsa->iqmp != nullptr && rsa->mont_p != nullptr &&
         rsa->mont_q != nullptr && rsa->dmp1_fixed != nullptr && rsa->dmq1_fixed != nullptr &&
         rsa->iqmp_mont != nullptr && bn_less_than_montgomery_R(rsa->q, rsa->mont_p) &&
         bn_less_than_montgomery_R(rsa->p, rsa->mont_q);
}

}  // namespace

int rsa_default_private_transform(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len) {
  if (rsa->n == nullptr || rsa->d == nullptr) {
    TESSIL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  TESSIL_CHECK(len == BN_num_bytes(rsa->n));
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    return 0;
  }
  int ret = 0;
  BN_BLINDING* blinding = nullptr;
  size_t blinding_index = 0;
  BN_CTX_start(ctx);
  BIGNUM* f = BN_CTX_get(ctx);
  BIGNUM* result = BN_CTX_get(ctx);
  BIGNUM* check = BN_CTX_get(ctx);
  const int b = rsa->flags & (RSA_FLAG_NO_BLINDING | RSA_FLAG_NO_PUBLIC_EXPONENT);
  if (check == nullptr || BN_bin2bn(in, len, f) == nullptr) {
    goto err;
  }
  {
    // Whether the input is in range is what the caller is told either way; the comparison
    // itself reads every word.
    int too_large = bn_cmp_words_consttime(f->d, static_cast<size_t>(f->width), rsa->n->d,
                                           static_cast<size_t>(rsa->n->width)) >= 0;
    bn_declassify(&too_large, sizeof(too_large));
    if (too_large) {
      TESSIL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
      goto err;
    }
  }
  if (!freeze_private_key(rsa, ctx)) {
    TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  if (rsa->e != nullptr && b == 0) {
    blinding = rsa_blinding_get(rsa, &blinding_index, ctx);
    if (blinding == nullptr) {
      TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
      goto err;
    }
    if (!BN_BLINDING_convert(f, blinding, rsa->e, rsa->mont_n, ctx)) {
      goto err;
    }
  } else if (rsa->e == nullptr && b == 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_NO_PUBLIC_EXPONENT);
    goto err;
  }
  if (can_use_crt(rsa)) {
    if (!mod_exp(result, f, rsa, ctx)) {
      goto err;
    }
  } else if (rsa->d_fixed == nullptr) {
    // d was attached after the key was frozen.
    TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  } else if (!BN_mod_exp_mont_consttime(result, f, rsa->d_fixed, rsa->n, ctx, rsa->mont_n)) {
    goto err;
  }
  // A fault in the computation (a wrong CRT value, say) must not release its result: raised to
  // e it has to give back the input.
  if (rsa->e != nullptr) {
    int same = BN_mod_exp_mont(check, result, rsa->e, rsa->n, ctx, rsa->mont_n) &&
               BN_equal_consttime(check, f);
    bn_declassify(&same, sizeof(same));
    if (!same) {
      TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
      goto err;
    }
  }
  if (blinding != nullptr && !BN_BLINDING_invert(result, blinding, rsa->mont_n, ctx)) {
    goto err;
  }
  TESSIL_CHECK(result->width == rsa->mont_n->N.width);
  if (!BN_bn2bin_padded(out, len, result)) {
    TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  if (blinding != nullptr) {
    rsa_blinding_release(rsa, blinding, blinding_index);
  }
  return ret;
}

// ---- padded encryption ----

int RSA_encrypt(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                size_t in_len, int padding) {
  if (rsa->meth->encrypt != nullptr) {
    return from_hook(rsa->meth->encrypt(hook_size(max_out), in, out, rsa, padding), out_len);
  }
  size_t k;
  if (!public_key_usable(rsa, max_out, &k)) {
    return 0;
  }
  auto* buf = static_cast<uint8_t*>(TESSIL_malloc(k));
  if (buf == nullptr) {
    return 0;
  }
  int ret = 0;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      ret = rsa_padding_add_PKCS1_type_2(buf, k, in, in_len);
      break;
    case RSA_PKCS1_OAEP_PADDING:
      // SHA-1 for both digests and an empty label.
      ret = RSA_padding_add_PKCS1_OAEP_mgf1(buf, k, in, in_len, nullptr, 0, nullptr, nullptr);
      break;
    case RSA_NO_PADDING:
      ret = RSA_padding_add_none(buf, k, in, in_len);
      break;
    default:
      TESSIL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      break;
  }
  ret = ret && public_exponentiation(rsa, out, buf, k);
  if (ret) {
    *out_len = k;
  }
  TESSIL_free(buf);
  return ret;
}

int RSA_decrypt(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                size_t in_len, int padding) {
  if (rsa->meth->decrypt != nullptr) {
    return from_hook(rsa->meth->decrypt(hook_size(max_out), in, out, rsa, padding), out_len);
  }
  // The size comes from n: a key without one cannot decrypt.
  if (rsa->meth->size == nullptr && rsa->n == nullptr) {
    TESSIL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  size_t k;
  if (!room_for_output(rsa, max_out, &k)) {
    return 0;
  }
  uint8_t* buf = padding == RSA_NO_PADDING ? out : static_cast<uint8_t*>(TESSIL_malloc(k));
  if (buf == nullptr) {
    return 0;
  }
  int ret = 0;
  if (in_len != k) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
    goto err;
  }
  if (!rsa_private_transform(rsa, buf, in, k)) {
    goto err;
  }
  switch (padding) {
    case RSA_NO_PADDING:
      *out_len = k;
      ret = 1;
      break;
    case RSA_PKCS1_OAEP_PADDING:
      ret = padding_checked(RSA_padding_check_PKCS1_OAEP_mgf1(out, out_len, k, buf, k, nullptr, 0,
                                                              nullptr, nullptr));
      break;
    case RSA_PKCS1_PADDING:
      ret = padding_checked(rsa_padding_check_PKCS1_type_2(out, out_len, k, buf, k));
      break;
    default:
      TESSIL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      break;
  }
err:
  if (buf != out) {
    TESSIL_free(buf);
  }
  return ret;
}

TESSIL_END_NAMESPACE
