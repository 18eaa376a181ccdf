// Primality testing and prime generation: the Part's rows, every n below 10^5 against a python3
// sieve, Carmichael numbers and strong pseudoprimes, Wycheproof's primality vectors, and the
// openssl command's primes and verdicts.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/peer.hpp"
#include "tessil/test/secret.hpp"
#include "tessil/test/wycheproof.hpp"

namespace {

using namespace tessil;
using tessil_test::Ctx;
using tessil_test::make;
using tessil_test::Num;
using tessil_test::value_hex;

using BnPrime = tessil_test::CleanErrorQueue;
using ConstantTimeBnPrime = tessil_test::CleanErrorQueue;

using tessil_test::Mont;

using tessil_test::num;

// BN_dec2bn allocates the number itself because it is handed a null pointer, and the returned Num
// takes over that allocation. EXPECT only records a parse failure and carries on, so a bad string
// still reaches the return.
Num dec_num(const std::string& dec) {
  BIGNUM* bn = nullptr;
  EXPECT_GT(BN_dec2bn(&bn, dec.c_str()), 0) << dec;
  return Num(bn);
}

// The return value of BN_primality_test says whether the test could run; the verdict comes back
// through `flag`. Starting at -1, which is neither verdict, keeps a call that stored nothing from
// matching an expected 0 or 1. The 0 after `n` leaves the number of rounds to the library.
int is_prime(const BIGNUM* n, int trial_division, BN_CTX* ctx = nullptr) {
  int flag = -1;
  EXPECT_EQ(BN_primality_test(&flag, n, 0, ctx, trial_division, nullptr), 1);
  return flag;
}

TEST_F(BnPrime, PrimalityRows) {
  Ctx ctx(BN_CTX_new());
  struct Row {
    long long n;
    int prime;
  };
  for (const int trial : {0, 1}) {
    // 3671 * 3673 = 13483583 is a composite whose smallest factor is 3671, so it is a hard case
    // for a list of small divisors. 2^61 - 1 is a Mersenne prime that still fits a long long.
    for (const Row& row : {Row{-7, 0}, Row{0, 0}, Row{1, 0}, Row{2, 1}, Row{3, 1}, Row{4, 0},
                           Row{9, 0}, Row{3671, 1}, Row{3673, 1}, Row{3671LL * 3673, 0},
                           Row{(1LL << 61) - 1, 1}}) {
      Num n = num(row.n);
      // The two entry points must agree. This one runs with a caller's context and the next with a
      // null one, so both ways of supplying scratch space are exercised.
      EXPECT_EQ(is_prime(n.get(), trial, ctx.get()), row.prime) << row.n << " trial " << trial;
      EXPECT_EQ(BN_is_prime_fasttest_ex(n.get(), 0, nullptr, trial, nullptr), row.prime);
    }
  }
  // Carmichael numbers and strong base-2 pseudoprimes, without trial division.
  for (long long n : {561LL, 1105LL, 1729LL, 2465LL, 2821LL, 6601LL, 2047LL, 3277LL, 8911LL, 3215031751LL}) {
    // These pass weaker tests. 2047 = 23 * 89, yet 2^11 = 2048 = 1 mod 2047 and 1023 = 11 * 93, so
    // 2^1023 = 1 and a round with base 2 would accept it. With trial division off, the
    // Miller-Rabin rounds have to reject them.
    Num bn = num(n);
    EXPECT_EQ(BN_is_prime_fasttest_ex(bn.get(), 0, ctx.get(), 0, nullptr), 0) << n;
  }
  // Above 16 words the longer list (to 8161) is used: 8161^80 (17 words) is caught, 8161^78 (16
  // words) is not.
  for (const int k : {78, 80}) {
    // 8161 is just under 2^13, so 8161^78 has 1014 bits and fits 16 words of 64, while 8161^80 has
    // 1040 bits and needs 17. The width is asserted first because the expected answer depends on
    // which side of that limit the number falls.
    Num power = num(1);
    for (int i = 0; i < k; i++) ASSERT_EQ(BN_mul_word(power.get(), 8161), 1);
    ASSERT_EQ(power->width, k == 78 ? 16 : 17);
    EXPECT_EQ(bn_odd_number_is_obviously_composite(power.get()), k == 80 ? 1 : 0) << k;
  }
  Num p3671 = num(3671), p9 = num(9);
  // 3671 must not be reported merely because it divides itself, whereas 9 = 3 * 3 must be. A
  // result of 0 means only that no small factor was found: 8161^78 above is composite and also
  // gets 0.
  EXPECT_EQ(bn_odd_number_is_obviously_composite(p3671.get()), 0);
  EXPECT_EQ(bn_odd_number_is_obviously_composite(p9.get()), 1);
}

TEST_F(BnPrime, ChecksForSize) {
  struct Row {
    int bits, checks;
  };
  // The rows sit on both sides of each step, for example 54 bits gives 34 rounds and 55 gives 27,
  // so a threshold moved by one bit fails. Fewer rounds are enough for larger random candidates
  // because a composite among them is less likely to pass a round.
  for (const Row& row : {Row{0, 34}, Row{54, 34}, Row{55, 27}, Row{307, 27}, Row{308, 8},
                         Row{346, 8}, Row{347, 7}, Row{399, 7}, Row{400, 6}, Row{475, 6},
                         Row{476, 5}, Row{1344, 5}, Row{1345, 4}, Row{3746, 4}, Row{3747, 3}}) {
    EXPECT_EQ(BN_prime_checks_for_size(row.bits), row.checks) << row.bits;
  }
}

// Every n below 10^5, with and without trial division, against a sieve.
TEST_F(BnPrime, EveryNumberBelowAHundredThousand) {
  constexpr int kLimit = 100000;
  // Sieving with i up to 316 is enough, since 317^2 = 100489 is already past the limit. The output
  // is one character per number, with '1' at position n when n is prime.
  const std::string sieve = tessil_test::python_output(
      "n = 100000\ns = bytearray([1]) * n\ns[0] = s[1] = 0\n"
      "for i in range(2, 317):\n    if s[i]:\n        s[i*i::i] = bytearray(len(s[i*i::i]))\n"
      "print(''.join(str(b) for b in s))\n",
      "");
  // A minimum length keeps every index in the loop inside the string and still allows for the
  // newline that print adds.
  ASSERT_GE(sieve.size(), static_cast<size_t>(kLimit));
  Ctx ctx(BN_CTX_new());
  Num n(BN_new());
  for (int i = 0; i < kLimit; i++) {
    ASSERT_EQ(BN_set_word(n.get(), static_cast<BN_ULONG>(i)), 1);
    const int expected = sieve[static_cast<size_t>(i)] - '0';
    // ASSERT stops at the first mismatch; with two checks for each of 100000 numbers, EXPECT could
    // flood the log.
    ASSERT_EQ(is_prime(n.get(), 1, ctx.get()), expected) << i << " with trial division";
    ASSERT_EQ(is_prime(n.get(), 0, ctx.get()), expected) << i << " without";
  }
}

TEST_F(BnPrime, WycheproofPrimalityVectors) {
  const auto doc = tessil_test::read_wycheproof("primality_test.json");
  ASSERT_FALSE(doc.is_discarded());
  Ctx ctx(BN_CTX_new());
  int count = 0;
  for (const auto& group : doc["testGroups"]) {
    for (const auto& t : group["tests"]) {
      const std::string hex = t["value"];
      const std::string result = t["result"];
      // A signed big-endian (two's complement) value.
      BIGNUM* raw = nullptr;
      // The hex digits are read as an unsigned magnitude, so a negative value comes out too large
      // here and is corrected below.
      ASSERT_GT(BN_hex2bn(&raw, hex.c_str()), 0);
      Num v(raw);
      // A first digit of 8 or more means the sign bit is set. The magnitude is then 2^(4 * digits)
      // minus the value read: "ff" gives 256 - 255 = 1, and the sign makes it -1.
      if (!hex.empty() && hex[0] >= '8') {
        Num span(BN_new());
        ASSERT_EQ(BN_set_bit(span.get(), static_cast<int>(4 * hex.size())), 1);
        ASSERT_EQ(BN_sub(v.get(), span.get(), v.get()), 1);
        BN_set_negative(v.get(), 1);
      }
      const int prime = is_prime(v.get(), 1, ctx.get());
      SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
      // Any other result string sets no expectation, but the vector is still counted towards the
      // total checked at the end.
      if (result == "valid") {
        EXPECT_EQ(prime, 1);
      } else if (result == "invalid") {
        EXPECT_EQ(prime, 0);
      }
      count++;
    }
  }
  EXPECT_EQ(count, doc["numberOfTests"].get<int>());
}

// 20 primes of 512 to 2048 bits made by the openssl command are accepted; products of two are
// not.
TEST_F(BnPrime, OpensslPrimesAndTheirProducts) {
  std::vector<tessil_test::Argv> commands;
  for (int i = 0; i < 20; i++) {
    // The sizes cycle through 512, 896, 1280, 1664 and 2048 bits, so entries five apart have the
    // same size.
    commands.push_back({"openssl", "prime", "-generate", "-bits", std::to_string(512 + 384 * (i % 5))});
  }
  const auto outputs = tessil_test::run_commands(commands);
  Ctx ctx(BN_CTX_new());
  std::vector<Num> primes;
  for (const auto& out : outputs) {
    // The number ends at the first line break; with none, find_first_of returns npos and the whole
    // string is taken.
    primes.push_back(dec_num(out.substr(0, out.find_first_of("\r\n"))));
    EXPECT_EQ(is_prime(primes.back().get(), 1, ctx.get()), 1) << out;
  }
  // The pairs are (0, 5), (5, 10) and (10, 15), all 512-bit primes. Their factors are far beyond
  // trial division, so both calls below rely on Miller-Rabin to reject the product.
  for (size_t i = 0; i + 5 < primes.size(); i += 5) {
    Num product(BN_new());
    ASSERT_EQ(BN_mul(product.get(), primes[i].get(), primes[i + 5].get(), ctx.get()), 1);
    EXPECT_EQ(is_prime(product.get(), 1, ctx.get()), 0);
    EXPECT_EQ(is_prime(product.get(), 0, ctx.get()), 0);
  }
}

TEST_F(BnPrime, EnhancedTestClassifies) {
  Ctx ctx(BN_CTX_new());
  bn_primality_result_t result;
  // Even numbers and anything up to 3 are refused with an error instead of being classified, so
  // `result` is not read in this loop.
  for (long long bad : {3LL, 4LL, 100LL, 1LL, -5LL}) {
    Num n = num(bad);
    EXPECT_EQ(BN_enhanced_miller_rabin_primality_test(&result, n.get(), 0, ctx.get(), nullptr), 0);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_INVALID_INPUT});
  }
  Num fifteen = num(15), twenty_five = num(25), p243 = num(243), p = num(1000003);
  Num carmichael = num(561);
  // The bases are random, so one call could miss a wrong verdict; repeating it tries many of them.
  for (int i = 0; i < 50; i++) {
    ASSERT_EQ(BN_enhanced_miller_rabin_primality_test(&result, fifteen.get(), 0, ctx.get(), nullptr), 1);
    // 15 = 3 * 5 is composite and not a prime power, so both verdicts are true of it. 25 = 5^2 and
    // 243 = 3^5 allow only the plain one.
    EXPECT_TRUE(result == bn_composite || result == bn_non_prime_power_composite);
    // Prime powers are never called non-prime-power composites.
    for (const Num* pp : {&twenty_five, &p243}) {
      ASSERT_EQ(BN_enhanced_miller_rabin_primality_test(&result, pp->get(), 0, ctx.get(), nullptr), 1);
      EXPECT_EQ(result, bn_composite);
    }
    ASSERT_EQ(BN_enhanced_miller_rabin_primality_test(&result, carmichael.get(), 0, ctx.get(), nullptr), 1);
    EXPECT_NE(result, bn_probably_prime);
  }
  ASSERT_EQ(BN_enhanced_miller_rabin_primality_test(&result, p.get(), 0, ctx.get(), nullptr), 1);
  EXPECT_EQ(result, bn_probably_prime);
  // A product of two large primes is a non-prime-power composite.
  Num a(BN_new()), b(BN_new()), ab(BN_new());
  ASSERT_EQ(BN_generate_prime_ex(a.get(), 256, 0, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(BN_generate_prime_ex(b.get(), 256, 0, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(BN_mul(ab.get(), a.get(), b.get(), ctx.get()), 1);
  ASSERT_EQ(BN_enhanced_miller_rabin_primality_test(&result, ab.get(), 0, ctx.get(), nullptr), 1);
  // A random base practically never shares a factor with a number built from 256-bit primes, so
  // the exact verdict can be demanded here, unlike for 15.
  EXPECT_EQ(result, bn_non_prime_power_composite);
  ASSERT_EQ(BN_enhanced_miller_rabin_primality_test(&result, a.get(), 0, ctx.get(), nullptr), 1);
  EXPECT_EQ(result, bn_probably_prime);
}

// Counts every call through the int that the callback argument points to, and asks the generator
// to stop by returning 0 on event 0.
int stop_at_first_candidate(int event, int, BN_GENCB* cb) {
  ++*static_cast<int*>(BN_GENCB_get_arg(cb));
  return event == 0 ? 0 : 1;
}

TEST_F(BnPrime, GenerationRows) {
  Num p(BN_new());
  EXPECT_EQ(BN_generate_prime_ex(p.get(), 1, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_BITS_TOO_SMALL});
  EXPECT_EQ(BN_generate_prime_ex(p.get(), 2, 1, nullptr, nullptr, nullptr), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_BITS_TOO_SMALL});
  // The top two bits are set and the result is odd, which leaves one choice at these sizes: 11b =
  // 3 for two bits and 111b = 7 for three. 5 = 101b is also a safe prime but lacks the second bit.
  ASSERT_EQ(BN_generate_prime_ex(p.get(), 2, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(value_hex(p.get()), "3");
  ASSERT_EQ(BN_generate_prime_ex(p.get(), 3, 1, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(value_hex(p.get()), "7");

  // add 12, rem 11, safe: p = 11 mod 12 with (p - 1) / 2 prime.
  Ctx ctx(BN_CTX_new());
  // Safe primes above 7 are all 11 mod 12: with q = (p - 1) / 2 odd, p is 3 mod 4, and since
  // neither q nor p is a multiple of 3, p is 2 mod 3.
  Num add = num(12), rem = num(11), q(BN_new());
  for (int bits : {16, 64, 128}) {
    ASSERT_EQ(BN_generate_prime_ex(p.get(), bits, 1, add.get(), rem.get(), nullptr), 1);
    EXPECT_EQ(bn_mod_u16_consttime(p.get(), 12), 11) << bits;
    EXPECT_EQ(is_prime(p.get(), 1, ctx.get()), 1);
    // p is odd, so shifting right by one drops the low bit and gives exactly (p - 1) / 2.
    ASSERT_EQ(BN_rshift1(q.get(), p.get()), 1);
    EXPECT_EQ(is_prime(q.get(), 1, ctx.get()), 1);
    // Only a minimum length is checked when `add` is given; the exact length is demanded in
    // GeneratedPrimesConfirmedByOpenssl, which passes no `add`.
    EXPECT_GE(BN_num_bits(p.get()), static_cast<unsigned>(bits));
  }
  // add without rem: 1 mod add, not safe.
  Num add8 = num(8);
  ASSERT_EQ(BN_generate_prime_ex(p.get(), 96, 0, add8.get(), nullptr, nullptr), 1);
  EXPECT_EQ(bn_mod_u16_consttime(p.get(), 8), 1);
  EXPECT_EQ(is_prime(p.get(), 1, ctx.get()), 1);

  // A callback returning 0 at event 0 stops after the first candidate.
  int calls = 0;
  BN_GENCB cb;
  // The callback keeps a pointer to `calls`, so the counter must outlive `cb` and has to be reset
  // before the second run.
  BN_GENCB_set(&cb, stop_at_first_candidate, &calls);
  EXPECT_EQ(BN_generate_prime_ex(p.get(), 256, 0, nullptr, nullptr, &cb), 0);
  EXPECT_EQ(calls, 1);
  // A stop requested by the callback is reported by the return value alone and leaves the error
  // queue empty.
  EXPECT_EQ(ERR_peek_error(), 0u);
  calls = 0;
  EXPECT_EQ(BN_generate_prime_ex(p.get(), 64, 1, nullptr, nullptr, &cb), 0);
  EXPECT_EQ(calls, 1);
}

// Primes and safe primes of ours confirmed by the openssl command, and exactly `bits` long with
// the top two bits set.
TEST_F(BnPrime, GeneratedPrimesConfirmedByOpenssl) {
  std::vector<std::string> hexes;
  for (const auto& [bits, safe] : std::vector<std::pair<int, int>>{
           {256, 0}, {512, 0}, {1024, 0}, {128, 1}, {256, 1}}) {
    Num p(BN_new());
    ASSERT_EQ(BN_generate_prime_ex(p.get(), bits, safe, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(BN_num_bits(p.get()), static_cast<unsigned>(bits));
    // Bits are numbered from 0, so the length check already proves bit `bits - 1` is set and this
    // one covers the bit below it.
    EXPECT_TRUE(BN_is_bit_set(p.get(), bits - 2));
    hexes.push_back(value_hex(p.get()));
    // For a safe prime the half is sent to openssl too, which makes seven numbers from five rows.
    if (safe) {
      Num q(BN_new());
      ASSERT_EQ(BN_rshift1(q.get(), p.get()), 1);
      hexes.push_back(value_hex(q.get()));
    }
  }
  tessil_test::Argv cmd = {"openssl", "prime", "-hex"};
  cmd.insert(cmd.end(), hexes.begin(), hexes.end());
  const std::string out = test_support::output_of(std::move(cmd));
  std::istringstream lines(out);
  size_t count = 0;
  for (std::string line; std::getline(lines, line); count++) {
    EXPECT_NE(line.find(" is prime"), std::string::npos) << line;
  }
  // Without the count, empty output would pass, because the loop above would check nothing.
  EXPECT_EQ(count, hexes.size());
}

// The callback sees event 1 once per round (n = round - 1), at least 16 times for a prime.
int record_rounds(int event, int n, BN_GENCB* cb) {
  // Returning 1 lets the test continue, so the vector ends up with every event in order.
  static_cast<std::vector<std::pair<int, int>>*>(BN_GENCB_get_arg(cb))->push_back({event, n});
  return 1;
}

TEST_F(BnPrime, AtLeastSixteenRounds) {
  std::vector<std::pair<int, int>> calls;
  BN_GENCB cb;
  BN_GENCB_set(&cb, record_rounds, &calls);
  Num p = dec_num("170141183460469231731687303715884105727");  // 2^127 - 1
  int flag;
  // One round is requested, yet at least 16 must run. With the call after trial division that
  // makes 17 or more: (1, -1), then (1, 0) up to at least (1, 15).
  ASSERT_EQ(BN_primality_test(&flag, p.get(), 1, nullptr, 1, &cb), 1);
  EXPECT_EQ(flag, 1);
  ASSERT_GE(calls.size(), 17u);
  EXPECT_EQ(calls[0], (std::pair<int, int>{1, -1}));  // after trial division
  for (size_t i = 1; i < calls.size(); i++) {
    EXPECT_EQ(calls[i], (std::pair<int, int>{1, static_cast<int>(i - 1)}));
  }
}

// One Miller-Rabin round over a secret candidate and witness: the squarings reach no branch or
// address through them; only the declassified exit tests are public.
TEST_F(ConstantTimeBnPrime, MillerRabinRoundOfASecretCandidate) {
  Ctx ctx(BN_CTX_new());
  // 2^521 - 1 (a prime of 9 words) and 2^521 - 3 (composite).
  for (const bool prime : {true, false}) {
    Num w(BN_new());
    ASSERT_EQ(BN_set_bit(w.get(), 521), 1);
    ASSERT_EQ(BN_sub_word(w.get(), prime ? 1 : 3), 1);
    // The Montgomery context is built before anything is marked secret, so its setup is outside
    // what this test covers.
    Mont mont(BN_MONT_CTX_new_consttime(w.get(), ctx.get()));
    ASSERT_NE(mont, nullptr);
    // Nine words are listed, zeros included, as many as the 521-bit modulus takes up.
    Num b = make({0x1234567, 0x89abcdef, 0, 0, 0, 0, 0, 0, 0});
    tessil_test::secret_words(&mont->N);
    tessil_test::secret_words(&mont->RR);
    tessil_test::secret_words(b.get());
    // The round's temporaries come from this context frame, so `mr` must not be used after
    // BN_CTX_end; `possibly_prime` is a plain int and stays valid.
    BN_CTX_start(ctx.get());
    BN_MILLER_RABIN mr;
    int possibly_prime = -1;
    const int ok = bn_miller_rabin_init(&mr, mont.get(), ctx.get()) &&
                   bn_miller_rabin_iteration(&mr, &possibly_prime, b.get(), mont.get(), ctx.get());
    BN_CTX_end(ctx.get());
    tessil_test::declassify_words(&mont->N);
    tessil_test::declassify_words(&mont->RR);
    // The verdict was computed from secret words, so its mark has to be lifted before the
    // comparison below branches on it.
    tessil_test::declassify(&possibly_prime, sizeof possibly_prime);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(possibly_prime, prime ? 1 : 0);
  }
}

}  // namespace
