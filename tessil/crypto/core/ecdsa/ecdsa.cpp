// ECDSA signing and verification on fixed-size scalars: the signature object, one signing attempt
// on the constant-time base-point multiplication, the hedged nonce loop, and verification on the
// variable-time two-point multiplication with the method's x-coordinate comparison.
#include "tessil/crypto/core/ecdsa/ecdsa.hpp"

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ecdsa/internal.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// Nonces drawn before signing gives up; r or s comes out zero with negligible probability.
constexpr int kMaxSignAttempts = 33;

}  // namespace

ECDSA_SIG* ECDSA_SIG_new() {
  auto* sig = static_cast<ECDSA_SIG*>(TESSIL_malloc(sizeof(ECDSA_SIG)));
  if (sig == nullptr) {
    return nullptr;
  }
  sig->r = BN_new();
  sig->s = BN_new();
  if (sig->r == nullptr || sig->s == nullptr) {
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

void ECDSA_SIG_free(ECDSA_SIG* sig) {
  if (sig == nullptr) {
    return;
  }
  BN_free(sig->r);
  BN_free(sig->s);
  TESSIL_free(sig);
}

const BIGNUM* ECDSA_SIG_get0_r(const ECDSA_SIG* sig) { return sig->r; }

const BIGNUM* ECDSA_SIG_get0_s(const ECDSA_SIG* sig) { return sig->s; }

int ECDSA_SIG_set0(ECDSA_SIG* sig, BIGNUM* r, BIGNUM* s) {
  if (r == nullptr || s == nullptr) {
    return 0;
  }
  BN_free(sig->r);
  BN_free(sig->s);
  sig->r = r;
  sig->s = s;
  return 1;
}

void ecdsa_digest_to_scalar(const EC_GROUP* group, EC_SCALAR* out, const uint8_t* digest,
                            size_t digest_len) {
  const BIGNUM* order = &group->order.N;
  const size_t num_bits = static_cast<size_t>(BN_num_bits(order));
  const size_t num_bytes = (num_bits + 7) / 8;
  if (digest_len > num_bytes) {
    digest_len = num_bytes;
  }
  const size_t width = static_cast<size_t>(order->width);
  bn_big_endian_to_words(out->words, width, digest, digest_len);
  // Keep the leftmost num_bits bits of a digest that had more.
  if (8 * digest_len > num_bits) {
    bn_rshift_words(out->words, out->words, static_cast<unsigned>(8 - (num_bits & 7)), width);
  }
  // The value is below 2^num_bits <= 2n.
  BN_ULONG tmp[EC_MAX_WORDS];
  bn_reduce_once_in_place(out->words, 0, order->d, tmp, width);
}

ECDSA_SIG* ecdsa_sign_impl(const EC_GROUP* group, int* out_retry, const EC_SCALAR* priv_key,
                           const EC_SCALAR* k, const uint8_t* digest, size_t digest_len) {
  *out_retry = 0;
  if (EC_GROUP_order_bits(group) < 160) {
    TESSIL_PUT_ERROR(ECDSA, ECDSA_R_ORDER_TOO_SMALL);
    return nullptr;
  }
  const size_t width = static_cast<size_t>(group->order.N.width);

  // r = x(k G) mod n.
  EC_JACOBIAN point;
  EC_SCALAR r;
  if (!ec_point_mul_scalar_base(group, &point, k) ||
      !ec_get_x_coordinate_as_scalar(group, &r, &point)) {
    return nullptr;
  }
  // r is published in the signature; only its zero test branches.
  bn_declassify(r.words, width * sizeof(BN_ULONG));
  if (ec_scalar_is_zero(group, &r)) {
    *out_retry = 1;
    return nullptr;
  }

  // s = (m + r d) / k mod n. r R times d is r d; the Montgomery inverse of k taken out of
  // Montgomery form is k^-1 R, whose Montgomery product with a plain value divides it by k.
  EC_SCALAR s, m, k_inv;
  ec_scalar_to_montgomery(group, &s, &r);
  ec_scalar_mul_montgomery(group, &s, &s, priv_key);
  ecdsa_digest_to_scalar(group, &m, digest, digest_len);
  ec_scalar_add(group, &s, &s, &m);
  ec_scalar_inv0_montgomery(group, &k_inv, k);
  ec_scalar_from_montgomery(group, &k_inv, &k_inv);
  ec_scalar_mul_montgomery(group, &s, &s, &k_inv);
  TESSIL_cleanse(&k_inv, sizeof(k_inv));
  bn_declassify(s.words, width * sizeof(BN_ULONG));
  if (ec_scalar_is_zero(group, &s)) {
    *out_retry = 1;
    return nullptr;
  }

  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (sig == nullptr || !bn_set_words(sig->r, r.words, width) ||
      !bn_set_words(sig->s, s.words, width)) {
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

ECDSA_SIG* ECDSA_do_sign(const uint8_t* digest, size_t digest_len, const EC_KEY* key) {
  if (key->eckey_method != nullptr && key->eckey_method->sign_sig != nullptr) {
    return key->eckey_method->sign_sig(digest, digest_len, nullptr, nullptr,
                                       const_cast<EC_KEY*>(key));
  }
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (group == nullptr || key->priv_key == nullptr) {
    TESSIL_PUT_ERROR(ECDSA, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  const EC_SCALAR* priv_key = &key->priv_key->scalar;

  // Hedge the nonce: the generator's fresh entropy is mixed with a hash of the key and the
  // digest, so a weak generator alone does not expose the key.
  uint8_t additional_data[SHA512_DIGEST_LENGTH];
  SHA512_CTX sha;
  SHA512_Init(&sha);
  SHA512_Update(&sha, priv_key->words,
                static_cast<size_t>(group->order.N.width) * sizeof(BN_ULONG));
  SHA512_Update(&sha, digest, digest_len);
  SHA512_Final(additional_data, &sha);
  TESSIL_cleanse(&sha, sizeof(sha));

  EC_SCALAR k;
  ECDSA_SIG* sig = nullptr;
  bool done = false;
  for (int attempt = 0; attempt < kMaxSignAttempts && !done; attempt++) {
    if (!ec_random_nonzero_scalar(group, &k, additional_data)) {
      done = true;
      break;
    }
    int retry;
    sig = ecdsa_sign_impl(group, &retry, priv_key, &k, digest, digest_len);
    done = sig != nullptr || !retry;
  }
  if (!done) {
    TESSIL_PUT_ERROR(ECDSA, ECDSA_R_TOO_MANY_ITERATIONS);
  }
  TESSIL_cleanse(&k, sizeof(k));
  TESSIL_cleanse(additional_data, sizeof(additional_data));
  return sig;
}

int ecdsa_do_verify_no_self_test(const uint8_t* digest, size_t digest_len, const ECDSA_SIG* sig,
                                 const EC_KEY* key) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const EC_POINT* pub_key = EC_KEY_get0_public_key(key);
  if (group == nullptr || pub_key == nullptr || sig == nullptr) {
    TESSIL_PUT_ERROR(ECDSA, ECDSA_R_MISSING_PARAMETERS);
    return 0;
  }

  // 0 < r, s < n.
  EC_SCALAR r, s;
  if (BN_is_zero(sig->r) || !ec_bignum_to_scalar(group, &r, sig->r) || BN_is_zero(sig->s) ||
      !ec_bignum_to_scalar(group, &s, sig->s)) {
    TESSIL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    return 0;
  }
  EC_SCALAR s_inv_mont;
  if (!ec_scalar_to_montgomery_inv_vartime(group, &s_inv_mont, &s)) {
    TESSIL_PUT_ERROR(ECDSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }

  // u1 = m / s and u2 = r / s, plain; then x(u1 G + u2 W) mod n must be r.
  EC_SCALAR m, u1, u2;
  ecdsa_digest_to_scalar(group, &m, digest, digest_len);
  ec_scalar_mul_montgomery(group, &u1, &m, &s_inv_mont);
  ec_scalar_mul_montgomery(group, &u2, &r, &s_inv_mont);
  EC_JACOBIAN point;
  if (!ec_point_mul_scalar_public(group, &point, &u1, &pub_key->raw, &u2)) {
    TESSIL_PUT_ERROR(ECDSA, ERR_R_EC_LIB);
    return 0;
  }
  if (!ec_cmp_x_coordinate(group, &point, &r)) {
    TESSIL_PUT_ERROR(ECDSA, ECDSA_R_MISMATCHED_SIGNATURE);
    return 0;
  }
  return 1;
}

int ECDSA_do_verify(const uint8_t* digest, size_t digest_len, const ECDSA_SIG* sig,
                    const EC_KEY* key) {
  return ecdsa_do_verify_no_self_test(digest, digest_len, sig, key);
}

TESSIL_END_NAMESPACE
