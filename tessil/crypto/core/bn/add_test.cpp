// Signed and unsigned addition and subtraction of numbers and of single words.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/fixtures.hpp"

namespace {

using namespace tessil;
using tessil_test::bn_hex;
using tessil_test::ErrorsAre;
using tessil_test::make;
using tessil_test::Num;
using tessil_test::value_hex;
using tessil_test::words_of;

using BnAdd = tessil_test::CleanErrorQueue;


// A small signed value as a number.
Num num(long long v) {
  // Zero is passed as an empty word list, not as one zero word. The magnitude and the sign travel
  // apart: -5 gives the word 5 and a true flag.
  return make(v == 0 ? std::vector<BN_ULONG>{} : std::vector<BN_ULONG>{static_cast<BN_ULONG>(v < 0 ? -v : v)},
              v < 0);
}

// Each row gives both results in signed hex, so 5 - -5 is "a". The rows cover every pairing of
// signs, a smaller and a larger second operand, zero on either side and operands that cancel.
TEST_F(BnAdd, SignRows) {
  const struct {
    long long a, b;
    std::string sum, difference;
  } rows[] = {
      {5, -5, "0", "a"},     {-5, 5, "0", "-a"},   {-3, -5, "-8", "2"}, {3, 5, "8", "-2"},
      {5, 3, "8", "2"},      {-5, -3, "-8", "-2"}, {0, 0, "0", "0"},    {0, -4, "-4", "4"},
      {-4, 0, "-4", "-4"},   {7, -9, "-2", "10"},  {-9, 7, "-2", "-10"}, {-5, -5, "-a", "0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.a << " and " << row.b);
    // One r takes the sum and then the difference, so BN_sub starts from a number that already has
    // a width and a sign and must replace both.
    const Num a = num(row.a), b = num(row.b), r(BN_new());
    ASSERT_EQ(BN_add(r.get(), a.get(), b.get()), 1);
    EXPECT_EQ(value_hex(r.get()), row.sum);
    // The sign field is compared with a bool, so it has to be exactly 0 or 1. For a "0" row it has
    // to be 0 even when an operand was negative.
    EXPECT_EQ(r->neg, row.sum[0] == '-');
    ASSERT_EQ(BN_sub(r.get(), a.get(), b.get()), 1);
    EXPECT_EQ(value_hex(r.get()), row.difference);
    EXPECT_EQ(r->neg, row.difference[0] == '-');
  }
}

TEST_F(BnAdd, UnsignedRows) {
  // 1 - 2 fails; so does a wider subtrahend whose excess words are not zero.
  const Num one = make({1}), two = make({2}), r(BN_new());
  // With equal widths the failure shows only as the final borrow: 1 - 2 leaves a borrow of 1 after
  // the single word.
  EXPECT_EQ(bn_usub_consttime(r.get(), one.get(), two.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_ARG2_LT_ARG3});
  EXPECT_EQ(BN_usub(r.get(), one.get(), two.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_ARG2_LT_ARG3});
  // Words run from the lowest up, so {0, 1} is 2^64. Its upper word does not fit in the one word
  // of a, and the call fails before it subtracts anything.
  const Num wide_b = make({0, 1});
  EXPECT_EQ(bn_usub_consttime(r.get(), one.get(), wide_b.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_ARG2_LT_ARG3});
  // A 2-word 1 minus a 1-word 1 keeps two words; a wider zero-topped subtrahend is fine.
  const Num one2 = make({1, 0});
  // The constant-time form gives r the width of a and leaves zero top words in place, so the width
  // does not reveal how small the difference is.
  ASSERT_EQ(bn_usub_consttime(r.get(), one2.get(), one.get()), 1);
  EXPECT_EQ(words_of(r.get()), (std::vector<BN_ULONG>{0, 0}));
  EXPECT_EQ(r->neg, 0);
  // Here b is the wider operand, but its extra word is zero. It is cut to one word, and the result
  // has one word as a does.
  ASSERT_EQ(bn_usub_consttime(r.get(), one.get(), one2.get()), 1);
  EXPECT_EQ(words_of(r.get()), (std::vector<BN_ULONG>{0}));
  // The same difference through BN_usub is trimmed, and zero ends with no words at all.
  ASSERT_EQ(BN_usub(r.get(), one2.get(), one.get()), 1);
  EXPECT_EQ(r->width, 0);
  // The borrow runs through a's upper words.
  const Num big = make({0, 0, 1});
  // 2^128 - 1: words 0 and 1 both become all ones and pass a borrow on, word 2 becomes 0, and the
  // trim leaves two words.
  ASSERT_EQ(BN_usub(r.get(), big.get(), one.get()), 1);
  EXPECT_EQ(words_of(r.get()), (std::vector<BN_ULONG>{BN_MASK2, BN_MASK2}));
  EXPECT_TRUE(ErrorsAre({}));

  // |a| + |b| is one word wider than the wider operand and ignores the signs; the sign field
  // of r is the caller's.
  const Num ones = make({BN_MASK2, BN_MASK2}, true), m1 = make({1}, true);
  const Num s(BN_new());
  // Set by hand so that the checks below can tell a sign that is left alone from one that is
  // cleared.
  s->neg = 1;
  ASSERT_EQ(bn_uadd_consttime(s.get(), ones.get(), m1.get()), 1);
  EXPECT_EQ(words_of(s.get()), (std::vector<BN_ULONG>{0, 0, 1}));
  EXPECT_EQ(s->neg, 1);
  // The result has the extra word even when nothing carries into it: 1 + 1 is {2, 0}.
  ASSERT_EQ(bn_uadd_consttime(s.get(), one.get(), one.get()), 1);
  EXPECT_EQ(words_of(s.get()), (std::vector<BN_ULONG>{2, 0}));
  // The narrower operand comes first here, which takes the path that swaps the two. The sign is
  // still 1 from above, so the 0 expected below must come from BN_uadd.
  ASSERT_EQ(BN_uadd(s.get(), m1.get(), ones.get()), 1);
  EXPECT_EQ(value_hex(s.get()), "100000000000000000000000000000000");
  EXPECT_EQ(s->neg, 0);
  // In place: r = a, r = b.
  const Num x = make({BN_MASK2}), y = make({1, 0, 0});
  // x has to grow from one word to four while it is also an operand, so its words must be read
  // from the new buffer after the growth. The carry out of word 0 lands in word 1.
  ASSERT_EQ(bn_uadd_consttime(x.get(), x.get(), y.get()), 1);
  EXPECT_EQ(words_of(x.get()), (std::vector<BN_ULONG>{0, 1, 0, 0}));
  const Num x2 = make({BN_MASK2});
  // Now r is the wider operand, the one whose upper words are still being read while the result is
  // written over them.
  ASSERT_EQ(bn_uadd_consttime(y.get(), x2.get(), y.get()), 1);
  EXPECT_EQ(words_of(y.get()), (std::vector<BN_ULONG>{0, 1, 0, 0}));
}

// Widths are checked next to the values, since the single-word functions adjust the width
// themselves and do not trim in general.
TEST_F(BnAdd, WordRows) {
  const struct {
    std::vector<BN_ULONG> a;
    bool neg;
    BN_ULONG w;
    std::string sum;
    int sum_width;
    std::string difference;
    // A borrow drops at most the one top word that it empties: {0, 1} - 1 ends with width 1.
    // {BN_MASK2, 0} - 1 stops in word 0 and keeps its zero top word, so the width stays 2.
    int difference_width;
  } rows[] = {
      {{}, false, 7, "7", 1, "-7", 1},
      {{1}, true, 1, "0", 0, "-2", 1},
      {{BN_MASK2}, false, 1, "10000000000000000", 2, "fffffffffffffffe", 1},
      {{0, 1}, false, 1, "10000000000000001", 2, "ffffffffffffffff", 1},
      {{3}, false, 5, "8", 1, "-2", 1},
      {{3}, true, 5, "2", 1, "-8", 1},
      {{5}, false, 0, "5", 1, "5", 1},
      {{BN_MASK2, BN_MASK2}, false, 1, "100000000000000000000000000000000", 3,
       "fffffffffffffffffffffffffffffffe", 2},
      {{0, 0, 1}, true, 1, "-ffffffffffffffffffffffffffffffff", 2,
       "-100000000000000000000000000000001", 3},
      // A wider zero-topped value: the carry runs into the zero words.
      {{BN_MASK2, 0}, false, 1, "10000000000000000", 2, "fffffffffffffffe", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << bn_hex(make(row.a, row.neg).get()) << " and " << row.w);
    // Both functions work in place, so each gets its own copy of the row's number.
    const Num a = make(row.a, row.neg), b = make(row.a, row.neg);
    ASSERT_EQ(BN_add_word(a.get(), row.w), 1);
    EXPECT_EQ(value_hex(a.get()), row.sum);
    EXPECT_EQ(a->width, row.sum_width);
    EXPECT_EQ(a->neg, row.sum[0] == '-');
    ASSERT_EQ(BN_sub_word(b.get(), row.w), 1);
    EXPECT_EQ(value_hex(b.get()), row.difference);
    EXPECT_EQ(b->width, row.difference_width);
    EXPECT_EQ(b->neg, row.difference[0] == '-');
  }
}

// Random signs and magnitudes (equal magnitudes, zero and one-word values among them) against
// python3; zero is never negative afterwards, and r may be either operand.
TEST_F(BnAdd, SignedSumsAndDifferencesAgreeWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  auto random_num = [&] {
    // A quarter of the numbers have width 0 or 1, the rest 0 to 11, so very short operands turn up
    // often.
    const size_t width = rng() % 4 == 0 ? rng() % 2 : rng() % 12;
    std::vector<BN_ULONG> w(width);
    for (auto& x : w) {
      const int kind = static_cast<int>(rng() % 6);
      // All-ones and zero words make long carry and borrow runs likely. The random shift varies
      // the bit length of the others, and a top word may be zero.
      x = kind == 0 ? BN_MASK2 : kind == 1 ? 0 : rng() >> (rng() % 64);
    }
    return make(w, rng() % 2 == 0);
  };
  struct Pair {
    Num a, b;
    BN_ULONG w;
  };
  std::vector<Pair> pairs;
  for (int i = 0; i < 600; i++) {
    Num a = random_num();
    Num b = random_num();
    // Every fifth pair can cancel to zero, in BN_add when the signs differ and in BN_sub when they
    // agree.
    if (i % 5 == 0) {
      // The same magnitude, of another width, with either sign.
      std::vector<BN_ULONG> w = words_of(a.get());
      w.resize(w.size() + rng() % 3, 0);
      b = make(w, rng() % 2 == 0);
    }
    // The word is all ones in a third of the cases, and 0 to 3 in a third of the rest, so the
    // early return for zero is reached too.
    const BN_ULONG w = rng() % 3 == 0 ? BN_MASK2 : rng() % 3 == 0 ? rng() % 4 : rng();
    pairs.push_back({std::move(a), std::move(b), w});
  }
  tessil_test::BigIntOracle oracle;
  for (const auto& p : pairs) {
    // Four questions go out for each pair: sum, difference, sum with the word, difference with the
    // word. The loop below takes the answers in this same order through k.
    oracle.ask("add", {bn_hex(p.a.get()), bn_hex(p.b.get())});
    oracle.ask("sub", {bn_hex(p.a.get()), bn_hex(p.b.get())});
    oracle.ask("add", {bn_hex(p.a.get()), tessil_test::hex_of(p.w)});
    oracle.ask("sub", {bn_hex(p.a.get()), tessil_test::hex_of(p.w)});
  }
  const std::vector<std::string> answers = oracle.answers();
  // Stops the test here if the count is off, since k would otherwise index past the end or pair
  // answers with the wrong numbers.
  ASSERT_EQ(answers.size(), 4 * pairs.size());
  size_t k = 0;
  // Shared by all pairs, so each result is written over the width, sign and words of the one
  // before.
  const Num r(BN_new());
  auto check = [](const BIGNUM* got, const std::string& want) {
    EXPECT_EQ(value_hex(got), want);
    EXPECT_EQ(got->neg, want[0] == '-') << "zero is never negative";
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(bn_hex(p.a.get()) + " and " + bn_hex(p.b.get()));
    const std::string& sum = answers[k++];
    const std::string& difference = answers[k++];
    ASSERT_EQ(BN_add(r.get(), p.a.get(), p.b.get()), 1);
    check(r.get(), sum);
    ASSERT_EQ(BN_sub(r.get(), p.a.get(), p.b.get()), 1);
    check(r.get(), difference);
    // The in-place calls overwrite their operand, so they run on copies and leave the pair as it
    // was for the word checks below.
    const Num a = make(words_of(p.a.get()), p.a->neg), b = make(words_of(p.b.get()), p.b->neg);
    ASSERT_EQ(BN_add(a.get(), a.get(), p.b.get()), 1);
    check(a.get(), sum);
    // r is the subtrahend here: b becomes a - b.
    ASSERT_EQ(BN_sub(b.get(), p.a.get(), b.get()), 1);
    check(b.get(), difference);
    const Num c = make(words_of(p.a.get()), p.a->neg), d = make(words_of(p.a.get()), p.a->neg);
    ASSERT_EQ(BN_add_word(c.get(), p.w), 1);
    check(c.get(), answers[k++]);
    ASSERT_EQ(BN_sub_word(d.get(), p.w), 1);
    check(d.get(), answers[k++]);
  }
}

}  // namespace
