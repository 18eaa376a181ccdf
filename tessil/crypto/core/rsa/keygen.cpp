// RSA key generation: two primes of half the size each, found by the probable-prime method of
// FIPS 186-4 (appendix B.3.3), d computed modulo lcm(p - 1, q - 1), the key checked, and the
// material moved into the caller's key.

#include <initializer_list>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// floor(sqrt(2) * 2^2047), least significant word first.
const BN_ULONG kSqrt2[32] = {
    0x4d7c60a5e633e3e1, 0x5fcf8f7bca3ea33b, 0xc246785e92957023, 0xf9acce41797f2805,
    0xfdfe170fd3b1f780, 0xd24f4a763facb882, 0x18838a2eaff5f3b2, 0xc1fcbddea2f7dc33,
    0xdea06241f7aa81c2, 0xf6a1be3fca221307, 0x332a5e9f7bda1ebf, 0x0104dc01fe32352f,
    0xb8cf341b6f8236c7, 0x4264dabcd528b651, 0xf4d3a02cebc93e0c, 0x81394ab6d8fd0efd,
    0xeaa4a0899040ca4a, 0xf52f120f836e582e, 0xcb2a634331f3c84d, 0xc6d5a8a38bb7e9dc,
    0x460abc722f7c4e33, 0xcab1bc911688458a, 0x53059c6011bc337b, 0xd2202e8742af1f4e,
    0x780487363dfa2768, 0x0f74a85e439c7b4a, 0xa8b1fe6fdc83db39, 0x4afc83043ab8a2c3,
    0xed17ac8583339915, 0x1d6f60ba893ba84c, 0x597d89b3754abe9f, 0xb504f333f9de6484,
};

constexpr int kMaxAttempts = 4;
// The largest prime size: BN_rand takes an int bit count, and the search needs a little room.
constexpr int kMaxPrimeBits = 67108862;

// Callback events.
constexpr int kEventCandidate = 0;
constexpr int kEventRejected = 2;
constexpr int kEventPrimeFound = 3;

// A prime of `bits` bits (a multiple of 64) above sqrt2, coprime to e after subtracting one and,
// given the other prime p, more than 2^(bits - 100) away from it.
int generate_prime(BIGNUM* out, int bits, const BIGNUM* e, const BIGNUM* p, const BIGNUM* sqrt2,
                   const BIGNUM* pow2_bits_100, BN_CTX* ctx, BN_GENCB* cb) {
  if (bits < 64 || bits % 64 != 0) {
    TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (bits > kMaxPrimeBits) {
    TESSIL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  const int limit = BN_is_word(e, 3) ? bits * 8 : bits * 5;
  int ret = 0, tries = 0, rand_tries = 0;
  BN_CTX_start(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp == nullptr) {
    goto err;
  }
  for (;;) {
    if (!BN_rand(out, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
        !BN_GENCB_call(cb, kEventCandidate, rand_tries++)) {
      goto err;
    }
    // Values that fail these comparisons are thrown away, so the comparisons reveal nothing
    // about the prime kept.
    if (p != nullptr) {
      if (!bn_abs_sub_consttime(tmp, out, p, ctx)) {
        goto err;
      }
      if (BN_cmp(tmp, pow2_bits_100) <= 0) {
        continue;
      }
    }
    if (BN_cmp(out, sqrt2) <= 0) {
      continue;
    }
    if (!bn_odd_number_is_obviously_composite(out)) {
      int relatively_prime = 0;
      if (!bn_usub_consttime(tmp, out, BN_value_one()) ||
          !bn_is_relatively_prime(&relatively_prime, tmp, e, ctx)) {
        goto err;
      }
      if (relatively_prime) {
        int is_probable_prime = 0;
        if (!BN_primality_test(&is_probable_prime, out, 0, ctx, 0, cb)) {
          goto err;
        }
        if (is_probable_prime) {
          ret = 1;
          goto err;
        }
      }
    }
    // Rejected.
    tries++;
    if (tries >= limit) {
      TESSIL_PUT_ERROR(RSA, RSA_R_TOO_MANY_ITERATIONS);
      goto err;
    }
    if (!BN_GENCB_call(cb, kEventRejected, tries)) {
      goto err;
    }
  }
err:
  BN_CTX_end(ctx);
  return ret;
}

// Numbers for every component the generation fills in (iqmp comes from freezing).
bool ensure_components(RSA* rsa) {
  for (BIGNUM** bn : {&rsa->n, &rsa->d, &rsa->e, &rsa->p, &rsa->q, &rsa->dmp1, &rsa->dmq1}) {
    if (*bn == nullptr) {
      *bn = BN_new();
      if (*bn == nullptr) {
        return false;
      }
    }
  }
  return true;
}

// The steps of one attempt that compute; a failure here is reported as a big-number failure.
int generate_components(RSA* rsa, int bits, const BIGNUM* e_value, BN_GENCB* cb, BN_CTX* ctx) {
  const int prime_bits = bits / 2;
  BIGNUM* pm1 = BN_CTX_get(ctx);
  BIGNUM* qm1 = BN_CTX_get(ctx);
  BIGNUM* sqrt2 = BN_CTX_get(ctx);
  BIGNUM* pow2_prime_bits_100 = BN_CTX_get(ctx);
  BIGNUM* pow2_prime_bits = BN_CTX_get(ctx);
  if (pow2_prime_bits == nullptr || !BN_set_bit(pow2_prime_bits_100, prime_bits - 100) ||
      !BN_set_bit(pow2_prime_bits, prime_bits) || !ensure_components(rsa) ||
      !BN_copy(rsa->e, e_value)) {
    return 0;
  }
  // sqrt(2) * 2^(prime_bits - 1), from the 2048-bit table: shifted down for smaller primes,
  // rounded up and shifted up for larger ones.
  if (!bn_set_words(sqrt2, kSqrt2, 32)) {
    return 0;
  }
  if (prime_bits < 2048) {
    if (!BN_rshift(sqrt2, sqrt2, 2048 - prime_bits)) {
      return 0;
    }
  } else if (prime_bits > 2048) {
    if (!BN_add_word(sqrt2, 1) || !BN_lshift(sqrt2, sqrt2, prime_bits - 2048)) {
      return 0;
    }
  }
  TESSIL_CHECK(BN_num_bits(sqrt2) == static_cast<unsigned>(prime_bits));

  do {
    if (!generate_prime(rsa->p, prime_bits, rsa->e, nullptr, sqrt2, pow2_prime_bits_100, ctx,
                        cb) ||
        !BN_GENCB_call(cb, kEventPrimeFound, 0) ||
        !generate_prime(rsa->q, prime_bits, rsa->e, rsa->p, sqrt2, pow2_prime_bits_100, ctx,
                        cb) ||
        !BN_GENCB_call(cb, kEventPrimeFound, 1)) {
      return 0;
    }
    if (BN_cmp(rsa->p, rsa->q) < 0) {
      BIGNUM* swap = rsa->p;
      rsa->p = rsa->q;
      rsa->q = swap;
    }
    if (!rsa_private_exponent(rsa->d, pm1, qm1, rsa->p, rsa->q, rsa->e, ctx)) {
      return 0;
    }
  } while (BN_cmp(rsa->d, pow2_prime_bits) <= 0);

  TESSIL_CHECK(BN_num_bits(pm1) == static_cast<unsigned>(prime_bits) &&
               BN_num_bits(qm1) == static_cast<unsigned>(prime_bits));
  if (!bn_mul_consttime(rsa->n, rsa->p, rsa->q, ctx) ||
      !bn_div_consttime(nullptr, rsa->dmp1, rsa->d, pm1, prime_bits, ctx) ||
      !bn_div_consttime(nullptr, rsa->dmq1, rsa->d, qm1, prime_bits, ctx)) {
    return 0;
  }
  bn_set_minimal_width(rsa->n);
  if (BN_num_bits(rsa->n) != static_cast<unsigned>(bits)) {
    TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return freeze_private_key(rsa, ctx);
}

// One attempt on a fresh key: 1 with the key filled in, frozen and checked.
int rsa_generate_key_impl(RSA* rsa, int bits, const BIGNUM* e_value, BN_GENCB* cb) {
  bits -= bits % 128;
  if (bits < 256) {
    TESSIL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  // An e of 1 would never give d > 2^(bits / 2), and an even one is never coprime to p - 1:
  // both are refused before any search.
  if (BN_num_bits(e_value) > 32 || !BN_is_odd(e_value) || BN_is_one(e_value) ||
      BN_is_negative(e_value)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    TESSIL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    return 0;
  }
  BN_CTX_start(ctx);
  int ret = generate_components(rsa, bits, e_value, cb, ctx);
  if (!ret) {
    TESSIL_PUT_ERROR(RSA, ERR_R_BN_LIB);
  }
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  if (ret && !RSA_check_key(rsa)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_KEY_CHECK_FAILED);
    ret = 0;
  }
  return ret;
}

// Moves the generated material and cached values from `from` into `to`, leaving nulls behind.
void replace_material(RSA* to, RSA* from) {
  rsa_invalidate_key(to);
  for (BIGNUM* RSA::*field : {&RSA::n, &RSA::e, &RSA::d, &RSA::p, &RSA::q, &RSA::dmp1,
                              &RSA::dmq1, &RSA::iqmp, &RSA::d_fixed, &RSA::dmp1_fixed,
                              &RSA::dmq1_fixed, &RSA::iqmp_mont}) {
    BN_free(to->*field);
    to->*field = from->*field;
    from->*field = nullptr;
  }
  for (BN_MONT_CTX* RSA::*field : {&RSA::mont_n, &RSA::mont_p, &RSA::mont_q}) {
    BN_MONT_CTX_free(to->*field);
    to->*field = from->*field;
    from->*field = nullptr;
  }
  to->private_key_frozen = from->private_key_frozen;
}

}  // namespace

int rsa_private_exponent(BIGNUM* d, BIGNUM* pm1, BIGNUM* qm1, const BIGNUM* p, const BIGNUM* q,
                         const BIGNUM* e, BN_CTX* ctx) {
  BN_CTX_start(ctx);
  BIGNUM* totient = BN_CTX_get(ctx);
  int no_inverse = 0;
  const int ok = totient != nullptr && bn_usub_consttime(pm1, p, BN_value_one()) &&
                 bn_usub_consttime(qm1, q, BN_value_one()) &&
                 bn_lcm_consttime(totient, pm1, qm1, ctx) &&
                 bn_mod_inverse_consttime(d, &no_inverse, e, totient, ctx);
  BN_CTX_end(ctx);
  return ok;
}

int RSA_generate_key_ex_maybe_fips(RSA* rsa, int bits, const BIGNUM* e_value, BN_GENCB* cb,
                                   int check_fips) {
  for (int attempt = 1;; attempt++) {
    ERR_clear_error();
    RSA* tmp = RSA_new();
    if (tmp == nullptr) {
      return 0;
    }
    if (rsa_generate_key_impl(tmp, bits, e_value, cb)) {
      if (check_fips && !RSA_check_fips(tmp)) {
        RSA_free(tmp);
        return 0;
      }
      replace_material(rsa, tmp);
      RSA_free(tmp);
      return 1;
    }
    const uint32_t err = ERR_peek_error();
    RSA_free(tmp);
    if (attempt >= kMaxAttempts || err != ERR_PACK(ERR_LIB_RSA, RSA_R_TOO_MANY_ITERATIONS)) {
      return 0;
    }
  }
}

int RSA_generate_key_ex(RSA* rsa, int bits, const BIGNUM* e_value, BN_GENCB* cb) {
  return RSA_generate_key_ex_maybe_fips(rsa, bits, e_value, cb, /*check_fips=*/0);
}

int RSA_generate_key_fips(RSA* rsa, int bits, BN_GENCB* cb) {
  if (bits < 2048 || bits % 128 != 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  BIGNUM* e = BN_new();
  const int ret = e != nullptr && BN_set_word(e, RSA_F4) &&
                  RSA_generate_key_ex_maybe_fips(rsa, bits, e, cb, /*check_fips=*/1);
  BN_free(e);
  return ret;
}

TESSIL_END_NAMESPACE
