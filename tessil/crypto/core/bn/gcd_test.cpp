// GCD, least common multiple, the four modular inverses and the Jacobi symbol: the Part's rows and
// python3's math.gcd, pow(a, -1, n) and a Jacobi symbol of its own.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/secret.hpp"

namespace {

using namespace tessil;
using tessil_test::BigIntOracle;
using tessil_test::bn_hex;
using tessil_test::Ctx;
using tessil_test::make;
using tessil_test::Num;
using tessil_test::value_hex;

using BnGcd = tessil_test::CleanErrorQueue;
using ConstantTimeBnGcd = tessil_test::CleanErrorQueue;

using Words = std::vector<BN_ULONG>;

using tessil_test::Mont;

using tessil_test::num;

// Builds n random 64-bit words, least significant first. Shifting the top word right by 0 to 63
// bits varies the bit length inside the last word and may even leave that word zero, so a caller
// that needs a nonzero top word has to patch it.
Words random_value_words(std::mt19937_64& rng, size_t n) {
  Words w(n);
  for (auto& x : w) x = rng();
  // back() on an empty vector is undefined, hence the test for n = 0.
  if (n != 0) w.back() >>= rng() % 64;
  return w;
}

TEST_F(BnGcd, GcdRows) {
  Ctx ctx(BN_CTX_new());
  Num r(BN_new());
  // 99 is a value the call must overwrite: an expected shift of 0 could otherwise pass on a
  // variable that was never written.
  unsigned shift = 99;
  // gcd(0, 0): r = 0, shift 0; not relatively prime.
  Num zero = make({}), six = num(6);
  ASSERT_EQ(bn_gcd_consttime(r.get(), &shift, zero.get(), zero.get(), ctx.get()), 1);
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_EQ(shift, 0u);
  ASSERT_EQ(BN_gcd(r.get(), zero.get(), zero.get(), ctx.get()), 1);
  EXPECT_TRUE(BN_is_zero(r.get()));
  int coprime = 7;
  ASSERT_EQ(bn_is_relatively_prime(&coprime, zero.get(), zero.get(), ctx.get()), 1);
  EXPECT_EQ(coprime, 0);
  // gcd(0, 6) = 3 2^1.
  ASSERT_EQ(bn_gcd_consttime(r.get(), &shift, zero.get(), six.get(), ctx.get()), 1);
  // With u = 0 and v = 6, the first step halves both and counts one shift, leaving v = 3. After
  // that v is odd and stays, u stays 0, and the final OR of the two gives 3.
  EXPECT_EQ(value_hex(r.get()), "3");
  EXPECT_EQ(shift, 1u);
  // Signs are ignored: gcd(-12, 18) = 6.
  Num m12 = num(-12), e18 = num(18);
  // The loop works on the magnitude words alone. 12 and 18 become 6 and 9 with shift 1, then 3 and
  // 9, then 3 and 3, then 0 and 3; BN_gcd shifts the odd part 3 left by 1 to get 6.
  ASSERT_EQ(BN_gcd(r.get(), m12.get(), e18.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(r.get()), "6");
  EXPECT_FALSE(BN_is_negative(r.get()));
  // The constant-time result keeps the larger width.
  Num wide = make({6, 0, 0}), nine = num(9);
  ASSERT_EQ(bn_gcd_consttime(r.get(), &shift, wide.get(), nine.get(), ctx.get()), 1);
  // The result is set from as many words as the wider input has, so leading zero words stay and
  // the width tells nothing about the size of the GCD.
  EXPECT_EQ(r->width, 3);
  EXPECT_EQ(value_hex(r.get()), "3");
  // Relatively prime: 1 exactly when the gcd is 1, also with leading zero words.
  struct Row {
    long long x, y;
    int coprime;
  };
  // The row 2, 4 has odd part 1 and shift 1, so only the shift can reject it; 9, 6 has shift 0 and
  // odd part 3, so only the odd part can.
  for (const Row& row : {Row{35, 64, 1}, Row{2, 4, 0}, Row{1, 0, 1}, Row{0, 7, 0}, Row{9, 6, 0},
                         Row{1, 1, 1}}) {
    Num x = num(row.x), y = num(row.y);
    ASSERT_EQ(bn_is_relatively_prime(&coprime, x.get(), y.get(), ctx.get()), 1);
    EXPECT_EQ(coprime, row.coprime) << row.x << ", " << row.y;
  }
  Num one_wide = make({1, 0, 0});
  // The GCD comes back three words wide here, so the loop over the words above the lowest one runs
  // and must find them zero.
  ASSERT_EQ(bn_is_relatively_prime(&coprime, one_wide.get(), nine.get(), ctx.get()), 1);
  EXPECT_EQ(coprime, 1);
}

TEST_F(BnGcd, InverseRows) {
  Ctx ctx(BN_CTX_new());
  Num r(BN_new());
  int no_inverse = 7;
  // 3^-1 mod 10 = 7; 2 mod 10 has none.
  Num three = num(3), two = num(2), ten = num(10), zero = make({}), one = num(1);
  // From u = 3 and v = 10, v goes to 5, then to 2 and 1, while C goes to 5 and then 3. Next u = 3
  // - 1 = 2 takes A = 1 + 3 = 4 and B = 0 + 1 = 1; B is odd, so n and a are added, giving 14 and
  // 4, and halving leaves u = 1 and A = 7. Indeed 3 * 7 = 21 = 2 * 10 + 1.
  ASSERT_EQ(bn_mod_inverse_consttime(r.get(), &no_inverse, three.get(), ten.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(r.get()), "7");
  EXPECT_EQ(no_inverse, 0);
  EXPECT_EQ(bn_mod_inverse_consttime(r.get(), &no_inverse, two.get(), ten.get(), ctx.get()), 0);
  EXPECT_EQ(no_inverse, 1);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NO_INVERSE});
  // a = 0: 0 modulo 1, none otherwise.
  ASSERT_EQ(bn_mod_inverse_consttime(r.get(), &no_inverse, zero.get(), one.get(), ctx.get()), 1);
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_EQ(bn_mod_inverse_consttime(r.get(), &no_inverse, zero.get(), ten.get(), ctx.get()), 0);
  EXPECT_EQ(no_inverse, 1);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NO_INVERSE});
  // Both even: refused before the loop. Unreduced or negative a.
  Num four = num(4), m3 = num(-3);
  EXPECT_EQ(bn_mod_inverse_consttime(r.get(), &no_inverse, four.get(), ten.get(), ctx.get()), 0);
  EXPECT_EQ(no_inverse, 1);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NO_INVERSE});
  // Ten equals the modulus and so is not below it; -3 fails on its sign. The flag stays 0 for
  // both, which lets a caller tell bad input from a number that has no inverse.
  for (const Num* a : {&ten, &m3}) {
    EXPECT_EQ(bn_mod_inverse_consttime(r.get(), &no_inverse, a->get(), ten.get(), ctx.get()), 0);
    EXPECT_EQ(no_inverse, 0);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_INPUT_NOT_REDUCED});
  }
  // The odd form: an even modulus is refused and the flag stays 0.
  no_inverse = 7;
  EXPECT_EQ(BN_mod_inverse_odd(r.get(), &no_inverse, three.get(), ten.get(), ctx.get()), 0);
  EXPECT_EQ(no_inverse, 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS});
  Num nine = num(9), six = num(6);
  // gcd(6, 9) = 3, so the loop ends with A = 3 rather than 1, and only then is the flag set.
  EXPECT_EQ(BN_mod_inverse_odd(r.get(), &no_inverse, six.get(), nine.get(), ctx.get()), 0);
  EXPECT_EQ(no_inverse, 1);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NO_INVERSE});
  EXPECT_EQ(BN_mod_inverse_odd(r.get(), &no_inverse, nine.get(), nine.get(), ctx.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_INPUT_NOT_REDUCED});
  // The general form reduces first: -3 mod 7 has inverse 2; a new number when out is null.
  Num seven = num(7);
  // -3 reduces to 4, and 4 * 2 = 8 = 1 mod 7. With a null out the caller owns the returned number
  // and frees it.
  BIGNUM* fresh = BN_mod_inverse(nullptr, m3.get(), seven.get(), ctx.get());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(value_hex(fresh), "2");
  BN_free(fresh);
  Num seventeen = num(17);
  // 17 reduces to 7, and 7 * 3 = 21 = 1 mod 10. The even modulus sends this through the
  // constant-time inverse, and a caller's own out is returned as the result.
  ASSERT_EQ(BN_mod_inverse(r.get(), seventeen.get(), ten.get(), ctx.get()), r.get());
  EXPECT_EQ(value_hex(r.get()), "3");
  EXPECT_EQ(BN_mod_inverse(nullptr, two.get(), ten.get(), ctx.get()), nullptr);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NO_INVERSE});
  // The blinded form.
  Mont mont(BN_MONT_CTX_new_for_modulus(seven.get(), ctx.get()));
  // Since 7 is prime, each blinding factor from 1 to 6 is invertible, so success does not depend
  // on the random draw. 3 * 5 = 15 = 1 mod 7.
  ASSERT_EQ(BN_mod_inverse_blinded(r.get(), &no_inverse, three.get(), mont.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(r.get()), "5");
  EXPECT_EQ(BN_mod_inverse_blinded(r.get(), &no_inverse, seven.get(), mont.get(), ctx.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_INPUT_NOT_REDUCED});
  // Fermat: a^(p - 2), 0 for a = 0.
  for (const bool secret : {false, true}) {
    const auto fn = secret ? &bn_mod_inverse_secret_prime : &bn_mod_inverse_prime;
    // The exponent is 7 - 2 = 5, and 3^5 = 243 = 34 * 7 + 5.
    ASSERT_EQ(fn(r.get(), three.get(), seven.get(), ctx.get(), mont.get()), 1);
    EXPECT_EQ(value_hex(r.get()), "5");
    // Zero raised to p - 2 is zero, so the Fermat forms report success with 0 where the Euclidean
    // forms report no inverse. A caller for whom zero matters has to test for it.
    ASSERT_EQ(fn(r.get(), zero.get(), seven.get(), ctx.get(), mont.get()), 1);
    EXPECT_TRUE(BN_is_zero(r.get()));
  }
}

TEST_F(BnGcd, JacobiRows) {
  Ctx ctx(BN_CTX_new());
  struct Row {
    long long a, b;
    int jacobi;
  };
  // A symbol of 1 does not prove a square: 5/21 is the product of 5/3 = -1 and 5/7 = -1, yet 5 is
  // a square modulo neither. 5/15 is 0 because of the shared factor 5.
  for (const Row& row : {Row{0, 1, 1}, Row{0, 3, 0}, Row{2, 7, 1}, Row{2, 5, -1}, Row{5, 15, 0},
                         Row{-1, 3, -1}, Row{-1, 5, 1}, Row{-2, 7, -1}, Row{1001, 9907, -1},
                         Row{19, 45, 1}, Row{8, 21, -1}, Row{5, 21, 1}}) {
    Num a = num(row.a), b = num(row.b);
    EXPECT_EQ(bn_jacobi(a.get(), b.get(), ctx.get()), row.jacobi) << row.a << "/" << row.b;
  }
  // An even or negative b.
  Num one = num(1), eight = num(8), m7 = num(-7);
  // The symbol itself is -1, 0 or 1, so -2 can mark an error without clashing with a result.
  EXPECT_EQ(bn_jacobi(one.get(), eight.get(), ctx.get()), -2);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS});
  EXPECT_EQ(bn_jacobi(one.get(), m7.get(), ctx.get()), -2);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NEGATIVE_NUMBER});
}

// gcd, lcm, inverses (odd and even moduli, among them an RSA lambda) and Jacobi symbols of random
// numbers up to 40 words.
TEST_F(BnGcd, AgainstPython) {
  std::mt19937_64 rng(tessil_test::test_seed());
  BigIntOracle oracle;
  struct Case {
    Num a, n;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 200; i++) {
    const size_t nw = 1 + rng() % 40;
    Words nwords = random_value_words(rng, nw);
    if (i % 2 == 0) nwords[0] |= 1;  // odd moduli for half of them
    // The random shift can clear the top word; a 1 there keeps the modulus nonzero and at its full
    // nw words.
    if (nwords.back() == 0) nwords.back() = 1;
    if (nw == 1 && nwords[0] < 3) nwords[0] = 3;  // no modulus 1 (the blinded form needs [1, N))
    Num n = make(nwords);
    Words awords = random_value_words(rng, 1 + rng() % nw);
    Num a = make(awords);
    // These i are even, so n is odd and stays odd after the factor 3. Both numbers are then
    // divisible by 3, and reducing a modulo n keeps that, so the odd inverse also meets cases with
    // no inverse.
    if (i % 10 == 0) {
      // A shared factor.
      ASSERT_EQ(BN_mul_word(a.get(), 6), 1);
      ASSERT_EQ(BN_mul_word(n.get(), 3), 1);
    }
    Num reduced(BN_new());
    Ctx ctx(BN_CTX_new());
    // a may have as many words as n and exceed it, while the inverse functions other than
    // BN_mod_inverse refuse an unreduced a.
    ASSERT_EQ(BN_nnmod(reduced.get(), a.get(), n.get(), ctx.get()), 1);
    // Padding a to the width of n brings leading zero words into the operands.
    ASSERT_EQ(bn_resize_words(reduced.get(), static_cast<size_t>(n->width)), 1);
    const std::string ah = value_hex(reduced.get()), nh = value_hex(n.get());
    // Four questions per case, in this order, put the answers for case i at 4 * i to 4 * i + 3.
    // The Jacobi question is asked for even n too, though its answer goes unused, because leaving
    // it out would shift the later indices.
    oracle.ask("gcd", {ah, nh});
    oracle.ask("lcm", {ah, nh});
    oracle.ask("inv", {ah, nh});
    oracle.ask("jacobi", {ah, nh});
    cases.push_back({std::move(reduced), std::move(n)});
  }
  const auto answers = oracle.answers();
  Ctx ctx(BN_CTX_new());
  for (size_t i = 0; i < cases.size(); i++) {
    const BIGNUM* a = cases[i].a.get();
    const BIGNUM* n = cases[i].n.get();
    SCOPED_TRACE("a = " + value_hex(a) + ", n = " + value_hex(n));
    Num r(BN_new());
    ASSERT_EQ(BN_gcd(r.get(), a, n, ctx.get()), 1);
    EXPECT_EQ(value_hex(r.get()), answers[4 * i]);
    int coprime;
    ASSERT_EQ(bn_is_relatively_prime(&coprime, a, n, ctx.get()), 1);
    EXPECT_EQ(coprime, answers[4 * i] == "1");
    ASSERT_EQ(bn_lcm_consttime(r.get(), a, n, ctx.get()), 1);
    EXPECT_EQ(value_hex(r.get()), answers[4 * i + 1]);

    const std::string& inv = answers[4 * i + 2];
    int no_inverse;
    const int ct = bn_mod_inverse_consttime(r.get(), &no_inverse, a, n, ctx.get());
    EXPECT_EQ(ct ? value_hex(r.get()) : "none", inv);
    EXPECT_EQ(no_inverse, inv == "none");
    // A case without an inverse leaves BN_R_NO_INVERSE in the queue, so it is emptied between
    // calls.
    ERR_clear_error();
    BIGNUM* general = BN_mod_inverse(nullptr, a, n, ctx.get());
    EXPECT_EQ(general != nullptr ? value_hex(general) : "none", inv);
    BN_free(general);
    ERR_clear_error();
    // The odd inverse, Montgomery arithmetic and the Jacobi symbol all need an odd modulus.
    if (BN_is_odd(n)) {
      const int odd = BN_mod_inverse_odd(r.get(), &no_inverse, a, n, ctx.get());
      EXPECT_EQ(odd ? value_hex(r.get()) : "none", inv);
      EXPECT_EQ(no_inverse, inv == "none");
      ERR_clear_error();
      Mont mont(BN_MONT_CTX_new_for_modulus(n, ctx.get()));
      // A random modulus has small factors, which the blinding factor may share: then the
      // blinded form finds no inverse even where one exists. What it finds is right.
      const int blinded = BN_mod_inverse_blinded(r.get(), &no_inverse, a, mont.get(), ctx.get());
      if (blinded) {
        EXPECT_EQ(value_hex(r.get()), inv);
      } else {
        // a is already reduced, so a failure here is expected to come from a shared factor. With N
        // = 15 and a factor of 3, for example, even a = 2 is blinded to a multiple of 3.
        EXPECT_EQ(no_inverse, 1);
      }
      ERR_clear_error();
      EXPECT_EQ(std::to_string(bn_jacobi(a, n, ctx.get())), answers[4 * i + 3]);
    }
  }
}

// The blinded inverse modulo an RSA-style modulus (two 256-bit primes), against python3.
TEST_F(BnGcd, BlindedInverseModuloAProductOfTwoPrimes) {
  Ctx ctx(BN_CTX_new());
  Num p(BN_new()), q(BN_new()), n(BN_new());
  ASSERT_EQ(BN_generate_prime_ex(p.get(), 256, 0, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(BN_generate_prime_ex(q.get(), 256, 0, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(BN_mul(n.get(), p.get(), q.get(), ctx.get()), 1);
  Mont mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
  BigIntOracle oracle;
  std::vector<Num> values;
  for (int i = 0; i < 20; i++) {
    Num a(BN_new());
    ASSERT_EQ(BN_rand_range_ex(a.get(), 1, n.get()), 1);
    oracle.ask("inv", {value_hex(a.get()), value_hex(n.get())});
    values.push_back(std::move(a));
  }
  const auto answers = oracle.answers();
  for (size_t i = 0; i < values.size(); i++) {
    Num r(BN_new());
    int no_inverse = 7;
    // A random value shares a factor with n only if p or q divides it, a chance of about 2^-254 at
    // most, so success can be demanded for each value here, unlike with the random moduli above.
    ASSERT_EQ(BN_mod_inverse_blinded(r.get(), &no_inverse, values[i].get(), mont.get(), ctx.get()), 1);
    EXPECT_EQ(no_inverse, 0);
    EXPECT_EQ(value_hex(r.get()), answers[i]);
  }
}

// An RSA-style lambda: lcm(p - 1, q - 1) for two 512-bit primes, even, and e = 65537 inverted
// modulo it.
TEST_F(BnGcd, InverseModuloAnRsaLambda) {
  Ctx ctx(BN_CTX_new());
  Num p(BN_new()), q(BN_new()), lambda(BN_new()), d(BN_new()), e = num(65537);
  BigIntOracle oracle;
  // 65537 is prime and divides p - 1 or q - 1 for roughly one pair in 32768; then it has no
  // inverse and new primes are drawn. The bound of 20 keeps a broken inverse from looping forever.
  for (int attempt = 0;; attempt++) {
    ASSERT_LT(attempt, 20);
    ASSERT_EQ(BN_generate_prime_ex(p.get(), 512, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(BN_generate_prime_ex(q.get(), 512, 0, nullptr, nullptr, nullptr), 1);
    // From here on p and q hold p - 1 and q - 1, which is also what the oracle is given below.
    ASSERT_EQ(BN_sub_word(p.get(), 1), 1);
    ASSERT_EQ(BN_sub_word(q.get(), 1), 1);
    // For p = 5 and q = 7 this would be 4 * 6 = 24, divided by the odd part 1 and shifted right by
    // 1, giving 12.
    ASSERT_EQ(bn_lcm_consttime(lambda.get(), p.get(), q.get(), ctx.get()), 1);
    int no_inverse;
    if (bn_mod_inverse_consttime(d.get(), &no_inverse, e.get(), lambda.get(), ctx.get())) break;
    // A missing inverse is the only accepted reason for another attempt.
    EXPECT_EQ(no_inverse, 1);
    ERR_clear_error();
  }
  EXPECT_FALSE(BN_is_odd(lambda.get()));
  oracle.ask("lcm", {value_hex(p.get()), value_hex(q.get())});
  // The oracle takes hexadecimal: 10001 is 65537.
  oracle.ask("inv", {"10001", value_hex(lambda.get())});
  const auto answers = oracle.answers();
  EXPECT_EQ(value_hex(lambda.get()), answers[0]);
  EXPECT_EQ(value_hex(d.get()), answers[1]);
}

// Operands undefined: the GCD and inverse loops reach no branch or address through them; only
// the declassified checks (entry and the final u = 1) are public.
TEST_F(ConstantTimeBnGcd, GcdAndInverseOfSecretWords) {
  std::mt19937_64 rng(0xfeed);
  Ctx ctx(BN_CTX_new());
  for (size_t nw : {1, 4, 9}) {
    Words nwords = random_value_words(rng, nw);
    // The top bit set in n and cleared in a makes a < n at each width, so the entry check passes
    // and the loop is reached. Changing the lowest bits later cannot undo this.
    nwords.back() |= BN_ULONG{1} << 63;
    Num n = make(nwords), a = make(random_value_words(rng, nw));
    a->d[nw - 1] >>= 1;
    for (const bool odd : {true, false}) {
      n->d[0] = odd ? (n->d[0] | 1) : (n->d[0] & ~BN_ULONG{1});
      // An odd a avoids the early refusal of two even numbers, so the inverse loop also runs for
      // the even modulus.
      a->d[0] |= 1;
      Num r(BN_new()), g(BN_new());
      Num expected_g(BN_new());
      // The expected value is computed before the words are marked, since the comparison below
      // needs a public number.
      ASSERT_EQ(BN_gcd(expected_g.get(), a.get(), n.get(), ctx.get()), 1);
      tessil_test::secret_words(a.get());
      tessil_test::secret_words(n.get());
      unsigned shift;
      int no_inverse;
      // Return values are only stored while the operands are marked; the checks, which branch,
      // wait until the marks are lifted.
      const int gcd_ok = bn_gcd_consttime(g.get(), &shift, a.get(), n.get(), ctx.get());
      const int inv_ok = bn_mod_inverse_consttime(r.get(), &no_inverse, a.get(), n.get(), ctx.get());
      tessil_test::declassify_words(a.get());
      tessil_test::declassify_words(n.get());
      // The GCD and its shift derive from the marked words and would carry the mark into BN_lshift
      // and BN_cmp. r is not looked at, so it needs no such step.
      tessil_test::declassify_words(g.get());
      tessil_test::declassify(&shift, sizeof shift);
      EXPECT_EQ(gcd_ok, 1);
      ASSERT_EQ(BN_lshift(g.get(), g.get(), static_cast<int>(shift)), 1);
      EXPECT_EQ(BN_cmp(g.get(), expected_g.get()), 0);
      // An inverse exists exactly when the GCD is 1, so either outcome is valid for these random
      // operands.
      EXPECT_EQ(inv_ok, BN_is_one(expected_g.get()) ? 1 : 0);
      ERR_clear_error();
    }
  }
}

}  // namespace
