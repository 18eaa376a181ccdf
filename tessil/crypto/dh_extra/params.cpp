// Generation of Diffie-Hellman parameters: a safe prime with the generator's congruence.

#include "tessil/crypto/core/dh/dh.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

int DH_generate_parameters_ex(DH* dh, int prime_bits, int generator, BN_GENCB* cb) {
  if (prime_bits <= 0 || prime_bits > static_cast<int>(DH_MAX_MODULUS_BITS)) {
    TESSIL_PUT_ERROR(DH, DH_R_MODULUS_TOO_LARGE);
    return 0;
  }
  int ok = 0;
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    goto err;
  }
  BN_CTX_start(ctx);
  {
    BIGNUM* add = BN_CTX_get(ctx);
    BIGNUM* rem = BN_CTX_get(ctx);
    if (add == nullptr || rem == nullptr) {
      goto err;
    }
    if (dh->p == nullptr && (dh->p = BN_new()) == nullptr) {
      goto err;
    }
    if (dh->g == nullptr && (dh->g = BN_new()) == nullptr) {
      goto err;
    }
    if (generator <= 1) {
      TESSIL_PUT_ERROR(DH, DH_R_BAD_GENERATOR);
      goto err;
    }
    // The prime's congruence for the generator: p = 11 mod 24 for 2, p = 3 mod 10 for 5, odd
    // otherwise.
    BN_ULONG add_word = 2, rem_word = 1;
    if (generator == DH_GENERATOR_2) {
      add_word = 24;
      rem_word = 11;
    } else if (generator == DH_GENERATOR_5) {
      add_word = 10;
      rem_word = 3;
    }
    // p changes: a context cached for the old one would give wrong keys.
    BN_MONT_CTX_free(dh->method_mont_p);
    dh->method_mont_p = nullptr;
    if (!BN_set_word(add, add_word) || !BN_set_word(rem, rem_word) ||
        !BN_generate_prime_ex(dh->p, prime_bits, 1, add, rem, cb) || !BN_GENCB_call(cb, 3, 0) ||
        !BN_set_word(dh->g, static_cast<BN_ULONG>(generator))) {
      goto err;
    }
    ok = 1;
  }

err:
  if (!ok) {
    TESSIL_PUT_ERROR(DH, ERR_R_BN_LIB);
  }
  if (ctx != nullptr) {
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  }
  return ok;
}

TESSIL_END_NAMESPACE
