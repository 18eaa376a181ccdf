// Modular exponentiation (variable time, constant time on every kernel path, the paired form,
// the double exponentiation and the fixed-size forms) against python3's pow.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/alloc_fail.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/secret.hpp"

TESSIL_BEGIN_NAMESPACE
// What the number code declassifies on purpose is readable again in the memcheck run.
void bn_declassify_for_testing(const void* p, size_t len) { tessil_test::declassify(p, len); }
TESSIL_END_NAMESPACE

namespace {

using namespace tessil;
using tessil_test::BigIntOracle;
using tessil_test::bn_hex;
using tessil_test::Ctx;
using tessil_test::make;
using tessil_test::Num;
using tessil_test::value_hex;

using BnExp = tessil_test::CleanErrorQueue;
using DispatchBnExp = tessil_test::CleanErrorQueue;
using ConstantTimeBnExp = tessil_test::CleanErrorQueue;

using Words = std::vector<BN_ULONG>;

using tessil_test::Mont;

using tessil_test::random_words;

// An odd modulus of n words; with top_bit its bit length is exactly 64 n.
Words odd_modulus(std::mt19937_64& rng, size_t n, bool top_bit) {
  Words m = random_words(rng, n);
  m[0] |= 1;
  if (top_bit) {
    m[n - 1] |= BN_ULONG{1} << 63;
  } else {
    m[n - 1] = (m[n - 1] >> (1 + rng() % 60)) | 1;
  }
  return m;
}

// A value below m of m's width.
using tessil_test::below;

using tessil_test::hex_num;

Mont mont_for(const BIGNUM* m) {
  Mont mont(BN_MONT_CTX_new_for_modulus(m, nullptr));
  EXPECT_NE(mont, nullptr);
  return mont;
}

// One exponentiation case: the operands' words as the functions see them.
struct ExpCase {
  Words m, a, p;
};

// Random cases for widths 1-70 (odd moduli with and without the top bit), exponents of the
// modulus's width, shorter, and padded with zero words.
std::vector<ExpCase> exp_cases(std::mt19937_64& rng, const std::vector<size_t>& widths) {
  std::vector<ExpCase> cases;
  for (size_t n : widths) {
    for (int kind = 0; kind < 2; kind++) {
      ExpCase c;
      c.m = odd_modulus(rng, n, kind == 0);
      c.a = below(rng, c.m);
      const size_t pw = kind == 0 ? n : 1 + rng() % (n + 1);
      c.p = random_words(rng, pw);
      if (kind == 1 && rng() % 2) {
        c.p.push_back(0);  // a leading zero word
      }
      cases.push_back(c);
    }
  }
  return cases;
}

std::vector<size_t> widths_1_to_70() {
  std::vector<size_t> w;
  for (size_t n = 1; n <= 70; n++) w.push_back(n);
  return w;
}

// Runs every BIGNUM form over the cases and compares with python3.
void check_against_python(const std::vector<ExpCase>& cases, bool variable_time) {
  BigIntOracle oracle;
  for (const auto& c : cases) {
    oracle.ask("powmod", {tessil_test::words_hex(c.a.data(), c.a.size()),
                          tessil_test::words_hex(c.p.data(), c.p.size()),
                          tessil_test::words_hex(c.m.data(), c.m.size())});
  }
  const auto answers = oracle.answers();
  Ctx ctx(BN_CTX_new());
  for (size_t i = 0; i < cases.size(); i++) {
    const auto& c = cases[i];
    SCOPED_TRACE("modulus of " + std::to_string(c.m.size()) + " words, exponent of " +
                 std::to_string(c.p.size()));
    Num m = make(c.m), a = make(c.a), p = make(c.p), r(BN_new());
    Mont mont = mont_for(m.get());
    ASSERT_EQ(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont.get()), 1);
    EXPECT_EQ(value_hex(r.get()), answers[i]);
    ASSERT_EQ(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr), 1);
    EXPECT_EQ(value_hex(r.get()), answers[i]);
    if (variable_time) {
      ASSERT_EQ(BN_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont.get()), 1);
      EXPECT_EQ(value_hex(r.get()), answers[i]);
      ASSERT_EQ(BN_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr), 1);
      EXPECT_EQ(value_hex(r.get()), answers[i]);
    }
  }
}

TEST_F(BnExp, EveryWidthAgainstPython) {
  std::mt19937_64 rng(tessil_test::test_seed());
  check_against_python(exp_cases(rng, widths_1_to_70()), /*variable_time=*/true);
}

// Every kernel path of the constant-time form (generic n = 1, gather n = 3, 5, power5 n = 8, 16,
// 24, 32) under each capability mask.
TEST_F(DispatchBnExp, KernelPathsAgainstPython) {
  std::mt19937_64 rng(tessil_test::test_seed());
  check_against_python(exp_cases(rng, {1, 2, 3, 5, 8, 16, 24, 32}), /*variable_time=*/false);
}

TEST_F(BnExp, EdgeRows) {
  Ctx ctx(BN_CTX_new());
  Num r(BN_new());
  using Fn = int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*,
                     const BN_MONT_CTX*);
  for (Fn fn : {Fn{&BN_mod_exp_mont}, Fn{&BN_mod_exp_mont_consttime}}) {
    const bool ct = fn == &BN_mod_exp_mont_consttime;
    SCOPED_TRACE(ct ? "consttime" : "variable time");
    Num m = make({0xfffffffffffffff1, 0x1234}), one = make({1}), zero_width = make({});
    Num zero_word = make({0}), two = make({2});
    // Exponent 0, stored in no word and in one zero word: 1, and 0 modulo 1.
    for (const Num* p : {&zero_width, &zero_word}) {
      ASSERT_EQ(fn(r.get(), two.get(), p->get(), m.get(), ctx.get(), nullptr), 1);
      EXPECT_EQ(value_hex(r.get()), "1");
      ASSERT_EQ(fn(r.get(), zero_width.get(), p->get(), one.get(), ctx.get(), nullptr), 1);
      EXPECT_EQ(value_hex(r.get()), "0");
    }
    // Modulo 1 everything is 0; 0^p = 0; (m - 1)^2 = 1.
    ASSERT_EQ(fn(r.get(), zero_width.get(), two.get(), one.get(), ctx.get(), nullptr), 1);
    EXPECT_EQ(value_hex(r.get()), "0");
    ASSERT_EQ(fn(r.get(), zero_word.get(), two.get(), m.get(), ctx.get(), nullptr), 1);
    EXPECT_EQ(value_hex(r.get()), "0");
    Num m_minus_1 = make({0xfffffffffffffff0, 0x1234});
    ASSERT_EQ(fn(r.get(), m_minus_1.get(), two.get(), m.get(), ctx.get(), nullptr), 1);
    EXPECT_EQ(value_hex(r.get()), "1");
    // The argument checks, in order.
    Num even = make({0x10, 0x1234}), neg_m = make({0xfffffffffffffff1, 0x1234}, true);
    Num neg_a = make({3}, true);
    EXPECT_EQ(fn(r.get(), two.get(), two.get(), even.get(), ctx.get(), nullptr), 0);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS});
    EXPECT_EQ(fn(r.get(), two.get(), two.get(), neg_m.get(), ctx.get(), nullptr), 0);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_NEGATIVE_NUMBER});
    EXPECT_EQ(fn(r.get(), m.get(), two.get(), m.get(), ctx.get(), nullptr), 0);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_INPUT_NOT_REDUCED});
    EXPECT_EQ(fn(r.get(), neg_a.get(), two.get(), m.get(), ctx.get(), nullptr), 0);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_INPUT_NOT_REDUCED});
    // An exponent's sign is ignored.
    Num neg_two = make({2}, true), three = make({3});
    ASSERT_EQ(fn(r.get(), three.get(), neg_two.get(), m.get(), ctx.get(), nullptr), 1);
    EXPECT_EQ(value_hex(r.get()), "9");
  }
  // The result may be the base or the exponent of the variable-time form.
  Num m = make({1000003}), a = make({7}), p = make({10});
  ASSERT_EQ(BN_mod_exp_mont(a.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr), 1);
  EXPECT_EQ(value_hex(a.get()), "73d23");  // 7^10 mod 1000003
  a = make({7});
  ASSERT_EQ(BN_mod_exp_mont(p.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr), 1);
  EXPECT_EQ(value_hex(p.get()), "73d23");
}

// The sliding window's width by exponent length, seen in the number of Montgomery products: with
// p = 2^(b - 1) the ladder takes one conversion, the table (2^(w - 1) products for w > 1) and b - 1
// squarings.
TEST_F(BnExp, WindowSwitchesAtTheTabledLengths) {
  Ctx ctx(BN_CTX_new());
  Num m = make({0xfffffffffffffff1, 0x7234}), a = make({5, 1}), r(BN_new());
  Mont mont = mont_for(m.get());
  struct Row {
    int bits, window;
  };
  for (const Row& row : {Row{1, 1}, Row{23, 1}, Row{24, 3}, Row{79, 3}, Row{80, 4}, Row{239, 4},
                         Row{240, 5}, Row{671, 5}, Row{672, 6}}) {
    SCOPED_TRACE("exponent of " + std::to_string(row.bits) + " bits");
    Num p(BN_new());
    ASSERT_EQ(BN_set_bit(p.get(), row.bits - 1), 1);
    const int table = row.window > 1 ? 1 << (row.window - 1) : 0;
    tessil_test::PathLog log;
    ASSERT_EQ(BN_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont.get()), 1);
    EXPECT_EQ(static_cast<int>(log.take().size()), 1 + table + row.bits - 1);

    // The fixed-size form caps the window at 5 (16 entries) and converts nothing.
    BN_ULONG am[2], out[2];
    bn_to_montgomery_small(am, a->d, 2, mont.get());
    log.take();
    Words pw(static_cast<size_t>((row.bits + 63) / 64));
    pw[static_cast<size_t>(row.bits - 1) / 64] = BN_ULONG{1} << ((row.bits - 1) % 64);
    bn_mod_exp_mont_small(out, am, 2, pw.data(), pw.size(), mont.get());
    const int small_table = row.window > 1 ? 1 << ((row.window > 5 ? 5 : row.window) - 1) : 0;
    EXPECT_EQ(static_cast<int>(log.take().size()), small_table + row.bits - 1);
  }
}

// Exponents whose first power5 window comes from the last byte alone ((64 width - 1) mod 5 of
// 2, 1, 0 for widths 2, 3, 4), with the exponent's words exactly allocated (the asan run catches a
// load past them); a padded exponent gives the same result.
TEST_F(DispatchBnExp, ShortExponentsOfAPower5Modulus) {
  std::mt19937_64 rng(tessil_test::test_seed());
  std::vector<ExpCase> cases;
  for (size_t n : {8, 16}) {
    for (size_t pw : {1, 2, 3, 4}) {
      ExpCase c;
      c.m = odd_modulus(rng, n, true);
      c.a = below(rng, c.m);
      c.p = random_words(rng, pw);
      c.p.back() |= BN_ULONG{1} << 63;
      cases.push_back(c);
      c.p.push_back(0);
      c.p.push_back(0);
      cases.push_back(c);
    }
  }
  check_against_python(cases, /*variable_time=*/true);
}

// 19 words (152 bytes x 35 = 5320) fit the stack buffer: no allocation once the pool is warm.
// 20 words take one zeroed block.
TEST_F(BnExp, PowerBufferOnTheStackUpToNineteenWords) {
  std::mt19937_64 rng(tessil_test::test_seed());
  Ctx ctx(BN_CTX_new());
  for (size_t n : {19, 20}) {
    Num m = make(odd_modulus(rng, n, true)), r(BN_new());
    Num a = make(below(rng, Words(m->d, m->d + n))), p = make(random_words(rng, n));
    Mont mont = mont_for(m.get());
    const auto run = [&] {
      ASSERT_EQ(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont.get()), 1);
    };
    run();  // warms the pool and r
    EXPECT_EQ(tessil_test::count_allocations(run), n == 19 ? 0 : 1) << n << " words";
  }
}

TEST_F(BnExp, AllocationFailuresReleaseEverything) {
  std::mt19937_64 rng(tessil_test::test_seed());
  Num m = make(odd_modulus(rng, 24, true));
  Num a = make(below(rng, Words(m->d, m->d + 24))), p = make(random_words(rng, 24));
  for (long n = 1;; n++) {
    Ctx ctx(BN_CTX_new());
    Num r(BN_new());
    tessil_test::FailNthAllocation fail(n);
    const int ok = BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr);
    if (!fail.fired()) {
      EXPECT_EQ(ok, 1);
      break;
    }
    EXPECT_EQ(ok, 0) << "allocation " << n;
    ERR_clear_error();
  }
}

// The paired form: equal to two separate exponentiations (also with missing contexts, with an
// empty queue), and its checks.
TEST_F(DispatchBnExp, PairedFormEqualsTwoExponentiations) {
  std::mt19937_64 rng(tessil_test::test_seed());
  Ctx ctx(BN_CTX_new());
  struct Row {
    size_t words;
    bool m2_short;  // m2 one bit short of the size: the pair falls back to two calls
  };
  for (const Row& row : {Row{16, false}, Row{24, false}, Row{32, false}, Row{32, true},
                         Row{8, false}}) {
    SCOPED_TRACE(std::to_string(row.words) + " words" + (row.m2_short ? ", m2 of 2047 bits" : ""));
    Words w1 = odd_modulus(rng, row.words, true), w2 = odd_modulus(rng, row.words, true);
    if (row.m2_short) w2.back() &= ~(BN_ULONG{1} << 63);
    Num m1 = make(w1), m2 = make(w2);
    Num a1 = make(below(rng, w1)), a2 = make(below(rng, w2));
    Num p1 = make(random_words(rng, row.words)), p2 = make(random_words(rng, row.words));
    Mont mont1 = mont_for(m1.get()), mont2 = mont_for(m2.get());
    Num e1(BN_new()), e2(BN_new());
    ASSERT_EQ(BN_mod_exp_mont_consttime(e1.get(), a1.get(), p1.get(), m1.get(), ctx.get(), mont1.get()), 1);
    ASSERT_EQ(BN_mod_exp_mont_consttime(e2.get(), a2.get(), p2.get(), m2.get(), ctx.get(), mont2.get()), 1);
    for (int contexts = 0; contexts < 4; contexts++) {
      Num r1(BN_new()), r2(BN_new());
      ASSERT_EQ(BN_mod_exp_mont_consttime_x2(r1.get(), a1.get(), p1.get(), m1.get(),
                                             contexts & 1 ? mont1.get() : nullptr, r2.get(),
                                             a2.get(), p2.get(), m2.get(),
                                             contexts & 2 ? mont2.get() : nullptr, ctx.get()),
                1)
          << "contexts " << contexts;
      EXPECT_EQ(BN_cmp(r1.get(), e1.get()), 0);
      EXPECT_EQ(BN_cmp(r2.get(), e2.get()), 0);
      EXPECT_EQ(ERR_peek_error(), 0u);
      // Swapping the halves swaps the results.
      ASSERT_EQ(BN_mod_exp_mont_consttime_x2(r1.get(), a2.get(), p2.get(), m2.get(), nullptr,
                                             r2.get(), a1.get(), p1.get(), m1.get(), nullptr,
                                             ctx.get()),
                1);
      EXPECT_EQ(BN_cmp(r1.get(), e2.get()), 0);
      EXPECT_EQ(BN_cmp(r2.get(), e1.get()), 0);
    }
    // The checks hold on every path: an even modulus, a negative one, an unreduced base.
    Num r1(BN_new()), r2(BN_new());
    Num even = make(w2);
    even->d[0] &= ~BN_ULONG{1};
    EXPECT_EQ(BN_mod_exp_mont_consttime_x2(r1.get(), a1.get(), p1.get(), m1.get(), mont1.get(),
                                           r2.get(), a2.get(), p2.get(), even.get(), nullptr,
                                           ctx.get()),
              0);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS});
    Num neg = make(w2, true);
    EXPECT_EQ(BN_mod_exp_mont_consttime_x2(r1.get(), a1.get(), p1.get(), m1.get(), mont1.get(),
                                           r2.get(), a2.get(), p2.get(), neg.get(), nullptr,
                                           ctx.get()),
              0);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_NEGATIVE_NUMBER});
    EXPECT_EQ(BN_mod_exp_mont_consttime_x2(r1.get(), m1.get(), p1.get(), m1.get(), mont1.get(),
                                           r2.get(), a2.get(), p2.get(), m2.get(), mont2.get(),
                                           ctx.get()),
              0);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_INPUT_NOT_REDUCED});
  }
}

TEST_F(BnExp, DoubleExponentiationAgainstPython) {
  std::mt19937_64 rng(tessil_test::test_seed());
  BigIntOracle oracle;
  struct Case {
    Words m, a1, p1, a2, p2;
  };
  std::vector<Case> cases;
  for (size_t n : {1, 2, 4, 5, 16, 33}) {
    Case c;
    c.m = odd_modulus(rng, n, rng() % 2);
    c.a1 = below(rng, c.m);
    c.a2 = below(rng, c.m);
    c.p1 = random_words(rng, 1 + rng() % n);
    c.p2 = random_words(rng, 1 + rng() % n);
    cases.push_back(c);
    using tessil_test::words_hex;
    oracle.ask("pow2mod", {words_hex(c.a1.data(), n), words_hex(c.p1.data(), c.p1.size()),
                           words_hex(c.a2.data(), n), words_hex(c.p2.data(), c.p2.size()),
                           words_hex(c.m.data(), n)});
  }
  const auto answers = oracle.answers();
  Ctx ctx(BN_CTX_new());
  for (size_t i = 0; i < cases.size(); i++) {
    const auto& c = cases[i];
    Num m = make(c.m), a1 = make(c.a1), p1 = make(c.p1), a2 = make(c.a2), p2 = make(c.p2);
    Num r(BN_new());
    Mont mont = mont_for(m.get());
    for (const BN_MONT_CTX* given : {static_cast<const BN_MONT_CTX*>(mont.get()),
                                     static_cast<const BN_MONT_CTX*>(nullptr)}) {
      ASSERT_EQ(BN_mod_exp2_mont(r.get(), a1.get(), p1.get(), a2.get(), p2.get(), m.get(),
                                 ctx.get(), given),
                1);
      EXPECT_EQ(value_hex(r.get()), answers[i]);
    }
  }
  Num even = make({10}), three = make({3}), two = make({2});
  Num r(BN_new());
  EXPECT_EQ(BN_mod_exp2_mont(r.get(), three.get(), two.get(), three.get(), two.get(), even.get(),
                             ctx.get(), nullptr),
            0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_CALLED_WITH_EVEN_MODULUS});
}

// The fixed-size forms for 1-9 words; the inverse modulo primes of those sizes.
TEST_F(BnExp, SmallFormsAgainstPython) {
  std::mt19937_64 rng(tessil_test::test_seed());
  // Primes of 1 to 9 words: 2^61 - 1, 2^127 - 1, P-192's, P-224's, P-256's, 2^255 - 19 ... and
  // the P-384 and P-521 field primes.
  const std::vector<std::string> primes = {
      "1fffffffffffffff",
      "7fffffffffffffffffffffffffffffff",
      "fffffffffffffffffffffffffffffffeffffffffffffffff",
      "ffffffffffffffffffffffffffffffff000000000000000000000001",
      "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
      "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed",
      "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff",
      "1" + std::string(130, 'f')};
  BigIntOracle oracle;
  struct Case {
    Num m;
    Words a, p;
  };
  std::vector<Case> cases;
  for (const auto& hex : primes) {
    Num m = hex_num(hex);
    const size_t n = static_cast<size_t>(m->width);
    Words mw(m->d, m->d + n);
    Words a = below(rng, mw), p = random_words(rng, 1 + rng() % n);
    if (cases.size() % 3 == 0) p.push_back(0);  // a zero top word is skipped
    using tessil_test::words_hex;
    oracle.ask("powmod", {words_hex(a.data(), n), words_hex(p.data(), p.size()), hex});
    oracle.ask("inv", {words_hex(a.data(), n), hex});
    cases.push_back({std::move(m), a, p});
  }
  const auto answers = oracle.answers();
  for (size_t i = 0; i < cases.size(); i++) {
    const auto& c = cases[i];
    const size_t n = static_cast<size_t>(c.m->width);
    SCOPED_TRACE(std::to_string(n) + " words");
    Mont mont = mont_for(c.m.get());
    BN_ULONG am[9], out[9], plain[9];
    bn_to_montgomery_small(am, c.a.data(), n, mont.get());
    bn_mod_exp_mont_small(out, am, n, c.p.data(), c.p.size(), mont.get());
    bn_from_montgomery_small(plain, n, out, n, mont.get());
    EXPECT_EQ(tessil_test::words_hex(plain, n), answers[2 * i]);
    // In place.
    bn_mod_exp_mont_small(am, am, n, c.p.data(), c.p.size(), mont.get());
    EXPECT_EQ(Words(am, am + n), Words(out, out + n));

    bn_to_montgomery_small(am, c.a.data(), n, mont.get());
    bn_mod_inverse0_prime_mont_small(out, am, n, mont.get());
    bn_from_montgomery_small(plain, n, out, n, mont.get());
    EXPECT_EQ(tessil_test::words_hex(plain, n), answers[2 * i + 1]);

    // A zero exponent gives one (R mod N); the inverse of zero is zero.
    bn_mod_exp_mont_small(out, am, n, c.p.data(), 0, mont.get());
    bn_from_montgomery_small(plain, n, out, n, mont.get());
    EXPECT_EQ(tessil_test::words_hex(plain, n), "1");
    const Words zeros(n, 0);
    bn_mod_inverse0_prime_mont_small(out, zeros.data(), n, mont.get());
    EXPECT_EQ(Words(out, out + n), zeros);
  }
}

TEST(BnExpDeathTest, SmallFormPreconditions) {
  Num m = make({0xfffffffffffffff1, 1});
  Mont mont = mont_for(m.get());
  BN_ULONG a[10] = {1}, r[10], p[1] = {3};
  EXPECT_DEATH(bn_mod_exp_mont_small(r, a, 1, p, 1, mont.get()), "");
  EXPECT_DEATH(bn_mod_exp_mont_small(r, a, 2, p, size_t{1} << 58, mont.get()), "");
  EXPECT_DEATH(bn_mod_inverse0_prime_mont_small(r, a, 3, mont.get()), "");
}

// Base and exponent undefined (also through the paired form): memcheck sees nothing but the
// declassified check a < m.
TEST_F(ConstantTimeBnExp, SecretBaseAndExponent) {
  std::mt19937_64 rng(0xc0ffee);
  Ctx ctx(BN_CTX_new());
  for (size_t n : {1, 3, 8, 16}) {
    Num m = make(odd_modulus(rng, n, true));
    Num a = make(below(rng, Words(m->d, m->d + n))), p = make(random_words(rng, n));
    Num r(BN_new()), expected(BN_new());
    Mont mont = mont_for(m.get());
    ASSERT_EQ(BN_mod_exp_mont_consttime(expected.get(), a.get(), p.get(), m.get(), ctx.get(), mont.get()), 1);
    tessil_test::secret_words(a.get());
    tessil_test::secret_words(p.get());
    const int ok = BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont.get());
    tessil_test::declassify_words(r.get());
    tessil_test::declassify_words(a.get());
    tessil_test::declassify_words(p.get());
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(BN_cmp(r.get(), expected.get()), 0) << n << " words";

    // The paired form (two calls under valgrind, which has no AVX-512).
    Num r2(BN_new());
    tessil_test::secret_words(a.get());
    tessil_test::secret_words(p.get());
    const int ok2 = BN_mod_exp_mont_consttime_x2(r.get(), a.get(), p.get(), m.get(), mont.get(),
                                                 r2.get(), a.get(), p.get(), m.get(), nullptr,
                                                 ctx.get());
    tessil_test::declassify_words(r.get());
    tessil_test::declassify_words(r2.get());
    tessil_test::declassify_words(a.get());
    tessil_test::declassify_words(p.get());
    EXPECT_EQ(ok2, 1);
    EXPECT_EQ(BN_cmp(r.get(), expected.get()), 0);
    EXPECT_EQ(BN_cmp(r2.get(), expected.get()), 0);
  }
}

}  // namespace
