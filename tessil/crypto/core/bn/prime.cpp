// Primality: trial division by the first 1024 primes, the Miller-Rabin test in a form fit for
// secret candidates, the enhanced test that also classifies composites (public values), the
// round counts, and random prime generation (plain, in a residue class, safe).
#include <array>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// The first 1024 primes, 2 ... 8161, found at compile time.
constexpr std::array<uint16_t, 1024> make_primes() {
  std::array<uint16_t, 1024> primes{};
  size_t count = 0;
  for (uint32_t c = 2; count < primes.size(); c++) {
    bool prime = true;
    for (uint32_t d = 2; d * d <= c; d++) {
      if (c % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) {
      primes[count++] = static_cast<uint16_t>(c);
    }
  }
  return primes;
}

constexpr std::array<uint16_t, 1024> kPrimes = make_primes();
static_assert(kPrimes[0] == 2 && kPrimes[1] == 3 && kPrimes[511] == 3671 &&
              kPrimes[1023] == 8161);

// How many leading entries of kPrimes trial division uses (the first, 2, is skipped).
size_t num_trial_division_primes(const BIGNUM* n) {
  return static_cast<size_t>(n->width) * BN_BITS2 > 1024 ? 1024 : 512;
}

// A value the test reveals on purpose: a loop's exit condition or a round's verdict.
bool declassified(crypto_word_t v) {
  bn_declassify(&v, sizeof(v));
  return v != 0;
}

}  // namespace

int BN_prime_checks_for_size(int bits) {
  // (the least bit length, rounds), longest first.
  static constexpr int kTable[][2] = {{3747, 3}, {1345, 4}, {476, 5}, {400, 6},
                                      {347, 7},  {308, 8},  {55, 27}};
  for (const auto& row : kTable) {
    if (bits >= row[0]) {
      return row[1];
    }
  }
  return 34;
}

int bn_odd_number_is_obviously_composite(const BIGNUM* bn) {
  const size_t num_primes = num_trial_division_primes(bn);
  for (size_t i = 1; i < num_primes; i++) {
    if (bn_mod_u16_consttime(bn, kPrimes[i]) == 0) {
      return !BN_is_word(bn, kPrimes[i]);
    }
  }
  return 0;
}

int bn_miller_rabin_init(BN_MILLER_RABIN* miller_rabin, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  miller_rabin->w1 = BN_CTX_get(ctx);
  miller_rabin->m = BN_CTX_get(ctx);
  miller_rabin->one_mont = BN_CTX_get(ctx);
  miller_rabin->w1_mont = BN_CTX_get(ctx);
  if (miller_rabin->w1 == nullptr || miller_rabin->m == nullptr ||
      miller_rabin->one_mont == nullptr || miller_rabin->w1_mont == nullptr) {
    return 0;
  }
  // w - 1 = m 2^a, all in time that depends only on w's width.
  const BIGNUM* w = &mont->N;
  if (!bn_usub_consttime(miller_rabin->w1, w, BN_value_one())) {
    return 0;
  }
  miller_rabin->a = BN_count_low_zero_bits(miller_rabin->w1);
  if (!bn_rshift_secret_shift(miller_rabin->m, miller_rabin->w1,
                              static_cast<unsigned>(miller_rabin->a), ctx)) {
    return 0;
  }
  // The bit length is public: it fixes the number of squarings of every round.
  // The context's N is of minimal width, so its top word counts the bits in constant time.
  TESSIL_CHECK(w->width > 0);
  miller_rabin->w_bits =
      BN_BITS2 * (w->width - 1) + static_cast<int>(BN_num_bits_word(w->d[w->width - 1]));
  bn_declassify(&miller_rabin->w_bits, sizeof(miller_rabin->w_bits));
  // 1 and w - 1 in Montgomery form: R mod w and w - (R mod w).
  return bn_one_to_montgomery(miller_rabin->one_mont, mont, ctx) &&
         bn_usub_consttime(miller_rabin->w1_mont, w, miller_rabin->one_mont);
}

int bn_miller_rabin_iteration(const BN_MILLER_RABIN* miller_rabin, int* out_is_possibly_prime,
                              const BIGNUM* b, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* z = BN_CTX_get(ctx);
  // z = b^m in Montgomery form.
  if (z == nullptr ||
      !BN_mod_exp_mont_consttime(z, b, miller_rabin->m, &mont->N, ctx, mont) ||
      !BN_to_montgomery(z, z, mont, ctx)) {
    goto err;
  }
  {
    crypto_word_t is_possibly_prime =
        0 - static_cast<crypto_word_t>(BN_equal_consttime(z, miller_rabin->one_mont) |
                                       BN_equal_consttime(z, miller_rabin->w1_mont));
    // For a probable prime this always runs w_bits - 1 squarings, so it says nothing about a;
    // only a proof of compositeness ends it early.
    for (int j = 1; j < miller_rabin->w_bits; j++) {
      if (declassified(constant_time_eq_w(static_cast<crypto_word_t>(j),
                                          static_cast<crypto_word_t>(miller_rabin->a)) &
                       ~is_possibly_prime)) {
        break;
      }
      if (!BN_mod_mul_montgomery(z, z, z, mont, ctx)) {
        goto err;
      }
      is_possibly_prime |= 0 - static_cast<crypto_word_t>(BN_equal_consttime(z, miller_rabin->w1_mont));
      // A square root of 1 other than +-1.
      if (declassified((0 - static_cast<crypto_word_t>(BN_equal_consttime(z, miller_rabin->one_mont))) &
                       ~is_possibly_prime)) {
        break;
      }
    }
    *out_is_possibly_prime = static_cast<int>(is_possibly_prime & 1);
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_primality_test(int* out_is_probably_prime, const BIGNUM* w, int checks, BN_CTX* ctx,
                      int do_trial_division, BN_GENCB* cb) {
  *out_is_probably_prime = 0;
  // What these tests reveal of a candidate (that it is small, even or 3) ends the test anyway.
  if (declassified(static_cast<crypto_word_t>(BN_cmp(w, BN_value_one()) <= 0))) {
    return 1;
  }
  if (declassified(static_cast<crypto_word_t>(!BN_is_odd(w)))) {
    *out_is_probably_prime = BN_is_word(w, 2);
    return 1;
  }
  if (declassified(static_cast<crypto_word_t>(BN_is_word(w, 3)))) {
    *out_is_probably_prime = 1;
    return 1;
  }
  if (do_trial_division) {
    const size_t num_primes = num_trial_division_primes(w);
    for (size_t i = 1; i < num_primes; i++) {
      if (bn_mod_u16_consttime(w, kPrimes[i]) == 0) {
        *out_is_probably_prime = BN_is_word(w, kPrimes[i]);
        return 1;
      }
    }
    if (!BN_GENCB_call(cb, 1, -1)) {
      return 0;
    }
  }
  if (checks == 0) {
    int bits = static_cast<int>(BN_num_bits(w));
    bn_declassify(&bits, sizeof(bits));
    checks = BN_prime_checks_for_size(bits);
  }

  BN_CTX* new_ctx = nullptr;
  if (ctx == nullptr) {
    new_ctx = BN_CTX_new();
    if (new_ctx == nullptr) {
      return 0;
    }
    ctx = new_ctx;
  }
  int ret = 0;
  BN_MONT_CTX* mont = nullptr;
  BN_MILLER_RABIN miller_rabin;
  BN_CTX_start(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  if (b == nullptr) {
    goto err;
  }
  mont = BN_MONT_CTX_new_consttime(w, ctx);
  if (mont == nullptr || !bn_miller_rabin_init(&miller_rabin, mont, ctx)) {
    goto err;
  }
  {
    // At least 16 rounds, and at least `checks` with uniform witnesses; a witness that took
    // the fallback is used but not counted. Only the loop condition's outcome is made public.
    crypto_word_t uniform_iterations = 0;
    for (int i = 1; declassified(static_cast<crypto_word_t>(i <= 16) |
                                 constant_time_lt_w(uniform_iterations,
                                                    static_cast<crypto_word_t>(checks)));
         i++) {
      int is_uniform;
      if (!bn_rand_secret_range(b, &is_uniform, 2, miller_rabin.w1)) {
        goto err;
      }
      uniform_iterations += static_cast<crypto_word_t>(is_uniform);
      int is_possibly_prime = 0;
      if (!bn_miller_rabin_iteration(&miller_rabin, &is_possibly_prime, b, mont, ctx)) {
        goto err;
      }
      if (!declassified(static_cast<crypto_word_t>(is_possibly_prime))) {
        *out_is_probably_prime = 0;
        ret = 1;
        goto err;
      }
      if (!BN_GENCB_call(cb, 1, i - 1)) {
        goto err;
      }
    }
    bn_check_secret_zero(constant_time_lt_w(uniform_iterations, static_cast<crypto_word_t>(checks)),
                         "the primality test ended before its uniform rounds");
  }
  *out_is_probably_prime = 1;
  ret = 1;

err:
  BN_MONT_CTX_free(mont);
  BN_CTX_end(ctx);
  BN_CTX_free(new_ctx);
  return ret;
}

int BN_is_prime_fasttest_ex(const BIGNUM* a, int checks, BN_CTX* ctx, int do_trial_division,
                            BN_GENCB* cb) {
  int is_probably_prime;
  if (!BN_primality_test(&is_probably_prime, a, checks, ctx, do_trial_division, cb)) {
    return -1;
  }
  return is_probably_prime;
}

namespace {

enum class RoundOutcome { kPassed, kComposite, kCompositeAfterSquares, kError };

// One round of the enhanced test with witness b: passed, composite (b shares a factor with w),
// or composite with x the last value before 1 (or the last value reached).
RoundOutcome enhanced_round(const BIGNUM* b, const BIGNUM* w, const BIGNUM* w1, const BIGNUM* m,
                            int a, BIGNUM* g, BIGNUM* z, BIGNUM* x, const BN_MONT_CTX* mont,
                            BN_CTX* ctx) {
  if (!BN_gcd(g, b, w, ctx)) {
    return RoundOutcome::kError;
  }
  if (BN_cmp_word(g, 1) > 0) {
    return RoundOutcome::kComposite;
  }
  if (!BN_mod_exp_mont(z, b, m, w, ctx, mont)) {
    return RoundOutcome::kError;
  }
  if (BN_is_one(z) || BN_cmp(z, w1) == 0) {
    return RoundOutcome::kPassed;
  }
  for (int j = 1; j < a; j++) {
    if (BN_copy(x, z) == nullptr || !BN_mod_mul(z, x, x, w, ctx)) {
      return RoundOutcome::kError;
    }
    if (BN_cmp(z, w1) == 0) {
      return RoundOutcome::kPassed;
    }
    if (BN_is_one(z)) {
      return RoundOutcome::kCompositeAfterSquares;
    }
  }
  if (BN_copy(x, z) == nullptr || !BN_mod_mul(z, x, x, w, ctx)) {
    return RoundOutcome::kError;
  }
  if (!BN_is_one(z) && BN_copy(x, z) == nullptr) {
    return RoundOutcome::kError;
  }
  return RoundOutcome::kCompositeAfterSquares;
}

}  // namespace

int BN_enhanced_miller_rabin_primality_test(bn_primality_result_t* out_result, const BIGNUM* w,
                                            int checks, BN_CTX* ctx, BN_GENCB* cb) {
  // Odd and above 3.
  if (!BN_is_odd(w) || BN_cmp_word(w, 3) <= 0) {
    TESSIL_PUT_ERROR(BN, BN_R_INVALID_INPUT);
    return 0;
  }
  if (checks == 0) {
    checks = BN_prime_checks_for_size(static_cast<int>(BN_num_bits(w)));
  }

  int ret = 0;
  BN_MONT_CTX* mont = nullptr;
  BN_CTX_start(ctx);
  BIGNUM* w1 = BN_CTX_get(ctx);
  BIGNUM* m = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* g = BN_CTX_get(ctx);
  BIGNUM* z = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* x1 = BN_CTX_get(ctx);
  int a = 0;
  if (x1 == nullptr || BN_copy(w1, w) == nullptr || !BN_sub_word(w1, 1)) {
    goto err;
  }
  // w - 1 = m 2^a.
  while (!BN_is_bit_set(w1, a)) {
    a++;
  }
  if (!BN_rshift(m, w1, a)) {
    goto err;
  }
  mont = BN_MONT_CTX_new_for_modulus(w, ctx);
  if (mont == nullptr) {
    goto err;
  }

  for (int i = 1; i <= checks; i++) {
    if (!BN_rand_range_ex(b, 2, w1)) {
      goto err;
    }
    const RoundOutcome outcome = enhanced_round(b, w, w1, m, a, g, z, x, mont, ctx);
    switch (outcome) {
      case RoundOutcome::kError:
        goto err;
      case RoundOutcome::kComposite:
        *out_result = bn_composite;
        ret = 1;
        goto err;
      case RoundOutcome::kCompositeAfterSquares:
        // A factor of w shows in gcd(x - 1, w) unless w is a prime power.
        if (BN_copy(x1, x) == nullptr || !BN_sub_word(x1, 1) || !BN_gcd(g, x1, w, ctx)) {
          goto err;
        }
        *out_result = BN_cmp_word(g, 1) > 0 ? bn_composite : bn_non_prime_power_composite;
        ret = 1;
        goto err;
      case RoundOutcome::kPassed:
        break;
    }
    if (!BN_GENCB_call(cb, 1, i - 1)) {
      goto err;
    }
  }
  *out_result = bn_probably_prime;
  ret = 1;

err:
  BN_MONT_CTX_free(mont);
  BN_CTX_end(ctx);
  return ret;
}

namespace {

// An odd candidate of exactly `bits` bits with its top two bits set and no small factor.
int probable_prime(BIGNUM* rnd, int bits) {
  do {
    if (!BN_rand(rnd, bits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD)) {
      return 0;
    }
  } while (bn_odd_number_is_obviously_composite(rnd));
  return 1;
}

// A candidate = rem (or 1) mod add, stepped by add until no trial prime leaves a remainder of 0
// or 1.
int probable_prime_dh(BIGNUM* rnd, int bits, const BIGNUM* add, const BIGNUM* rem, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* t1 = BN_CTX_get(ctx);
  if (t1 == nullptr || !BN_rand(rnd, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
      !BN_div(nullptr, t1, rnd, add, ctx) || !BN_sub(rnd, rnd, t1) ||
      !(rem == nullptr ? BN_add_word(rnd, 1) : BN_add(rnd, rnd, rem))) {
    goto err;
  }
  {
    const size_t num_primes = num_trial_division_primes(rnd);
    for (size_t i = 1; i < num_primes; i++) {
      if (bn_mod_u16_consttime(rnd, kPrimes[i]) <= 1) {
        if (!BN_add(rnd, rnd, add)) {
          goto err;
        }
        i = 0;  // restart the sieve
      }
    }
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

// The safe form: p = 2q + 1 with q = rem / 2 (or 1) mod add / 2, stepped until neither p nor
// q has a trial prime factor.
int probable_prime_dh_safe(BIGNUM* p, int bits, const BIGNUM* padd, const BIGNUM* rem,
                           BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* t1 = BN_CTX_get(ctx);
  BIGNUM* qadd = BN_CTX_get(ctx);
  BIGNUM* q = BN_CTX_get(ctx);
  if (q == nullptr || !BN_rshift1(qadd, padd) ||
      !BN_rand(q, bits - 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
      !BN_div(nullptr, t1, q, qadd, ctx) || !BN_sub(q, q, t1)) {
    goto err;
  }
  if (rem == nullptr) {
    if (!BN_add_word(q, 1)) {
      goto err;
    }
  } else if (!BN_rshift1(t1, rem) || !BN_add(q, q, t1)) {
    goto err;
  }
  if (!BN_lshift1(p, q) || !BN_add_word(p, 1)) {
    goto err;
  }
  {
    const size_t num_primes = num_trial_division_primes(p);
    for (size_t i = 1; i < num_primes; i++) {
      if (bn_mod_u16_consttime(p, kPrimes[i]) == 0 || bn_mod_u16_consttime(q, kPrimes[i]) == 0) {
        if (!BN_add(p, p, padd) || !BN_add(q, q, qadd)) {
          goto err;
        }
        i = 0;  // restart the sieve
      }
    }
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

}  // namespace

int BN_generate_prime_ex(BIGNUM* ret, int bits, int safe, const BIGNUM* add, const BIGNUM* rem,
                         BN_GENCB* cb) {
  if (bits < 2 || (bits == 2 && safe)) {
    // The smallest safe prime, 7, has three bits.
    TESSIL_PUT_ERROR(BN, BN_R_BITS_TOO_SMALL);
    return 0;
  }
  const int checks = BN_prime_checks_for_size(bits);
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    return 0;
  }
  int found = 0;
  BN_CTX_start(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) {
    goto err;
  }
  for (int c1 = 0;; c1++) {
    if (add == nullptr) {
      if (!probable_prime(ret, bits)) {
        goto err;
      }
    } else if (safe) {
      if (!probable_prime_dh_safe(ret, bits, add, rem, ctx)) {
        goto err;
      }
    } else if (!probable_prime_dh(ret, bits, add, rem, ctx)) {
      goto err;
    }
    if (!BN_GENCB_call(cb, 0, c1)) {
      goto err;
    }

    if (!safe) {
      const int i = BN_is_prime_fasttest_ex(ret, checks, ctx, 0, cb);
      if (i == -1) {
        goto err;
      }
      if (i == 0) {
        continue;
      }
    } else {
      // (ret - 1) / 2 = ret >> 1 for an odd ret. Each single-round call still runs at least 16
      // rounds on a probable prime.
      if (!BN_rshift1(t, ret)) {
        goto err;
      }
      bool passed = true;
      for (int i = 0; i < checks && passed; i++) {
        int j = BN_is_prime_fasttest_ex(ret, 1, ctx, 0, nullptr);
        if (j == -1) {
          goto err;
        }
        if (j == 1) {
          j = BN_is_prime_fasttest_ex(t, 1, ctx, 0, nullptr);
          if (j == -1) {
            goto err;
          }
        }
        if (j == 0) {
          passed = false;
        } else if (!BN_GENCB_call(cb, 1, i)) {
          goto err;
        }
      }
      if (!passed) {
        continue;
      }
    }
    found = 1;
    break;
  }

err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return found;
}

TESSIL_END_NAMESPACE
