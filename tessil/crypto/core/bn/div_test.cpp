// Shifts and bits, long and constant-time division, the remainders and modular products, and
// the constant-time modular word functions, against python3's integers.
#include <gtest/gtest.h>

#include <climits>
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
using tessil_test::ErrorsAre;
using tessil_test::make;
using tessil_test::Num;
using tessil_test::value_hex;
using tessil_test::words_of;

using BnShift = tessil_test::CleanErrorQueue;
using BnDiv = tessil_test::CleanErrorQueue;

// The highest bit of a 64-bit word. The rows use it to push a carry into the next word and to
// build divisors whose bit length is a multiple of 64.
constexpr BN_ULONG kTop = BN_ULONG{1} << 63;

using tessil_test::mixed_words;

// Builds a number of at most one word from a signed value. Sign and magnitude are stored apart, so
// -7 becomes the word 7 with the sign flag set, and 0 becomes an empty word list. The value must
// not be the lowest long long, whose negation overflows.
Num short_num(long long v) {
  return make(v == 0 ? std::vector<BN_ULONG>{}
                     : std::vector<BN_ULONG>{static_cast<BN_ULONG>(v < 0 ? -v : v)},
              v < 0);
}

TEST_F(BnShift, ShiftRows) {
  const Num r(BN_new());
  // 1 << 64 is two words; in place as well.
  const Num one = short_num(1);
  ASSERT_EQ(BN_lshift(r.get(), one.get(), 64), 1);
  EXPECT_EQ(words_of(r.get()), (std::vector<BN_ULONG>{0, 1}));
  // Bit 127 is bit 63 of word 1, so the result is {0, kTop}. The input is also the output, so a
  // word must be read before it is overwritten; the shift back by 127 must then restore a single
  // word, with the emptied one trimmed.
  ASSERT_EQ(BN_lshift(one.get(), one.get(), 127), 1);
  EXPECT_EQ(words_of(one.get()), (std::vector<BN_ULONG>{0, kTop}));
  ASSERT_EQ(BN_rshift(one.get(), one.get(), 127), 1);
  EXPECT_EQ(words_of(one.get()), (std::vector<BN_ULONG>{1}));
  EXPECT_EQ(BN_lshift(r.get(), one.get(), -1), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NEGATIVE_NUMBER});
  EXPECT_EQ(BN_rshift(r.get(), one.get(), -1), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NEGATIVE_NUMBER});
  // -1 >> 1 is a non-negative zero; a shift past the bit length gives zero.
  const Num m1 = short_num(-1);
  // The shift works on the magnitude, so 1 >> 1 leaves no bits and the sign flag has to be cleared
  // with them; otherwise the result would be a negative zero.
  ASSERT_EQ(BN_rshift(r.get(), m1.get(), 1), 1);
  EXPECT_EQ(r->width, 0);
  EXPECT_EQ(r->neg, 0);
  ASSERT_EQ(BN_rshift1(r.get(), m1.get()), 1);
  EXPECT_EQ(r->width, 0);
  EXPECT_EQ(r->neg, 0);
  const Num big = make({BN_MASK2, BN_MASK2, 5}, true);
  ASSERT_EQ(BN_rshift(r.get(), big.get(), 1000), 1);
  EXPECT_EQ(r->width, 0);
  EXPECT_EQ(r->neg, 0);
  // The dropped bits are lost from the magnitude, so a negative number rounds toward zero. 5 above
  // two words of ones, moved down by one word and one bit, is 2 above one word of ones; rounding
  // down would give -30000000000000000 instead.
  ASSERT_EQ(BN_rshift(r.get(), big.get(), 65), 1);
  EXPECT_EQ(value_hex(r.get()), "-2ffffffffffffffff");
  ASSERT_EQ(BN_rshift1(r.get(), big.get()), 1);
  EXPECT_EQ(value_hex(r.get()), "-2ffffffffffffffffffffffffffffffff");
  // lshift1: a carried bit appends a word, otherwise the width stays.
  const Num top = make({kTop});
  ASSERT_EQ(BN_lshift1(r.get(), top.get()), 1);
  EXPECT_EQ(words_of(r.get()), (std::vector<BN_ULONG>{0, 1}));
  ASSERT_EQ(BN_lshift1(r.get(), m1.get()), 1);
  EXPECT_EQ(value_hex(r.get()), "-2");
  EXPECT_EQ(r->width, 1);
  ASSERT_EQ(BN_lshift1(top.get(), top.get()), 1);
  EXPECT_EQ(words_of(top.get()), (std::vector<BN_ULONG>{0, 1}));

  // Word shifts: every shift over exactly num words, in place too.
  const std::vector<BN_ULONG> a = {0x0123456789abcdef, 0xfedcba9876543210, 0x1111};
  std::vector<BN_ULONG> w(3);
  // 68 is one word and 4 bits. Word 0 becomes a[1] >> 4 with the low 4 bits of a[2], here 1,
  // placed on top, which gives 0x1fedcba987654321; the words left free at the top are filled with
  // zeros.
  bn_rshift_words(w.data(), a.data(), 68, 3);
  EXPECT_EQ(w, (std::vector<BN_ULONG>{0x1fedcba987654321, 0x111, 0}));
  // A shift by whole words has a bit part of 0. Taking the neighbour's bits with a left shift by
  // 64 - 0 would be undefined in C++, so this case needs its own row.
  bn_rshift_words(w.data(), a.data(), 128, 3);
  EXPECT_EQ(w, (std::vector<BN_ULONG>{0x1111, 0, 0}));
  bn_rshift_words(w.data(), a.data(), 192, 3);
  EXPECT_EQ(w, (std::vector<BN_ULONG>{0, 0, 0}));
  w = a;
  // In place, each result word needs itself and the next higher source word, so the words have to
  // be written from the lowest up.
  bn_rshift_words(w.data(), w.data(), 4, 3);
  EXPECT_EQ(w, (std::vector<BN_ULONG>{0x00123456789abcde, 0x1fedcba987654321, 0x111}));
  w = a;
  // The low bit of 0x1111 moves to the top of word 1, turning 0x7f6e5d4c3b2a1908 into
  // 0xff6e5d4c3b2a1908.
  bn_rshift1_words(w.data(), w.data(), 3);
  EXPECT_EQ(w, (std::vector<BN_ULONG>{0x0091a2b3c4d5e6f7, 0xff6e5d4c3b2a1908, 0x888}));
  // A count of zero words has no result to compare; the call just has to return without trouble.
  bn_rshift1_words(w.data(), w.data(), 0);
}

TEST_F(BnShift, BitRows) {
  const Num a = make({0x1FF});
  // Mask to 8 bits, to 64 bits (no change), beyond the width (no change), negative (refused
  // silently), to 0 bits (zero, not negative).
  ASSERT_EQ(BN_mask_bits(a.get(), 64), 1);
  EXPECT_EQ(value_hex(a.get()), "1ff");
  ASSERT_EQ(BN_mask_bits(a.get(), 1000), 1);
  EXPECT_EQ(value_hex(a.get()), "1ff");
  ASSERT_EQ(BN_mask_bits(a.get(), 8), 1);
  EXPECT_EQ(value_hex(a.get()), "ff");
  // Unlike the shifts, which queue BN_R_NEGATIVE_NUMBER, a negative bit count here fails with an
  // empty error queue.
  EXPECT_EQ(BN_mask_bits(a.get(), -1), 0);
  EXPECT_TRUE(ErrorsAre({}));
  const Num b = make({BN_MASK2, BN_MASK2, BN_MASK2}, true);
  // 70 bits are one full word and 6 bits of the next, so the second word keeps 0x3f, the third is
  // dropped, and the sign is kept because the value is not zero.
  ASSERT_EQ(BN_mask_bits(b.get(), 70), 1);
  EXPECT_EQ(value_hex(b.get()), "-3fffffffffffffffff");
  ASSERT_EQ(BN_mask_bits(b.get(), 0), 1);
  EXPECT_EQ(b->width, 0);
  EXPECT_EQ(b->neg, 0);
  // Set bits above the width zero-extend; the sign stays.
  const Num c = short_num(-1);
  // Bit 130 is bit 2 of word 2, so a one-word number must grow to three words, with the skipped
  // word 1 set to zero.
  ASSERT_EQ(BN_set_bit(c.get(), 130), 1);
  EXPECT_EQ(value_hex(c.get()), "-400000000000000000000000000000001");
  EXPECT_EQ(c->width, 3);
  EXPECT_EQ(BN_set_bit(c.get(), -1), 0);
  EXPECT_TRUE(ErrorsAre({}));
  EXPECT_EQ(BN_is_bit_set(c.get(), 130), 1);
  EXPECT_EQ(BN_is_bit_set(c.get(), 129), 0);
  EXPECT_EQ(BN_is_bit_set(c.get(), 0), 1);
  // Three words hold bits 0 to 191. Bit 192 is outside them and reads as 0, as does a negative
  // index, without an error.
  EXPECT_EQ(BN_is_bit_set(c.get(), 192), 0);
  EXPECT_EQ(BN_is_bit_set(c.get(), -1), 0);
  // The word count limits the lookup: bit 130 is set in word 2, but with a count of 2 that word is
  // out of range and the answer is 0.
  EXPECT_EQ(bn_is_bit_set_words(c->d, 2, 130), 0);
  // Trailing zero bits.
  const struct {
    std::vector<BN_ULONG> w;
    // The expected count is 64 for each zero word below the first nonzero one, plus the zero bits
    // in that word: {0, 0x40} gives 64 + 6 = 70. Zero gives 0, whether it has no words or two zero
    // words.
    int want;
  } rows[] = {{{}, 0},   {{0, 0}, 0},     {{1}, 0},           {{0, 0x40}, 70},
              {{kTop}, 63}, {{0, 0, kTop, 1}, 191}, {{6, BN_MASK2}, 1}};
  for (const auto& row : rows) {
    const Num n = make(row.w);
    EXPECT_EQ(BN_count_low_zero_bits(n.get()), row.want) << bn_hex(n.get());
  }
}

TEST_F(BnShift, ShiftsAgreeWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const Ctx ctx(BN_CTX_new());
  std::vector<std::pair<Num, int>> cases;
  for (int i = 0; i < 300; i++) {
    const size_t width = rng() % 10;
    // A third of the shifts are 0, 64, 128 or 192, which move whole words. The others go up to
    // 699, past the 576 bits of the widest operand, so some results are shifted out completely.
    const int n = i % 3 == 0 ? static_cast<int>(rng() % 4) * 64 : static_cast<int>(rng() % 700);
    cases.push_back({make(mixed_words(rng, width), rng() % 2 == 0), n});
  }
  BigIntOracle oracle;
  // All questions are collected first and answered in one batch. The loop below reads the answers
  // with a running index, so it must take them in the order asked here: shl, then shr, for each
  // case.
  for (const auto& [a, n] : cases) {
    oracle.ask("shl", {bn_hex(a.get()), tessil_test::hex_of(n)});
    oracle.ask("shr", {bn_hex(a.get()), tessil_test::hex_of(n)});
  }
  const std::vector<std::string> answers = oracle.answers();
  ASSERT_EQ(answers.size(), 2 * cases.size());
  size_t k = 0;
  const Num r(BN_new());
  for (const auto& [a, n] : cases) {
    SCOPED_TRACE(bn_hex(a.get()) + " by " + std::to_string(n));
    ASSERT_EQ(BN_lshift(r.get(), a.get(), n), 1);
    EXPECT_EQ(value_hex(r.get()), answers[k++]);
    const std::string& shr = answers[k++];
    ASSERT_EQ(BN_rshift(r.get(), a.get(), n), 1);
    EXPECT_EQ(value_hex(r.get()), shr);
    // The sign flag is compared on its own, so that a negative number shifted down to zero must
    // also come out non-negative.
    EXPECT_EQ(r->neg, shr[0] == '-');
    // The secret-shift form keeps the width, for shifts below the width's bits.
    const Num u = make(words_of(a.get()));
    // The form below is tested for shifts smaller than the width in bits. A number without words
    // has no such shift and is skipped as well.
    if (a->width == 0 || n >= 64 * a->width) continue;
    ASSERT_EQ(bn_rshift_secret_shift(r.get(), u.get(), static_cast<unsigned>(n), ctx.get()), 1);
    EXPECT_EQ(r->width, a->width);
    // The operand was rebuilt from the words without the sign, so a minus in the expected answer
    // is removed before the comparison.
    EXPECT_EQ(value_hex(r.get()), shr[0] == '-' ? shr.substr(1) : shr);
  }
}

TEST_F(BnDiv, DivisionRows) {
  const Ctx ctx(BN_CTX_new());
  const Num q(BN_new()), r(BN_new());
  // -7 / 2 = -3 rem -1; nnmod gives 1 for divisor 2 and -2.
  const Num m7 = short_num(-7), two = short_num(2), m2 = short_num(-2);
  // The quotient is cut toward zero and the remainder takes the sign of the numerator: -7 = 2 * -3
  // - 1. BN_nnmod then moves -1 up by the magnitude of the divisor, which gives 1 for both 2 and
  // -2.
  ASSERT_EQ(BN_div(q.get(), r.get(), m7.get(), two.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(q.get()), "-3");
  EXPECT_EQ(value_hex(r.get()), "-1");
  ASSERT_EQ(BN_nnmod(r.get(), m7.get(), two.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(r.get()), "1");
  ASSERT_EQ(BN_nnmod(r.get(), m7.get(), m2.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(r.get()), "1");
  // 2^128 / (2^64 + 1) = 2^64 - 1 rem 1: the digit estimate is corrected.
  const Num p128 = make({0, 0, 1}), d = make({1, 1});
  ASSERT_EQ(BN_div(q.get(), r.get(), p128.get(), d.get(), ctx.get()), 1);
  EXPECT_EQ(words_of(q.get()), (std::vector<BN_ULONG>{BN_MASK2}));
  EXPECT_EQ(words_of(r.get()), (std::vector<BN_ULONG>{1}));
  // A one-word divisor with its top bit set (a 64-bit normalisation shift).
  const Num n = make({5, kTop | 3}), top = make({kTop | 1});
  // The numerator's top word is 2 above the divisor, so the quotient needs a second word: (2^64 +
  // 4)(2^63 + 1) = 2^127 + 3 * 2^64 + 4, which is one less than the numerator.
  ASSERT_EQ(BN_div(q.get(), r.get(), n.get(), top.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(q.get()), "10000000000000004");
  EXPECT_EQ(value_hex(r.get()), "1");
  // A numerator below the divisor: quotient 0, remainder the numerator, signs kept.
  const Num small = short_num(-5), large = make({0, 1}, true);
  ASSERT_EQ(BN_div(q.get(), r.get(), small.get(), large.get(), ctx.get()), 1);
  EXPECT_EQ(q->width, 0);
  EXPECT_EQ(q->neg, 0);
  EXPECT_EQ(value_hex(r.get()), "-5");
  // Zero numerator; null outputs; outputs that are the inputs.
  const Num zero = short_num(0);
  ASSERT_EQ(BN_div(q.get(), r.get(), zero.get(), m7.get(), ctx.get()), 1);
  EXPECT_EQ(q->width, 0);
  EXPECT_EQ(r->width, 0);
  ASSERT_EQ(BN_div(nullptr, nullptr, m7.get(), two.get(), ctx.get()), 1);
  const Num x = short_num(100), y = short_num(7);
  // The quotient goes into the numerator and the remainder into the divisor; the next call crosses
  // them. Writing one output while an input is still needed would spoil 100 = 14 * 7 + 2.
  ASSERT_EQ(BN_div(x.get(), y.get(), x.get(), y.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(x.get()), "e");
  EXPECT_EQ(value_hex(y.get()), "2");
  const Num x2 = short_num(100), y2 = short_num(7);
  ASSERT_EQ(BN_div(y2.get(), x2.get(), x2.get(), y2.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(y2.get()), "e");
  EXPECT_EQ(value_hex(x2.get()), "2");
  // nnmod into its own divisor; mod_sqr into its own modulus.
  const Num m = short_num(7), v = short_num(-100);
  // -100 leaves -2 after division by 7 and needs 7 added to reach 5. The output is the modulus
  // itself, so its old value must still be at hand for that addition.
  ASSERT_EQ(BN_nnmod(m.get(), v.get(), m.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(m.get()), "5");
  const Num mm = short_num(7), s = short_num(-10);
  ASSERT_EQ(BN_mod_sqr(mm.get(), s.get(), mm.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(mm.get()), "2");
  ASSERT_EQ(BN_mod_mul(r.get(), m7.get(), s.get(), m2.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(r.get()), "0");
  ASSERT_EQ(BN_mod_mul(r.get(), s.get(), s.get(), m7.get(), ctx.get()), 1);
  EXPECT_EQ(value_hex(r.get()), "2");
  EXPECT_TRUE(ErrorsAre({}));
  // Division by zero, also a zero with leading zero words.
  const Num zero_wide = make({0, 0});
  EXPECT_EQ(BN_div(q.get(), r.get(), m7.get(), zero.get(), ctx.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_DIV_BY_ZERO});
  // The divisor has width 2 but the value zero, so the test for zero must look at the words and
  // not just at the width.
  EXPECT_EQ(BN_nnmod(r.get(), m7.get(), zero_wide.get(), ctx.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_DIV_BY_ZERO});
  EXPECT_EQ(bn_div_consttime(q.get(), r.get(), two.get(), zero_wide.get(), 0, ctx.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_DIV_BY_ZERO});
  // The constant-time division takes non-negative operands. A negative numerator is refused here
  // and a negative divisor in the next call, each with its own queued error.
  EXPECT_EQ(bn_div_consttime(q.get(), r.get(), m7.get(), two.get(), 0, ctx.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NEGATIVE_NUMBER});
  EXPECT_EQ(bn_div_consttime(q.get(), r.get(), two.get(), m2.get(), 0, ctx.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NEGATIVE_NUMBER});

  // Constant time: 100 / 7 with a 3-bit bound, widths fixed by the operands.
  const Num h = short_num(100), seven = short_num(7);
  // The 3 is a lower bound on the divisor's bit length, and 7 has exactly 3 bits. A larger bound
  // is a broken precondition that ends the process, as the death test shows.
  ASSERT_EQ(bn_div_consttime(q.get(), r.get(), h.get(), seven.get(), 3, ctx.get()), 1);
  EXPECT_EQ(words_of(q.get()), (std::vector<BN_ULONG>{14}));
  EXPECT_EQ(words_of(r.get()), (std::vector<BN_ULONG>{2}));
  const Num wide_n = make({100, 0, 0}), wide_d = make({7, 0});
  // Leading zero words are kept: the quotient is as wide as the numerator and the remainder as
  // wide as the divisor, so the widths tell nothing about the values.
  ASSERT_EQ(bn_div_consttime(q.get(), r.get(), wide_n.get(), wide_d.get(), 0, ctx.get()), 1);
  EXPECT_EQ(words_of(q.get()), (std::vector<BN_ULONG>{14, 0, 0}));
  EXPECT_EQ(words_of(r.get()), (std::vector<BN_ULONG>{2, 0}));
  // Outputs null or the inputs.
  ASSERT_EQ(bn_div_consttime(wide_n.get(), wide_d.get(), wide_n.get(), wide_d.get(), 3, ctx.get()),
            1);
  EXPECT_EQ(words_of(wide_n.get()), (std::vector<BN_ULONG>{14, 0, 0}));
  EXPECT_EQ(words_of(wide_d.get()), (std::vector<BN_ULONG>{2, 0}));
  ASSERT_EQ(bn_div_consttime(nullptr, r.get(), h.get(), seven.get(), 0, ctx.get()), 1);
  EXPECT_EQ(words_of(r.get()), (std::vector<BN_ULONG>{2}));
}

TEST(BnDivDeathTest, BrokenPreconditionsEndTheProcess) {
  const Ctx ctx(BN_CTX_new());
  const Num h = short_num(100), seven = short_num(7), q(BN_new()), r(BN_new());
  // 7 has 3 bits, so a bound of 4 is false. This ends the process instead of queuing an error and
  // returning 0.
  EXPECT_DEATH(bn_div_consttime(q.get(), r.get(), h.get(), seven.get(), 4, ctx.get()),
               "tessil: fatal error");
  // V = 2^64 + 9 leaves a carry after subtracting m = 7: V was 2m or more.
  const BN_ULONG a[1] = {9}, m[1] = {7};
  BN_ULONG out[1];
  // The carry counts as 2^64, so V - m = 2^64 + 2, which does not fit in one word.
  EXPECT_DEATH(bn_reduce_once(out, a, 1, m, 1), "tessil: fatal error");
}

TEST_F(BnDiv, ModularWordRows) {
  const BN_ULONG m[2] = {5, 1};  // 2^64 + 5
  BN_ULONG r[2], tmp[2];
  // Carry 1 with a < m: V - m fits and is kept.
  const BN_ULONG a[2] = {2, 0};
  // V = 2^128 + 2, and V - m = 2^128 - 2^64 - 3 has the words {2^64 - 3, 2^64 - 2}. The returned
  // mask is 0 when the difference is kept and all ones when a itself is kept.
  EXPECT_EQ(bn_reduce_once(r, a, 1, m, 2), 0u);
  EXPECT_EQ(r[0], BN_MASK2 - 2);
  EXPECT_EQ(r[1], BN_MASK2 - 1);
  // Below m: kept, all-ones mask.
  EXPECT_EQ(bn_reduce_once(r, a, 0, m, 2), BN_MASK2);
  EXPECT_EQ(r[0], 2u);
  BN_ULONG in_place[2] = {6, 1};
  EXPECT_EQ(bn_reduce_once_in_place(in_place, 0, m, tmp, 2), 0u);
  EXPECT_EQ(in_place[0], 1u);
  EXPECT_EQ(in_place[1], 0u);
  // (m - 1) + (m - 1) and 1 - 2 modulo m.
  BN_ULONG x[2] = {4, 1}, y[2] = {1, 0}, z[2] = {2, 0};
  // x is m - 1, so the sum 2m - 2 is reduced once to m - 2 = {3, 1}. The subtraction 1 - 2 borrows
  // and gets m added back, which gives m - 1 = {4, 1}.
  bn_mod_add_words(r, x, x, m, tmp, 2);
  EXPECT_EQ(r[0], 3u);
  EXPECT_EQ(r[1], 1u);
  bn_mod_sub_words(r, y, z, m, tmp, 2);
  EXPECT_EQ(r[0], 4u);
  EXPECT_EQ(r[1], 1u);
  // Output and both operands are the same array. Equal operands do not borrow, so the modulus must
  // not be added and the result is 0, not m.
  bn_mod_sub_words(y, y, y, m, tmp, 2);
  EXPECT_EQ(y[0], 0u);

  // On numbers: the result has the modulus's width; narrower operands are widened.
  const Ctx ctx(BN_CTX_new());
  const Num mod = make({5, 1}), four = make({4}), big = make({4, 1}), out(BN_new());
  ASSERT_EQ(bn_mod_add_consttime(out.get(), big.get(), four.get(), mod.get(), ctx.get()), 1);
  EXPECT_EQ(words_of(out.get()), (std::vector<BN_ULONG>{3, 0}));
  ASSERT_EQ(bn_mod_sub_consttime(out.get(), four.get(), big.get(), mod.get(), ctx.get()), 1);
  EXPECT_EQ(words_of(out.get()), (std::vector<BN_ULONG>{5, 0}));
  ASSERT_EQ(bn_mod_lshift1_consttime(out.get(), big.get(), mod.get(), ctx.get()), 1);
  EXPECT_EQ(words_of(out.get()), (std::vector<BN_ULONG>{3, 1}));
  ASSERT_EQ(bn_mod_lshift_consttime(out.get(), four.get(), 70, mod.get(), ctx.get()), 1);
  EXPECT_EQ(out->width, 2);
  // 4 * 2^70 mod (2^64 + 5), checked through BN_nnmod.
  const Num want(BN_new()), shifted(BN_new());
  ASSERT_EQ(BN_lshift(shifted.get(), four.get(), 70), 1);
  ASSERT_EQ(BN_nnmod(want.get(), shifted.get(), mod.get(), ctx.get()), 1);
  // 4 * 2^70 = 256 * 2^64, and 2^64 is -5 modulo m, so the value is m - 1280 = 2^64 - 1275. That
  // fits in one word while out keeps two, so the numbers are compared by value.
  EXPECT_EQ(BN_cmp(out.get(), want.get()), 0);
  ASSERT_EQ(bn_mod_add_consttime(four.get(), four.get(), four.get(), mod.get(), ctx.get()), 1);
  EXPECT_EQ(words_of(four.get()), (std::vector<BN_ULONG>{8, 0}));
  // A value that does not fit the modulus's width.
  const Num wide = make({1, 0, 1});
  EXPECT_EQ(bn_mod_lshift_consttime(out.get(), wide.get(), 1, mod.get(), ctx.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG});

  // Remainders by 16-bit divisors.
  const Num v = make({5, 1});  // 2^64 + 5
  // 2^64 leaves 2 modulo 7, and 2 + 5 is divisible by 7. For 65521, 2^16 leaves 15, so the answer
  // is 15^4 + 5 = 50630.
  EXPECT_EQ(bn_mod_u16_consttime(v.get(), 7), 0);
  EXPECT_EQ(bn_mod_u16_consttime(v.get(), 65521), static_cast<uint16_t>(((unsigned __int128)1 << 64 | 5) % 65521));
  EXPECT_EQ(bn_mod_u16_consttime(v.get(), 1), 0);
  EXPECT_EQ(bn_mod_u16_consttime(v.get(), 0), 0);
  const Num neg = make({5, 1}, true), empty = make({});
  // The loop reads just the words, so the sign has no effect on the remainder; with no words it
  // does not run and the remainder stays 0.
  EXPECT_EQ(bn_mod_u16_consttime(neg.get(), 7), 0);
  EXPECT_EQ(bn_mod_u16_consttime(empty.get(), 7), 0);
  // For divisor 2, p is 1 and the low 32 bits of the reciprocal are 0, so the final shift is by 0
  // bits and the quotient is n >> 1. The result is the low bit, 1 for an odd number.
  EXPECT_EQ(bn_mod_u16_consttime(v.get(), 2), 1);
  EXPECT_EQ(bn_mod_u16_consttime(v.get(), 65535), static_cast<uint16_t>(((unsigned __int128)1 << 64 | 5) % 65535));
}

// BN_div on random signed operands up to 200 words, divisors whose bit length is a multiple of
// 64 among them, and numerators smaller than divisors; bn_div_consttime must agree for three
// bounds.
TEST_F(BnDiv, DivisionAgreesWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const Ctx ctx(BN_CTX_new());
  std::vector<std::pair<Num, Num>> cases;
  for (int i = 0; i < 400; i++) {
    const size_t nw = i < 40 ? rng() % 200 + 1 : rng() % 24;
    // About a third of the divisors get one to three words more than the numerator, for quotients
    // of zero; the others get at most one more. The first 40 cases replace this with an
    // independent width of up to 200 words.
    size_t dw = rng() % 3 == 0 ? nw + rng() % 3 + 1 : rng() % (nw + 1) + 1;
    if (i < 40) dw = rng() % 200 + 1;
    std::vector<BN_ULONG> dv = mixed_words(rng, dw);
    // A nonzero top word rules out division by zero and makes the word count of the divisor
    // minimal.
    if (dv.back() == 0) dv.back() = rng() | 1;
    if (i % 4 == 0) dv.back() |= kTop;  // a bit length that is a multiple of 64
    cases.push_back({make(mixed_words(rng, nw), rng() % 2 == 0), make(dv, rng() % 2 == 0)});
  }
  // The one-word divisor edge: u0 == y1 in the first step.
  cases.push_back({make({0, BN_MASK2, BN_MASK2}), make({BN_MASK2})});
  // Here a two-word divisor meets a numerator with an equal top word, where a digit estimated from
  // the top words alone would not fit in one word.
  cases.push_back({make({BN_MASK2, BN_MASK2 - 1, BN_MASK2}), make({BN_MASK2, BN_MASK2})});
  BigIntOracle oracle;
  for (const auto& [n, d] : cases) oracle.ask("div", {bn_hex(n.get()), bn_hex(d.get())});
  const std::vector<std::string> answers = oracle.answers();
  ASSERT_EQ(answers.size(), cases.size());
  const Num q(BN_new()), r(BN_new()), cq(BN_new()), cr(BN_new());
  for (size_t i = 0; i < cases.size(); i++) {
    const BIGNUM *n = cases[i].first.get(), *d = cases[i].second.get();
    SCOPED_TRACE(bn_hex(n) + " / " + bn_hex(d));
    ASSERT_EQ(BN_div(q.get(), r.get(), n, d, ctx.get()), 1);
    EXPECT_EQ(value_hex(q.get()) + " " + value_hex(r.get()), answers[i]);
    EXPECT_EQ(q->width, bn_minimal_width(q.get()));
    EXPECT_EQ(r->width, bn_minimal_width(r.get()));
    // bn_div_consttime refuses negative operands, so the magnitudes are divided again with BN_div
    // to get the reference for it.
    const Num un = make(words_of(n)), ud = make(words_of(d));
    const Num uq(BN_new()), ur(BN_new());
    ASSERT_EQ(BN_div(uq.get(), ur.get(), un.get(), ud.get(), ctx.get()), 1);
    const unsigned bits = BN_num_bits(ud.get());
    // The divisor is nonzero, so the bounds 0 and 1 hold, and its exact bit length is the largest
    // bound allowed. The bound may change the work done but not the result.
    for (unsigned min_bits : {0u, 1u, bits}) {
      ASSERT_EQ(bn_div_consttime(cq.get(), cr.get(), un.get(), ud.get(), min_bits, ctx.get()), 1);
      EXPECT_EQ(cq->width, un->width);
      EXPECT_EQ(cr->width, ud->width);
      EXPECT_EQ(BN_cmp(cq.get(), uq.get()), 0) << "bound " << min_bits;
      EXPECT_EQ(BN_cmp(cr.get(), ur.get()), 0) << "bound " << min_bits;
    }
  }
}

TEST_F(BnDiv, ModularProductsAgreeWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const Ctx ctx(BN_CTX_new());
  struct Case {
    Num a, b, m;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 200; i++) {
    std::vector<BN_ULONG> mv = mixed_words(rng, rng() % 12 + 1);
    // The top word becomes nonzero, so the modulus cannot be zero.
    mv.back() |= 1;
    cases.push_back({make(mixed_words(rng, rng() % 14), rng() % 2 == 0),
                     make(mixed_words(rng, rng() % 14), rng() % 2 == 0), make(mv, rng() % 2 == 0)});
  }
  BigIntOracle oracle;
  for (const auto& c : cases) {
    oracle.ask("nnmod", {bn_hex(c.a.get()), bn_hex(c.m.get())});
    oracle.ask("modmul", {bn_hex(c.a.get()), bn_hex(c.b.get()), bn_hex(c.m.get())});
    // The square is asked as a product of a with itself. That one answer checks both BN_mod_mul
    // with the same operand twice and BN_mod_sqr.
    oracle.ask("modmul", {bn_hex(c.a.get()), bn_hex(c.a.get()), bn_hex(c.m.get())});
  }
  const std::vector<std::string> answers = oracle.answers();
  ASSERT_EQ(answers.size(), 3 * cases.size());
  size_t k = 0;
  const Num r(BN_new());
  for (const auto& c : cases) {
    SCOPED_TRACE(bn_hex(c.a.get()) + ", " + bn_hex(c.b.get()) + " mod " + bn_hex(c.m.get()));
    ASSERT_EQ(BN_nnmod(r.get(), c.a.get(), c.m.get(), ctx.get()), 1);
    EXPECT_EQ(value_hex(r.get()), answers[k++]);
    ASSERT_EQ(BN_mod_mul(r.get(), c.a.get(), c.b.get(), c.m.get(), ctx.get()), 1);
    EXPECT_EQ(value_hex(r.get()), answers[k++]);
    const std::string& square = answers[k++];
    ASSERT_EQ(BN_mod_mul(r.get(), c.a.get(), c.a.get(), c.m.get(), ctx.get()), 1);
    EXPECT_EQ(value_hex(r.get()), square);
    ASSERT_EQ(BN_mod_sqr(r.get(), c.a.get(), c.m.get(), ctx.get()), 1);
    EXPECT_EQ(value_hex(r.get()), square);
  }
}

// Every divisor 2..65535 on random values of 1 to 32 words.
TEST_F(BnDiv, RemaindersBySixteenBitDivisorsAgreeWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  std::vector<Num> values;
  BigIntOracle oracle;
  // The counter is wider than 16 bits on purpose: a uint16_t would wrap from 65535 to 0 and the
  // loop would not end. The value for divisor d is kept at index d - 2.
  for (unsigned d = 2; d <= 65535; d++) {
    values.push_back(make(mixed_words(rng, rng() % 32 + 1)));
    oracle.ask("nnmod", {bn_hex(values.back().get()), tessil_test::hex_of(d)});
  }
  const std::vector<std::string> answers = oracle.answers();
  ASSERT_EQ(answers.size(), values.size());
  for (unsigned d = 2; d <= 65535; d++) {
    const BIGNUM* v = values[d - 2].get();
    ASSERT_EQ(tessil_test::hex_of(bn_mod_u16_consttime(v, static_cast<uint16_t>(d))), answers[d - 2])
        << bn_hex(v) << " mod " << d;
  }
}

// Under memcheck the operands (and the shift) are undefined: no branch and no address may
// depend on them.
TEST(ConstantTimeBn, DivisionShiftsAndReductionsOfSecretWords) {
  using tessil_test::declassify;
  using tessil_test::declassify_words;
  using tessil_test::secret;
  using tessil_test::secret_words;
  std::mt19937_64 rng(5);
  const Ctx ctx(BN_CTX_new());
  ASSERT_NE(ctx, nullptr);
  {
    std::vector<BN_ULONG> dv = mixed_words(rng, 3);
    // The divisor has all 192 bits, so the public bound 129 passed below holds; 129 is the
    // smallest bit length of a number that needs three words.
    dv.back() |= kTop;
    const Num n = make(mixed_words(rng, 6)), d = make(dv), q(BN_new()), r(BN_new());
    const Num wq(BN_new()), wr(BN_new());
    // The reference comes from the ordinary division, which must run before the operands are
    // marked because it is not meant to be free of branches on them.
    ASSERT_EQ(BN_div(wq.get(), wr.get(), n.get(), d.get(), ctx.get()), 1);
    secret_words(n.get());
    secret_words(d.get());
    ASSERT_EQ(bn_div_consttime(q.get(), r.get(), n.get(), d.get(), 129, ctx.get()), 1);
    // The results derive from secret words and count as secret too. They must be released before
    // the comparison, which may branch on them.
    declassify_words(q.get());
    declassify_words(r.get());
    EXPECT_EQ(BN_cmp(q.get(), wq.get()), 0);
    EXPECT_EQ(BN_cmp(r.get(), wr.get()), 0);
    // The remainder by a public 16-bit divisor, and the trailing zero count.
    const uint16_t want_mod = bn_mod_u16_consttime(wr.get(), 65521);
    // A fresh copy is marked, so that wr stays public.
    const Num rr = make(words_of(wr.get()));
    secret_words(rr.get());
    EXPECT_EQ(declassify(bn_mod_u16_consttime(rr.get(), 65521)), want_mod);
    const int want_zeros = BN_count_low_zero_bits(wq.get());
    const Num qq = make(words_of(wq.get()));
    secret_words(qq.get());
    EXPECT_EQ(declassify(BN_count_low_zero_bits(qq.get())), want_zeros);
  }
  {
    // A secret shift of a secret value.
    const Num a = make(mixed_words(rng, 4)), r(BN_new()), want(BN_new());
    // 77 is one word and 13 bits, so both parts of the shift are used, and it is below the 256
    // bits of the operand. The variable is not const because its bytes are marked secret.
    unsigned n = 77;
    ASSERT_EQ(BN_rshift(want.get(), a.get(), static_cast<int>(n)), 1);
    secret_words(a.get());
    secret(&n, sizeof n);
    ASSERT_EQ(bn_rshift_secret_shift(r.get(), a.get(), n, ctx.get()), 1);
    declassify_words(r.get());
    EXPECT_EQ(BN_ucmp(r.get(), want.get()), 0);
  }
  {
    // Modular add and sub of secret operands below a secret modulus.
    std::vector<BN_ULONG> m = mixed_words(rng, 4);
    // With the modulus's top word all ones and the top bits of a and b cleared, both operands are
    // below the modulus without a comparison, as the modular functions need.
    m.back() = BN_MASK2;
    std::vector<BN_ULONG> a = mixed_words(rng, 4), b = mixed_words(rng, 4);
    a.back() >>= 1;
    b.back() >>= 1;
    std::vector<BN_ULONG> sum(4), diff(4), tmp(4), want_sum(4), want_diff(4);
    // The references come from the same functions on public data, so this block checks that
    // marking changes nothing; the values themselves are checked in ModularWordRows.
    bn_mod_add_words(want_sum.data(), a.data(), b.data(), m.data(), tmp.data(), 4);
    bn_mod_sub_words(want_diff.data(), a.data(), b.data(), m.data(), tmp.data(), 4);
    for (auto* v : {&a, &b, &m}) secret(v->data(), sizeof(BN_ULONG) * 4);
    bn_mod_add_words(sum.data(), a.data(), b.data(), m.data(), tmp.data(), 4);
    bn_mod_sub_words(diff.data(), a.data(), b.data(), m.data(), tmp.data(), 4);
    declassify(sum.data(), sizeof(BN_ULONG) * 4);
    declassify(diff.data(), sizeof(BN_ULONG) * 4);
    EXPECT_EQ(sum, want_sum);
    EXPECT_EQ(diff, want_diff);
  }
}

}  // namespace
