// Word kernels, schoolbook, column-wise and Karatsuba products and squares, against python3's
// integers; the method each width takes; the constant-time products under memcheck.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/secret.hpp"

// The test binary's one definition of the path hook (tessil_test::PathLog records).
TESSIL_BEGIN_NAMESPACE
void bn_mul_path_for_testing(bn_mul_path path, int j) {
  // The pointer is null when nothing is recording, so products run by tests that keep no log pass
  // through here with no effect.
  if (tessil_test::path_log != nullptr) {
    tessil_test::path_log->push_back({path, j});
  }
}
TESSIL_END_NAMESPACE

namespace {

using namespace tessil;
using tessil_test::BigIntOracle;
using tessil_test::bn_hex;
using tessil_test::Ctx;
using tessil_test::ErrorsAre;
using tessil_test::make;
using tessil_test::Num;
using tessil_test::PathLog;
using tessil_test::value_hex;
using tessil_test::words_hex;

using BnMul = tessil_test::CleanErrorQueue;


using tessil_test::mixed_words;

// Words run from least to most significant. No carry is passed here, whereas the kernel checks
// hand words_hex the carry as one further word on top.
std::string hex_words(const std::vector<BN_ULONG>& w) { return words_hex(w.data(), w.size()); }

// The test makes two passes over the same rows. The first queues the questions, the second runs
// the kernels and reads the answers by position, so both must visit rows and operations in the
// same order.
TEST_F(BnMul, WordKernelsAgreeWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  struct Row {
    std::vector<BN_ULONG> r, a, b;
    BN_ULONG w;
  };
  std::vector<Row> rows;
  for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17}) {
    for (int k = 0; k < 4; k++) {
      Row row{mixed_words(rng, n), mixed_words(rng, n), mixed_words(rng, n), rng()};
      // With B = 2^64 and n at least 1, r + a * w is (B^n - 1) + (B^n - 1)(B - 1) = B^(n+1) - B.
      // The carry out is therefore B - 1 and the lowest result word is 0.
      if (k == 0) {
        // Every carry at its largest.
        row = {std::vector<BN_ULONG>(n, BN_MASK2), std::vector<BN_ULONG>(n, BN_MASK2),
               std::vector<BN_ULONG>(n, BN_MASK2), BN_MASK2};
      }
      rows.push_back(row);
    }
  }
  BigIntOracle oracle;
  for (const auto& row : rows) {
    // The word count goes along with the subtraction because a negative difference has to be
    // wrapped to n words. The answer is the wrapped difference, a space and the borrow.
    const std::string n = tessil_test::hex_of(row.a.size());
    oracle.ask("muladd", {hex_words(row.r), hex_words(row.a), tessil_test::hex_of(row.w)});
    oracle.ask("mul", {hex_words(row.a), tessil_test::hex_of(row.w)});
    oracle.ask("add", {hex_words(row.a), hex_words(row.b)});
    oracle.ask("wrapsub", {hex_words(row.a), hex_words(row.b), n});
  }
  const std::vector<std::string> answers = oracle.answers();
  // Four questions were queued per row, and k below has to advance by exactly four per row to stay
  // aligned.
  ASSERT_EQ(answers.size(), 4 * rows.size());
  size_t k = 0;
  for (const auto& row : rows) {
    const size_t n = row.a.size();
    SCOPED_TRACE(::testing::Message() << n << " words, a " << hex_words(row.a));
    // A copy is needed because bn_mul_add_words both reads r and accumulates into it, while the
    // row itself stays const.
    std::vector<BN_ULONG> r = row.r;
    BN_ULONG c = bn_mul_add_words(r.data(), row.a.data(), n, row.w);
    EXPECT_EQ(words_hex(r.data(), n, c), answers[k++]);
    // r still holds the previous result here, so this also requires bn_mul_words to overwrite its
    // output and not add to it.
    c = bn_mul_words(r.data(), row.a.data(), n, row.w);
    EXPECT_EQ(words_hex(r.data(), n, c), answers[k++]);
    // In place, once over each operand.
    std::vector<BN_ULONG> a = row.a, b = row.b;
    c = bn_add_words(a.data(), a.data(), row.b.data(), n);
    // k stays put: the sum written over a and the sum written over b are held to the same answer,
    // and the second check moves on.
    EXPECT_EQ(words_hex(a.data(), n, c), answers[k]);
    c = bn_add_words(b.data(), row.a.data(), b.data(), n);
    EXPECT_EQ(words_hex(b.data(), n, c), answers[k++]);
    // The addition above overwrote a, so the operand is reloaded before it is subtracted from.
    a = row.a;
    c = bn_sub_words(a.data(), a.data(), row.b.data(), n);
    EXPECT_EQ(words_hex(a.data(), n) + " " + std::to_string(c), answers[k]);
    b = row.b;
    // The output lies over the subtrahend this time, but the operation is still a - b. Each word
    // of b has to be read before its slot is written.
    c = bn_sub_words(b.data(), row.a.data(), b.data(), n);
    EXPECT_EQ(words_hex(b.data(), n) + " " + std::to_string(c), answers[k++]);
  }
}

// cl is the number of words both operands have, and dl is a's length minus b's. The result takes
// cl + |dl| words, with the shorter operand read as if extended by zeros.
TEST_F(BnMul, PartWordSubtractionAgreesWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  struct Row {
    int cl, dl;
    std::vector<BN_ULONG> a, b;
  };
  std::vector<Row> rows;
  for (int cl = 0; cl <= 5; cl++) {
    for (int dl = -4; dl <= 4; dl++) {
      // Only the longer operand gets the extra words: cl = 2 and dl = -3 give a 2 words and b 5,
      // while dl = 3 gives a 5 and b 2.
      const size_t na = static_cast<size_t>(cl + (dl > 0 ? dl : 0));
      const size_t nb = static_cast<size_t>(cl + (dl < 0 ? -dl : 0));
      rows.push_back({cl, dl, mixed_words(rng, na), mixed_words(rng, nb)});
      // b's extra words all ones / a's extra words zero: the borrow runs to the top.
      rows.push_back({cl, dl, std::vector<BN_ULONG>(na, 0), std::vector<BN_ULONG>(nb, BN_MASK2)});
    }
  }
  BigIntOracle oracle;
  for (const auto& row : rows) {
    // For cl = 1, dl = 2 the fixed row is 0 - (2^64 - 1) over three words. The result is 1
    // followed by two all-ones words, with a borrow of 1.
    oracle.ask("wrapsub", {hex_words(row.a), hex_words(row.b),
                           tessil_test::hex_of(row.cl + (row.dl < 0 ? -row.dl : row.dl))});
  }
  const std::vector<std::string> answers = oracle.answers();
  ASSERT_EQ(answers.size(), rows.size());
  for (size_t i = 0; i < rows.size(); i++) {
    const Row& row = rows[i];
    SCOPED_TRACE(::testing::Message() << "cl " << row.cl << " dl " << row.dl);
    const size_t len = static_cast<size_t>(row.cl + (row.dl < 0 ? -row.dl : row.dl));
    // The extra word at the end holds a marker value, and finding it unchanged afterwards shows
    // that the kernel stopped at len words.
    std::vector<BN_ULONG> r(len + 1, 0x5A5A);
    const BN_ULONG borrow = bn_sub_part_words(r.data(), row.a.data(), row.b.data(), row.cl, row.dl);
    EXPECT_EQ(words_hex(r.data(), len) + " " + std::to_string(borrow), answers[i]);
    EXPECT_EQ(r[len], 0x5A5Au) << "wrote past its words";
  }
}

TEST_F(BnMul, FixedSizeProductsAgreeWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  struct Row {
    std::vector<BN_ULONG> a, b;
  };
  std::vector<Row> rows;
  for (int k = 0; k < 6; k++) {
    for (size_t na = 0; na <= 9; na++) {
      // The last entry pairs a with an operand of its own width. When na is 0, 1, 3 or 8 that
      // width is listed twice, which just adds another row.
      for (size_t nb : {size_t{0}, size_t{1}, size_t{3}, size_t{8}, na}) {
        if (k == 0) {
          rows.push_back({std::vector<BN_ULONG>(na, BN_MASK2), std::vector<BN_ULONG>(nb, BN_MASK2)});
        } else {
          rows.push_back({mixed_words(rng, na), mixed_words(rng, nb)});
        }
      }
    }
  }
  BigIntOracle oracle;
  for (const auto& row : rows) {
    oracle.ask("mul", {hex_words(row.a), hex_words(row.b)});
    oracle.ask("mul", {hex_words(row.a), hex_words(row.a)});
  }
  const std::vector<std::string> answers = oracle.answers();
  // Every row owns two consecutive answers, the product and then the square of a.
  ASSERT_EQ(answers.size(), 2 * rows.size());
  size_t k = 0;
  for (const auto& row : rows) {
    const size_t na = row.a.size(), nb = row.b.size();
    SCOPED_TRACE(::testing::Message() << na << " by " << nb << " words, a " << hex_words(row.a));
    std::vector<BN_ULONG> r(na + nb + 1, 0x5A5A);
    bn_mul_small(r.data(), na + nb, row.a.data(), na, row.b.data(), nb);
    // The increment leaves k on the square's answer. Below, answers[k - 1] is thus the product and
    // answers[k] the square, until the k++ that closes the row.
    EXPECT_EQ(words_hex(r.data(), na + nb), answers[k++]);
    EXPECT_EQ(r[na + nb], 0x5A5Au);
    std::vector<BN_ULONG> sq(2 * na + 1, 0x5A5A);
    bn_sqr_small(sq.data(), 2 * na, row.a.data(), na);
    EXPECT_EQ(words_hex(sq.data(), 2 * na), answers[k]);
    EXPECT_EQ(sq[2 * na], 0x5A5Au);
    if (na == 8 && nb == 8) {
      std::vector<BN_ULONG> c(16);
      bn_mul_comba8(c.data(), row.a.data(), row.b.data());
      EXPECT_EQ(words_hex(c.data(), 16), answers[k - 1]);
      // c still holds the product, so the square must replace all 16 words.
      bn_sqr_comba8(c.data(), row.a.data());
      EXPECT_EQ(words_hex(c.data(), 16), answers[k]);
    }
    // The square depends on a alone, so this runs for whatever width b has in the row.
    if (na == 4) {
      std::vector<BN_ULONG> c(8);
      bn_sqr_comba4(c.data(), row.a.data());
      EXPECT_EQ(words_hex(c.data(), 8), answers[k]);
    }
    k++;
  }
}

// The methods of the Part's thresholds, the exact widths of the constant-time forms against
// the trimmed ones, and the errors.
TEST_F(BnMul, MethodsWidthsAndErrorRows) {
  const Ctx ctx(BN_CTX_new());
  ASSERT_NE(ctx, nullptr);
  // j is 0 in the rows that do not recurse. In the recursive ones it is the largest power of two
  // not above the larger width: 31 by 32 gives 32, and 63 by 62 gives 32 as well.
  struct Row {
    size_t al, bl;
    bn_mul_path path;
    int j;
  };
  const Row mul_rows[] = {
      {8, 8, bn_mul_path::kMulComba8, 0},
      {7, 8, bn_mul_path::kMulNormal, 0},
      {15, 16, bn_mul_path::kMulNormal, 0},
      {16, 16, bn_mul_path::kMulRecursive, 16},
      {17, 16, bn_mul_path::kMulPartRecursive, 16},
      {16, 17, bn_mul_path::kMulPartRecursive, 16},
      {16, 18, bn_mul_path::kMulNormal, 0},
      {31, 32, bn_mul_path::kMulRecursive, 32},
      {32, 31, bn_mul_path::kMulRecursive, 32},
      {32, 33, bn_mul_path::kMulPartRecursive, 32},
      {63, 62, bn_mul_path::kMulPartRecursive, 32},
      {64, 64, bn_mul_path::kMulRecursive, 64},
      {100, 30, bn_mul_path::kMulNormal, 0},
  };
  // The log has to exist before the first product. One entry is expected per call, so take() must
  // leave the log empty, and neither the inner steps of a recursive product nor the direct
  // bn_mul_normal calls below may add entries.
  PathLog log;
  std::mt19937_64 rng(7);
  for (const auto& row : mul_rows) {
    SCOPED_TRACE(::testing::Message() << row.al << " by " << row.bl << " words");
    const Num a = make(mixed_words(rng, row.al)), b = make(mixed_words(rng, row.bl));
    const Num r(BN_new()), s(BN_new());
    ASSERT_EQ(bn_mul_consttime(r.get(), a.get(), b.get(), ctx.get()), 1);
    // The width is the sum of the operand widths even when the top words happen to be zero.
    EXPECT_EQ(r->width, static_cast<int>(row.al + row.bl));
    const auto paths = log.take();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].first, row.path);
    EXPECT_EQ(paths[0].second, row.j);
    // The schoolbook product of the same words is the same value.
    std::vector<BN_ULONG> want(row.al + row.bl);
    bn_mul_normal(want.data(), a->d, row.al, b->d, row.bl);
    EXPECT_EQ(words_hex(r->d, row.al + row.bl), words_hex(want.data(), want.size()));
  }
  // Width 17 separates squares from products: 17 by 16 words is expected to recurse in part, but a
  // 17-word square goes to the plain method, as does a 48-word one.
  const struct {
    size_t n;
    bn_mul_path path;
    int j;
  } sqr_rows[] = {
      {1, bn_mul_path::kSqrNormalStack, 0},   {4, bn_mul_path::kSqrComba4, 0},
      {5, bn_mul_path::kSqrNormalStack, 0},   {8, bn_mul_path::kSqrComba8, 0},
      {15, bn_mul_path::kSqrNormalStack, 0},  {16, bn_mul_path::kSqrRecursive, 16},
      {17, bn_mul_path::kSqrNormal, 0},       {32, bn_mul_path::kSqrRecursive, 32},
      {48, bn_mul_path::kSqrNormal, 0},
  };
  for (const auto& row : sqr_rows) {
    SCOPED_TRACE(::testing::Message() << row.n << " words squared");
    const Num a = make(mixed_words(rng, row.n));
    const Num r(BN_new());
    ASSERT_EQ(bn_sqr_consttime(r.get(), a.get(), ctx.get()), 1);
    EXPECT_EQ(r->width, static_cast<int>(2 * row.n));
    const auto paths = log.take();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].first, row.path);
    EXPECT_EQ(paths[0].second, row.j);
    std::vector<BN_ULONG> want(2 * row.n);
    // The general product of a with itself is the reference, so the squaring code is not checked
    // against itself.
    bn_mul_normal(want.data(), a->d, row.n, a->d, row.n);
    EXPECT_EQ(words_hex(r->d, 2 * row.n), words_hex(want.data(), want.size()));
  }

  // (2^64 - 1)^2 = 2^128 - 2^65 + 1, two words.
  const Num ones = make({BN_MASK2});
  // This one r receives the results of all the calls below, so each must also replace the width
  // and sign left by the call before.
  const Num r(BN_new());
  ASSERT_EQ(BN_mul(r.get(), ones.get(), ones.get(), ctx.get()), 1);
  // Least significant word first: with B = 2^64, (B - 1)^2 = (B - 2)B + 1, hence the words 1 and B
  // - 2.
  EXPECT_EQ(tessil_test::words_of(r.get()), (std::vector<BN_ULONG>{1, BN_MASK2 - 1}));
  ASSERT_EQ(BN_sqr(r.get(), ones.get(), ctx.get()), 1);
  EXPECT_EQ(tessil_test::words_of(r.get()), (std::vector<BN_ULONG>{1, BN_MASK2 - 1}));

  // Widths: a 3-word number with two zero top words by a 2-word one.
  const Num a3 = make({5, 0, 0}), b2 = make({7, 0});
  // 5 * 7 = 35 fits one word, yet the constant-time form reports 3 + 2 = 5 words. BN_mul trims the
  // same product to one, and 35 prints as hex 23.
  ASSERT_EQ(bn_mul_consttime(r.get(), a3.get(), b2.get(), ctx.get()), 1);
  EXPECT_EQ(r->width, 5);
  ASSERT_EQ(BN_mul(r.get(), a3.get(), b2.get(), ctx.get()), 1);
  EXPECT_EQ(r->width, 1);
  EXPECT_EQ(value_hex(r.get()), "23");
  const Num b2big = make({BN_MASK2, 0});
  // 5 * (2^64 - 1) = 4 * 2^64 + (2^64 - 5), so the high word is 4 and the low word ends in fb.
  ASSERT_EQ(BN_mul(r.get(), a3.get(), b2big.get(), ctx.get()), 1);
  EXPECT_EQ(r->width, 2);
  EXPECT_EQ(value_hex(r.get()), "4fffffffffffffffb");
  ASSERT_EQ(bn_sqr_consttime(r.get(), a3.get(), ctx.get()), 1);
  EXPECT_EQ(r->width, 6);
  EXPECT_EQ(r->neg, 0);

  // Zero widths and signs: a zero product is never negative; the square's sign is ignored.
  const Num zero = make({}), neg5 = make({5}, true), zero_wide = make({0, 0});
  ASSERT_EQ(BN_mul(r.get(), neg5.get(), zero.get(), ctx.get()), 1);
  EXPECT_EQ(r->width, 0);
  EXPECT_EQ(r->neg, 0);
  // This zero has two words, so the width alone does not reveal it. The result must still come out
  // with no words and no minus sign.
  ASSERT_EQ(BN_mul(r.get(), neg5.get(), zero_wide.get(), ctx.get()), 1);
  EXPECT_EQ(r->width, 0);
  EXPECT_EQ(r->neg, 0);
  // An operand of width 0 makes the product's width 0, not 0 + 3.
  ASSERT_EQ(bn_mul_consttime(r.get(), zero.get(), a3.get(), ctx.get()), 1);
  EXPECT_EQ(r->width, 0);
  ASSERT_EQ(BN_mul(r.get(), neg5.get(), neg5.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(r.get()), "19");
  ASSERT_EQ(BN_mul(r.get(), neg5.get(), a3.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(r.get()), "-19");
  // Squaring accepts a negative operand and returns 25, hex 19. The constant-time product refuses
  // one in either position, as the last checks show.
  ASSERT_EQ(bn_sqr_consttime(r.get(), neg5.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(r.get()), "19");
  ASSERT_EQ(bn_sqr_consttime(r.get(), zero.get(), ctx.get()), 1);
  EXPECT_EQ(r->width, 0);
  // The queue is checked before the failing calls, so that an error left by one of the successes
  // above is not mistaken for theirs.
  EXPECT_TRUE(ErrorsAre({}));
  EXPECT_EQ(bn_mul_consttime(r.get(), neg5.get(), a3.get(), ctx.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NEGATIVE_NUMBER});
  EXPECT_EQ(bn_mul_consttime(r.get(), a3.get(), neg5.get(), ctx.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NEGATIVE_NUMBER});
}

// The number is multiplied in place, and the result has to be trimmed. A negative number times 0
// becomes a plain zero of width 0, and an unused top word is taken up when the product grows into
// it.
TEST_F(BnMul, MulWordRows) {
  const struct {
    std::vector<BN_ULONG> a;
    bool neg;
    BN_ULONG w;
    std::string want;
    int width;
  } rows[] = {
      {{}, false, 7, "0", 0},
      {{5, 1}, true, 0, "0", 0},
      {{5, 1}, true, 3, "-3000000000000000f", 2},
      {{BN_MASK2}, false, BN_MASK2, "fffffffffffffffe0000000000000001", 2},
      {{BN_MASK2, 0}, false, 2, "1fffffffffffffffe", 2},
      {{1}, false, 1, "1", 1},
  };
  for (const auto& row : rows) {
    const Num a = make(row.a, row.neg);
    // In the third row (2^64 + 5) * 3 = 3 * 2^64 + 15, which prints as a 3 followed by the 16
    // digits of hex f, with the sign kept.
    ASSERT_EQ(BN_mul_word(a.get(), row.w), 1);
    EXPECT_EQ(value_hex(a.get()), row.want);
    EXPECT_EQ(a->width, row.width);
  }
}

// Random operands of every width pair up to 80 words and some longer ones, through all four
// products, with every alias of the output.
TEST_F(BnMul, ProductsAndSquaresAgreeWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const Ctx ctx(BN_CTX_new());
  ASSERT_NE(ctx, nullptr);
  // There are 81 * 81 + 11 = 6572 pairs. Each is used twice, once with random words and signs and
  // once with all words at their maximum.
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i <= 80; i++) {
    for (size_t j = 0; j <= 80; j++) pairs.push_back({i, j});
  }
  for (const auto& p : std::vector<std::pair<size_t, size_t>>{
           {128, 128}, {127, 128}, {128, 129}, {129, 128}, {256, 256}, {255, 256}, {256, 257},
           {257, 256}, {256, 128}, {200, 201}, {130, 131}})
    pairs.push_back(p);
  struct Operands {
    Num a, b;
  };
  std::vector<Operands> ops;
  BigIntOracle oracle;
  for (const auto& [i, j] : pairs) {
    for (int ones = 0; ones < 2; ones++) {
      Operands o;
      if (ones) {
        o.a = make(std::vector<BN_ULONG>(i, BN_MASK2));
        o.b = make(std::vector<BN_ULONG>(j, BN_MASK2));
      } else {
        o.a = make(mixed_words(rng, i), rng() % 2 == 0);
        o.b = make(mixed_words(rng, j), rng() % 2 == 0);
      }
      oracle.ask("mul", {bn_hex(o.a.get()), bn_hex(o.b.get())});
      // A square is asked for only when the widths match. The checking loop skips on the same
      // condition, and it reads the widths from the numbers, so make() has to keep zero top words
      // or k would drift.
      if (i == j) oracle.ask("mul", {bn_hex(o.a.get()), bn_hex(o.a.get())});
      ops.push_back(std::move(o));
    }
  }
  const std::vector<std::string> answers = oracle.answers();
  size_t k = 0;
  const Num r(BN_new());
  for (const auto& o : ops) {
    const size_t i = static_cast<size_t>(o.a->width), j = static_cast<size_t>(o.b->width);
    SCOPED_TRACE(::testing::Message() << i << " by " << j << " words: " << bn_hex(o.a.get())
                                      << " * " << bn_hex(o.b.get()));
    ASSERT_LT(k, answers.size());
    const std::string& want = answers[k++];
    // The constant-time product takes no negative operands, so it is given unsigned copies and
    // compared with the answer minus its sign.
    const std::string magnitude = want[0] == '-' ? want.substr(1) : want;
    ASSERT_EQ(BN_mul(r.get(), o.a.get(), o.b.get(), ctx.get()), 1);
    EXPECT_EQ(value_hex(r.get()), want);
    EXPECT_EQ(r->width, bn_minimal_width(r.get()));
    const Num ua = make(tessil_test::words_of(o.a.get()));
    const Num ub = make(tessil_test::words_of(o.b.get()));
    ASSERT_EQ(bn_mul_consttime(r.get(), ua.get(), ub.get(), ctx.get()), 1);
    // For example, 80 by 3 words gives 83, while 80 by 0 gives 0.
    EXPECT_EQ(r->width, static_cast<int>(i == 0 || j == 0 ? 0 : i + j));
    EXPECT_EQ(value_hex(r.get()), magnitude);
    // r = a and r = b.
    ASSERT_EQ(bn_mul_consttime(ua.get(), ua.get(), ub.get(), ctx.get()), 1);
    EXPECT_EQ(value_hex(ua.get()), magnitude);
    // The product just above replaced ua, so a fresh copy of a is made. ub was only read so far
    // and still holds b, ready to be overwritten in its turn.
    const Num ua2 = make(tessil_test::words_of(o.a.get()));
    ASSERT_EQ(BN_mul(ub.get(), ua2.get(), ub.get(), ctx.get()), 1);
    EXPECT_EQ(value_hex(ub.get()), magnitude);
    if (i != j) continue;
    const std::string& square = answers[k++];
    ASSERT_EQ(BN_sqr(r.get(), o.a.get(), ctx.get()), 1);
    EXPECT_EQ(value_hex(r.get()), square);
    // o.a may be negative here. That is allowed because the squaring ignores the sign.
    ASSERT_EQ(bn_sqr_consttime(r.get(), o.a.get(), ctx.get()), 1);
    EXPECT_EQ(r->width, static_cast<int>(2 * i));
    EXPECT_EQ(value_hex(r.get()), square);
    // r = a = b, through both entries.
    const Num c = make(tessil_test::words_of(o.a.get()), o.a->neg != 0);
    // c keeps a's sign and is both operands and the output, so the sign of the result must not be
    // mixed up with the one being overwritten.
    ASSERT_EQ(BN_mul(c.get(), c.get(), c.get(), ctx.get()), 1);
    EXPECT_EQ(value_hex(c.get()), square);
    const Num d = make(tessil_test::words_of(o.a.get()));
    ASSERT_EQ(bn_sqr_consttime(d.get(), d.get(), ctx.get()), 1);
    EXPECT_EQ(value_hex(d.get()), square);
  }
  // Equality shows that the two loops agreed on the number of questions and no answer was left
  // unread.
  EXPECT_EQ(k, answers.size());
}

// The result has the width of the wider operand and is not trimmed: 3 - 3 with widths 3 and 1 is
// three zero words. Swapping the operands must give the same words, as 2^64 - 1 does for the pair
// 2^64 and 1.
TEST_F(BnMul, AbsoluteDifferenceOfAnyWidths) {
  const Ctx ctx(BN_CTX_new());
  const struct {
    std::vector<BN_ULONG> a, b;
    std::vector<BN_ULONG> want;
  } rows[] = {
      {{5}, {7}, {2}},
      {{7}, {5}, {2}},
      {{0, 1}, {1}, {BN_MASK2, 0}},
      {{1}, {0, 1}, {BN_MASK2, 0}},
      {{3, 0, 0}, {3}, {0, 0, 0}},
      {{}, {4, 4}, {4, 4}},
      {{}, {}, {}},
  };
  for (const auto& row : rows) {
    // a and b serve again as outputs below, where the narrower one has to grow: a = {1} against
    // {0, 1} ends up with two words.
    const Num a = make(row.a), b = make(row.b), r(BN_new());
    ASSERT_EQ(bn_abs_sub_consttime(r.get(), a.get(), b.get(), ctx.get()), 1);
    EXPECT_EQ(tessil_test::words_of(r.get()), row.want);
    // In place over either operand.
    ASSERT_EQ(bn_abs_sub_consttime(a.get(), a.get(), b.get(), ctx.get()), 1);
    EXPECT_EQ(tessil_test::words_of(a.get()), row.want);
    // a now holds the difference, so its original value is rebuilt. b has not been written yet.
    const Num a2 = make(row.a);
    ASSERT_EQ(bn_abs_sub_consttime(b.get(), a2.get(), b.get(), ctx.get()), 1);
    EXPECT_EQ(tessil_test::words_of(b.get()), row.want);
  }
}

TEST(BnMulDeathTest, SizeMismatchesEndTheProcess) {
  BN_ULONG a[10] = {1}, b[10] = {1}, r[20];
  // The output length must equal the sum of the operand lengths: 5 is refused for 3 + 3 = 6.
  EXPECT_DEATH(bn_mul_small(r, 5, a, 3, b, 3), "tessil: fatal error");
  // Here 20 is the right output length for 10 words, so it is the operand width itself that is
  // refused. In the next call the length is wrong, 7 instead of 6.
  EXPECT_DEATH(bn_sqr_small(r, 20, a, 10), "tessil: fatal error");
  EXPECT_DEATH(bn_sqr_small(r, 7, a, 3), "tessil: fatal error");
  EXPECT_DEATH(bn_sub_part_words(r, a, b, -1, 0), "tessil: fatal error");
}

// Under memcheck (tessil.memcheck.constant_time) the operand words are undefined: no branch
// and no address may depend on them.
TEST(ConstantTimeBn, ProductsAndSquaresOfSecretWords) {
  using tessil_test::declassify_words;
  using tessil_test::secret_words;
  std::mt19937_64 rng(11);
  const Ctx ctx(BN_CTX_new());
  ASSERT_NE(ctx, nullptr);
  for (size_t n : {16, 17, 32, 64}) {
    const Num a = make(mixed_words(rng, n)), b = make(mixed_words(rng, n)), r(BN_new());
    std::vector<BN_ULONG> want(2 * n);
    // The reference is computed while the words are still ordinary data. After the marking below,
    // the schoolbook code would be under the same check.
    bn_mul_normal(want.data(), a->d, n, b->d, n);
    secret_words(a.get());
    secret_words(b.get());
    ASSERT_EQ(bn_mul_consttime(r.get(), a.get(), b.get(), ctx.get()), 1);
    // The comparison branches on the result's words, so they have to be declassified first.
    declassify_words(r.get());
    EXPECT_EQ(tessil_test::words_of(r.get()), want) << n << " words";
    // |a - b| and |a| + |b| of the same secrets.
    ASSERT_EQ(bn_abs_sub_consttime(r.get(), a.get(), b.get(), ctx.get()), 1);
    // The results of these two calls are not compared, so r needs no declassifying. What counts is
    // the trace of the computation and the return value.
    ASSERT_EQ(bn_uadd_consttime(r.get(), a.get(), b.get()), 1);
  }
  // According to the table of methods above, 5 words take the plain square on the stack, and 16
  // and 32 take the recursive one.
  for (size_t n : {5, 16, 32}) {
    const Num a = make(mixed_words(rng, n)), r(BN_new());
    std::vector<BN_ULONG> want(2 * n);
    bn_mul_normal(want.data(), a->d, n, a->d, n);
    secret_words(a.get());
    ASSERT_EQ(bn_sqr_consttime(r.get(), a.get(), ctx.get()), 1);
    declassify_words(r.get());
    EXPECT_EQ(tessil_test::words_of(r.get()), want) << n << " words squared";
  }
  for (size_t n : {3, 8}) {
    std::vector<BN_ULONG> a = mixed_words(rng, n), r(2 * n), want(2 * n);
    bn_mul_normal(want.data(), a.data(), n, a.data(), n);
    // The length is in bytes, hence the factor for the word size.
    tessil_test::secret(a.data(), sizeof(BN_ULONG) * n);
    bn_sqr_small(r.data(), 2 * n, a.data(), n);
    // Both calls compute a * a into r, the product last, so the single reference value fits either
    // of them.
    bn_mul_small(r.data(), 2 * n, a.data(), n, a.data(), n);
    tessil_test::declassify(r.data(), sizeof(BN_ULONG) * 2 * n);
    EXPECT_EQ(r, want);
  }
}

}  // namespace
