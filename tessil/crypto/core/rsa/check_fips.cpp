// The stricter key check: RSA_check_key, then the public part against the rules for approved
// keys (a public exponent above 2^16, a modulus without small factors that is not a prime
// power), and for a private key a signature made and checked through a key object.

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// The product of the 132 odd primes from 3 to 751, least significant word first (1,037 bits).
const BN_ULONG kSmallFactorsLimbs[17] = {
    0xc43093333ef4e3e1, 0x71161eb6cd2d655f, 0x95e2238c0bf94862, 0x3eb233d324f7912b,
    0x6b55514bbf26c483, 0x0a84d8175a144871, 0x77d12fee9b82210a, 0xdb5b93c297f050b3,
    0x4acad6b94d6c026b, 0xeb7751f354aec893, 0xdba5336836bc85c4, 0xd85a1b287f5ec78e,
    0x2eb072d86b322244, 0xbba511125e2b3aea, 0x36ed1a6c0e2486bf, 0x5f270460ec0c5727,
    0x00000000000017b1,
};

BIGNUM g_small_factors;
CRYPTO_once_t g_small_factors_once = CRYPTO_ONCE_INIT;

void init_small_factors() {
  BN_init(&g_small_factors);
  bn_set_static_words(&g_small_factors, kSmallFactorsLimbs, 17);
}

// The public checks of an approved key; any failure, an error inside them included, is (4, 146).
bool public_part_approved(const RSA* rsa, BN_CTX* ctx) {
  const unsigned e_bits = BN_num_bits(rsa->e);
  if (e_bits <= 16 || e_bits > 256 || !BN_is_odd(rsa->n) || !BN_is_odd(rsa->e)) {
    return false;
  }
  BN_CTX_start(ctx);
  BIGNUM* gcd = BN_CTX_get(ctx);
  bn_primality_result_t primality;
  const bool ok = gcd != nullptr && BN_gcd(gcd, rsa->n, rsa_small_factors(), ctx) &&
                  BN_is_one(gcd) &&
                  BN_enhanced_miller_rabin_primality_test(&primality, rsa->n, 0, ctx, nullptr) &&
                  primality == bn_non_prime_power_composite;
  BN_CTX_end(ctx);
  return ok;
}

// Signs the byte 0x00 with SHA-256 through a key object wrapping the key as a plain RSA key
// (so PKCS#1 v1.5), then verifies the signature. An internal failure is (4, 68).
bool pairwise_consistent(RSA* rsa) {
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey == nullptr || !EVP_PKEY_set1_RSA(pkey, rsa)) {
    TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    EVP_PKEY_free(pkey);
    return false;
  }
  constexpr uint8_t kMessage[1] = {0x00};
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  uint8_t* sig = nullptr;
  size_t sig_len = 0;
  bool ok = false;
  if (!EVP_DigestSignInit(&md_ctx, nullptr, EVP_sha256(), nullptr, pkey) ||
      !EVP_DigestSign(&md_ctx, nullptr, &sig_len, kMessage, sizeof(kMessage))) {
    TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
  } else if ((sig = static_cast<uint8_t*>(TESSIL_malloc(sig_len))) == nullptr ||
             !EVP_DigestSign(&md_ctx, sig, &sig_len, kMessage, sizeof(kMessage))) {
    TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
  } else {
    ok = EVP_DigestVerifyInit(&md_ctx, nullptr, EVP_sha256(), nullptr, pkey) &&
         EVP_DigestVerify(&md_ctx, sig, sig_len, kMessage, sizeof(kMessage));
  }
  // The wipe releases the key context only once a digest is set up; the clean-up releases it
  // in any case.
  EVP_MD_CTX_cleanse(&md_ctx);
  EVP_MD_CTX_cleanup(&md_ctx);
  TESSIL_free(sig);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace

const BIGNUM* rsa_small_factors() {
  CRYPTO_once(&g_small_factors_once, init_small_factors);
  return &g_small_factors;
}

int RSA_check_fips(RSA* rsa) {
  if (rsa == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const rsa_key_type_for_checking kind = determine_key_type_for_checking(rsa);
  if (rsa->n == nullptr || rsa->e == nullptr ||
      (kind != RSA_KEY_TYPE_FOR_CHECKING_PUBLIC && kind != RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_MIN &&
       kind != RSA_KEY_TYPE_FOR_CHECKING_PRIVATE && kind != RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_CRT)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!RSA_check_key(rsa)) {
    return 0;
  }
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    return 0;
  }
  const bool approved = public_part_approved(rsa, ctx);
  BN_CTX_free(ctx);
  if (!approved) {
    TESSIL_PUT_ERROR(RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  if (kind == RSA_KEY_TYPE_FOR_CHECKING_PUBLIC) {
    return 1;
  }
  if (!pairwise_consistent(rsa)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  return 1;
}

TESSIL_END_NAMESPACE
