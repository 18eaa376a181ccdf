// Montgomery kernels (each body called directly, and through the dispatch under every
// capability mask), the windowed kernels, and Montgomery contexts, against python3's integers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/bn/mont_kernels.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/thread.hpp"
#include "tessil/test/alloc_fail.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/secret.hpp"

namespace {

using namespace tessil;
using tessil_test::BigIntOracle;
using tessil_test::bn_hex;
using tessil_test::Ctx;
using tessil_test::ErrorsAre;
using tessil_test::kADX;
using tessil_test::kBMI1;
using tessil_test::kBMI2;
using tessil_test::make;
using tessil_test::Num;
using tessil_test::value_hex;
using tessil_test::words_hex;
using tessil_test::words_of;

using BnMont = tessil_test::CleanErrorQueue;
using BnMontCtx = tessil_test::CleanErrorQueue;
using DispatchBnMont = tessil_test::CleanErrorQueue;

using Words = std::vector<BN_ULONG>;

// Tests that call a MULX body directly must ask this first: a direct call bypasses the dispatch,
// and an unsupported instruction would stop the whole test program.
bool cpu_has_mulx() {
  return tessil_test::cpu_has(kBMI1) && tessil_test::cpu_has(kBMI2) && tessil_test::cpu_has(kADX);
}

using tessil_test::Mont;

// An odd modulus of num words whose top word is 1, all ones, or random.
Words modulus(std::mt19937_64& rng, size_t num, int top_kind) {
  Words n(num);
  for (auto& w : n) w = rng();
  n[0] |= 1;
  // For num = 1 this overwrites the word made odd above, so all three choices are odd themselves.
  // A top word of 1 puts N near R / 2^64, where values below R can be many times N; all ones puts
  // N just under R.
  n[num - 1] = top_kind == 0 ? 1 : top_kind == 1 ? BN_MASK2 : (rng() | 1);
  return n;
}

// A random value below n (same width).
using tessil_test::below;

// The 32-entry interleaved table, 64-byte aligned.
struct Table {
  // Thirty-two entries of num 8-byte words make 256 num bytes, already a multiple of 64 as
  // aligned_alloc wants. The aligned loads in bn_gather_row need at least 16-byte alignment. A num
  // of 0 still allocates one row.
  explicit Table(size_t num) : num(num), words(static_cast<BN_ULONG*>(std::aligned_alloc(64, 256 * (num == 0 ? 1 : num)))) {}
  ~Table() { std::free(words); }
  // The struct owns words; a copy would free the block twice.
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  size_t num;
  BN_ULONG* words;
};

// One case of a product: operands and modulus of num words.
struct Product {
  Words a, b, n;
  bool reduced;  // a, b < N (else only below R)
};

// Gives seven cases per size: for a modulus with top word 1 and for one with top word all ones, a
// random pair, (N - 1)^2 and (R - 1)^2, then one random square under a random modulus. The cases
// with equal operands also feed the squaring kernels.
std::vector<Product> product_cases(std::mt19937_64& rng, const std::vector<size_t>& nums) {
  std::vector<Product> cases;
  for (size_t num : nums) {
    for (int top = 0; top < 2; top++) {
      const Words n = modulus(rng, num, top);
      Words nm1 = n;
      // N is odd, so taking 1 from the low word does not borrow.
      nm1[0] -= 1;
      cases.push_back({below(rng, n), below(rng, n), n, true});
      cases.push_back({nm1, nm1, n, true});
      // (R - 1)^2 / R is about R, far above a small N, and the final correction subtracts N at
      // most once. The result is then only congruent to the answer, which reduced = false records.
      cases.push_back({Words(num, BN_MASK2), Words(num, BN_MASK2), n, false});
    }
    const Words n = modulus(rng, num, 2);
    const Words a = below(rng, n);
    cases.push_back({a, a, n, true});
  }
  return cases;
}

std::vector<std::string> mont_answers(const std::vector<Product>& cases) {
  BigIntOracle oracle;
  // The questions go out in case order, so answer i belongs to case i. The word count is part of
  // each question because it fixes R = 2^(64 num): 4 words mean R = 2^256.
  for (const auto& c : cases) {
    oracle.ask("mont", {words_hex(c.a.data(), c.a.size()), words_hex(c.b.data(), c.b.size()),
                        words_hex(c.n.data(), c.n.size()), tessil_test::hex_of(c.n.size())});
  }
  return oracle.answers();
}

// Words of the result taken modulo N, in the oracle's text.
std::string reduced_hex(const Words& r, const Words& n, BN_CTX* ctx) {
  const Num rn = make(r), nn = make(n), out(BN_new());
  EXPECT_EQ(BN_nnmod(out.get(), rn.get(), nn.get(), ctx), 1);
  return value_hex(out.get());
}

// Works in two stages: the portable body is checked against the oracle, then the other bodies must
// give the portable body's exact words. The exact match is asked for operands above N too, where
// the oracle can only confirm the residue.
TEST_F(BnMont, KernelsAgreeWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const Ctx ctx(BN_CTX_new());
  std::vector<size_t> nums;
  for (size_t n = 2; n <= 40; n++) nums.push_back(n);
  nums.push_back(64);
  nums.push_back(128);
  const std::vector<Product> cases = product_cases(rng, nums);
  const std::vector<std::string> answers = mont_answers(cases);
  ASSERT_EQ(answers.size(), cases.size());
  const bool mulx = cpu_has_mulx();
  for (size_t i = 0; i < cases.size(); i++) {
    const Product& c = cases[i];
    const size_t num = c.n.size();
    SCOPED_TRACE(::testing::Message() << num << " words, a " << words_hex(c.a.data(), num) << " N "
                                      << words_hex(c.n.data(), num));
    const BN_ULONG n0[2] = {bn_mont_n0(make(c.n).get()), 0};
    Words ref(num);
    ASSERT_EQ(bn_mul_mont_nohw(ref.data(), c.a.data(), c.b.data(), c.n.data(), n0, num), 1);
    if (c.reduced) {
      EXPECT_EQ(words_hex(ref.data(), num), answers[i]) << "fully reduced below N";
    } else {
      EXPECT_EQ(reduced_hex(ref, c.n, ctx.get()), answers[i]) << "congruent, below R";
    }
    // Runs one kernel three times: into a separate buffer, over a, and over b. The last two fail
    // if the kernel overwrites a factor before it has finished reading it.
    auto same = [&](const char* what, auto&& kernel) {
      // The filler is non-zero so that a word the kernel leaves unwritten does not pass for a zero
      // in ref.
      Words r(num, 0x5A5A);
      kernel(r.data(), c.a.data(), c.b.data());
      EXPECT_EQ(r, ref) << what;
      // rp = ap, rp = bp, rp = ap = bp.
      Words a = c.a, b = c.b;
      kernel(a.data(), a.data(), c.b.data());
      EXPECT_EQ(a, ref) << what << " into a";
      kernel(b.data(), c.a.data(), b.data());
      EXPECT_EQ(b, ref) << what << " into b";
    };
    same("nohw", [&](BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
      bn_mul_mont_nohw(r, a, b, c.n.data(), n0, num);
    });
    if (bn_mul4x_mont_capable(num)) {
      same("mul4x", [&](BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
        bn_mul4x_mont(r, a, b, c.n.data(), n0, num);
      });
      if (mulx) {
        same("mulx4x", [&](BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
          bn_mulx4x_mont(r, a, b, c.n.data(), n0, num);
        });
      }
    }
    // Equality by value picks the (N - 1)^2, (R - 1)^2 and random square cases; bn_sqr8x_mont
    // takes a single operand, so pointers play no part here.
    if (c.a == c.b && bn_sqr8x_mont_capable(num)) {
      for (BN_ULONG flag : {BN_ULONG{0}, BN_ULONG{1}}) {
        if (flag && !mulx) continue;
        Words r(num);
        bn_sqr8x_mont(r.data(), c.a.data(), flag, c.n.data(), n0, num);
        EXPECT_EQ(r, ref) << "sqr8x flag " << flag;
        Words a = c.a;
        bn_sqr8x_mont(a.data(), a.data(), flag, c.n.data(), n0, num);
        EXPECT_EQ(a, ref) << "sqr8x in place, flag " << flag;
      }
    }
  }
}

TEST(BnMontAdx, TheMulxBodiesNeedTheirFeatures) {
  // Where the processor lacks them, this says which; elsewhere the bodies ran above.
  TESSIL_REQUIRE_CPU(kBMI1, kBMI2, kADX);
  SUCCEED();
}

// Under each capability mask the dispatch picks a body the mask allows, and every body gives
// the words of the portable reference.
TEST_F(DispatchBnMont, ProductsThroughThePredicates) {
  std::mt19937_64 rng(tessil_test::test_seed());
  // 2, 3, 4, 7 and 33 words reach the portable body, and 12 and 20 the four-way product. 8, 16, 24
  // and 32 reach the squaring for equal operands and the four-way product otherwise.
  const std::vector<Product> cases = product_cases(rng, {2, 3, 4, 7, 8, 12, 16, 20, 24, 32, 33});
  const std::vector<std::string> answers = mont_answers(cases);
  ASSERT_EQ(answers.size(), cases.size());
  const Ctx ctx(BN_CTX_new());
  tessil_test::PathLog log;
  // Asked of the dispatch predicate and not of cpu_has_mulx, because what counts here is what the
  // current mask lets bn_mul_mont see.
  const bool mulx = bn_mulx_adx_capable();
  for (size_t i = 0; i < cases.size(); i++) {
    const Product& c = cases[i];
    const size_t num = c.n.size();
    SCOPED_TRACE(::testing::Message() << num << " words");
    const BN_ULONG n0[2] = {bn_mont_n0(make(c.n).get()), 0};
    Words r(num);
    // bn_mul_mont recognises a square by equal pointers, so two arrays with equal words would be
    // sent to the plain product.
    const bool square = c.a == c.b;
    // A square passes the same array twice.
    const BN_ULONG* bp = square ? c.a.data() : c.b.data();
    ASSERT_EQ(bn_mul_mont(r.data(), c.a.data(), bp, c.n.data(), n0, num), 1);
    EXPECT_EQ(c.reduced ? words_hex(r.data(), num) : reduced_hex(r, c.n, ctx.get()), answers[i]);
    const auto paths = log.take();
    ASSERT_EQ(paths.size(), 1u);
    bn_mul_path want = bn_mul_path::kMontNohw;
    // The size rules are spelled out instead of calling the capability helpers, so an altered
    // helper makes this fail. At 24 words a square expects the squaring kernel and other operands
    // the four-way product; 7 words expect the portable body.
    if (square && num >= 8 && num % 8 == 0) {
      want = mulx ? bn_mul_path::kMontSqrx8x : bn_mul_path::kMontSqr8x;
    } else if (num >= 8 && num % 4 == 0) {
      want = mulx ? bn_mul_path::kMontX4x : bn_mul_path::kMont4x;
    }
    EXPECT_EQ(paths[0].first, want);
  }
  // A 12-word square takes the four-way product, not the squaring.
  const Words n = modulus(rng, 12, 2), a = below(rng, n);
  const BN_ULONG n0[2] = {bn_mont_n0(make(n).get()), 0};
  Words r(12);
  bn_mul_mont(r.data(), a.data(), a.data(), n.data(), n0, 12);
  const auto paths = log.take();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].first, mulx ? bn_mul_path::kMontX4x : bn_mul_path::kMont4x);
}

TEST_F(BnMont, ScatterAndGatherEveryIndex) {
  std::mt19937_64 rng(tessil_test::test_seed());
  for (size_t num : {1, 2, 8, 33}) {
    Table table(num);
    for (size_t k = 0; k < 32 * num; k++) table.words[k] = rng();  // unrelated words
    std::vector<Words> entries(32);
    // All 32 entries are stored before one is fetched, so a scatter that spills into a
    // neighbouring entry shows up in the fetch loop.
    for (size_t power = 0; power < 32; power++) {
      entries[power] = Words(num);
      for (auto& w : entries[power]) w = rng();
      bn_scatter5(entries[power].data(), num, table.words, power);
    }
    for (size_t power = 0; power < 32; power++) {
      Words out(num, 0x5A5A);
      bn_gather5(out.data(), num, table.words, power);
      EXPECT_EQ(out, entries[power]) << num << " words, entry " << power;
    }
    // The selection masks compare the index with 0 to 31. From 32 on none of them matches, and the
    // OR of the masked words stays 0 whatever the table holds.
    for (size_t power : {32, 33, 63, 1000}) {
      Words out(num, 0x5A5A);
      bn_gather5(out.data(), num, table.words, power);
      EXPECT_EQ(out, Words(num, 0)) << "index " << power << " selects nothing";
    }
    bn_scatter5(entries[0].data(), 0, table.words, 3);  // stores nothing
  }
}

// A table of 32 values below R (some N or above), for the windowed products.
struct WindowCase {
  size_t num;
  Words n;
  BN_ULONG n0[2];
  std::unique_ptr<Table> table;
  std::vector<Words> entries;
};
WindowCase window_case(std::mt19937_64& rng, size_t num) {
  WindowCase w{num, modulus(rng, num, static_cast<int>(rng() % 3)), {0, 0}, std::make_unique<Table>(num), {}};
  w.n0[0] = bn_mont_n0(make(w.n).get());
  for (size_t k = 0; k < 32; k++) {
    // Entries 3, 10, 17, 24 and 31 are R - 1 and the others are below N, so a test can pick an
    // extreme factor by its index.
    Words e = k % 7 == 3 ? Words(num, BN_MASK2) : below(rng, w.n);
    bn_scatter5(e.data(), num, w.table->words, k);
    w.entries.push_back(e);
  }
  return w;
}

// Checks the gather multiply against an ordinary product with the same entry. At 3 and 5 words the
// result is fully corrected and must match word for word; at 8 and 16 it is only partially
// corrected, so it is compared mod N first and then, word for word, between the bodies.
TEST_F(BnMont, MultiplyWithGatherForEveryIndex) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const Ctx ctx(BN_CTX_new());
  const bool mulx = cpu_has_mulx();
  for (size_t num : {3, 5, 8, 16}) {
    WindowCase w = window_case(rng, num);
    const Words a = rng() % 2 ? Words(num, BN_MASK2) : below(rng, w.n);
    for (size_t power = 0; power < 32; power++) {
      SCOPED_TRACE(::testing::Message() << num << " words, entry " << power);
      // The reference: the same product with the entry as a plain factor, taken modulo N.
      Words want(num);
      bn_mul_mont_nohw(want.data(), a.data(), w.entries[power].data(), w.n.data(), w.n0, num);
      Words r(num);
      bn_mul_mont_gather5(r.data(), a.data(), w.table->words, w.n.data(), w.n0, num, power);
      EXPECT_EQ(reduced_hex(r, w.n, ctx.get()), reduced_hex(want, w.n, ctx.get()));
      if (num % 8 != 0) {
        EXPECT_EQ(r, want) << "fully corrected";
        continue;
      }
      Words base(num), x(num);
      bn_mul4x_mont_gather5(base.data(), a.data(), w.table->words, w.n.data(), w.n0, num, power);
      EXPECT_EQ(base, r);
      if (mulx) {
        bn_mulx4x_mont_gather5(x.data(), a.data(), w.table->words, w.n.data(), w.n0, num, power);
        EXPECT_EQ(x, base) << "the MULX body";
      }
      // In place, as the exponentiation calls it.
      Words in_place = a;
      bn_mul_mont_gather5(in_place.data(), in_place.data(), w.table->words, w.n.data(), w.n0, num,
                          power);
      EXPECT_EQ(in_place, r);
    }
  }
}

TEST_F(BnMont, PowerStepIsFiveSquaringsAndAGatherMultiply) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const Ctx ctx(BN_CTX_new());
  const bool mulx = cpu_has_mulx();
  for (size_t num : {8, 16}) {
    WindowCase w = window_case(rng, num);
    for (size_t power : {0, 1, 17, 31}) {
      SCOPED_TRACE(::testing::Message() << num << " words, entry " << power);
      // Index 17 joins two extremes: a is R - 1, and entry 17 is all ones too because 17 % 7 = 3.
      // Entry 31 is also all ones, but with an a below N.
      const Words a = power == 17 ? Words(num, BN_MASK2) : below(rng, w.n);
      // The expected value is built from separate steps: five squarings turn the form of x into
      // that of x^32, then the table entry is multiplied in. Passing want as both factors makes
      // bn_mul_mont choose its squaring kernel at 8 and 16 words.
      Words want = a;
      for (int k = 0; k < 5; k++) bn_mul_mont(want.data(), want.data(), want.data(), w.n.data(), w.n0, num);
      bn_mul_mont_gather5(want.data(), want.data(), w.table->words, w.n.data(), w.n0, num, power);
      Words base(num);
      bn_power5_nohw(base.data(), a.data(), w.table->words, w.n.data(), w.n0, num, power);
      // The two routes may stop at different representatives below R, so only the residues are
      // compared. The results after this one come from power bodies alone and must match base
      // exactly.
      EXPECT_EQ(reduced_hex(base, w.n, ctx.get()), reduced_hex(want, w.n, ctx.get()));
      Words r = a;
      bn_power5(r.data(), r.data(), w.table->words, w.n.data(), w.n0, num, power);
      EXPECT_EQ(r, base);
      if (mulx) {
        Words x(num);
        bn_powerx5(x.data(), a.data(), w.table->words, w.n.data(), w.n0, num, power);
        EXPECT_EQ(x, base) << "the MULX body";
      }
    }
  }
}

// Operands near R with a modulus whose top word is 1: nearly every square carries out of its
// top word, so the MULX bodies' carry handling (the reduction's carries between its groups of
// eight steps, the corrections) runs on every call; they must give the portable bodies' words.
TEST_F(BnMont, MulxBodiesCarryLikeThePortableOnes) {
  TESSIL_REQUIRE_CPU(kBMI1, kBMI2, kADX);
  std::mt19937_64 rng(tessil_test::test_seed());
  for (size_t num : {8, 16, 24, 32, 64}) {
    SCOPED_TRACE(::testing::Message() << num << " words");
    Words n = modulus(rng, num, 0);
    const BN_ULONG n0[2] = {bn_mont_n0(make(n).get()), 0};
    Table table(num);
    for (size_t k = 0; k < 32 * num; k++) table.words[k] = BN_MASK2 - (rng() & 3);
    int carried = 0;
    for (int round = 0; round < 8; round++) {
      Words a(num, BN_MASK2);
      if (round % 2 == 1) {
        for (auto& w : a) w = rng() | (BN_ULONG{1} << 63);
      }
      // The square and the reduction are run by hand just to see the carry word, which
      // bn_sqr8x_mont does not hand out. t is dropped afterwards.
      Words t(2 * num);
      bn_sqr8x_internal(t.data(), a.data(), num);
      carried += bn_sqr8x_reduction(t.data(), n.data(), n0[0], num) != 0;
      Words want(num), got(num);
      bn_sqr8x_mont(want.data(), a.data(), 0, n.data(), n0, num);
      bn_sqr8x_mont(got.data(), a.data(), 1, n.data(), n0, num);
      EXPECT_EQ(got, want) << "square";
      const size_t power = rng() % 32;
      bn_power5_nohw(want.data(), a.data(), table.words, n.data(), n0, num, power);
      bn_powerx5(got.data(), a.data(), table.words, n.data(), n0, num, power);
      EXPECT_EQ(got, want) << "power step";
      bn_mul4x_mont_gather5(want.data(), a.data(), table.words, n.data(), n0, num, power);
      bn_mulx4x_mont_gather5(got.data(), a.data(), table.words, n.data(), n0, num, power);
      EXPECT_EQ(got, want) << "multiply with gather";
    }
    // Only the four even rounds, where a = R - 1, have to carry: the square over R is about R - 2,
    // and the multiple of N added by the reduction pushes it past R. In the odd rounds a is at
    // least R / 2, which does not force a carry.
    EXPECT_GE(carried, 4) << "the squares of R - 1 carry";
  }
}

// The MULX square and reduction word for word against the portable ones, on random and edge
// operands: the square's 2 num words, and the reduction of any 2 num-word t (all ones carries
// out of every word), its top half and its carry. 16 words has a reduction of its own.
TEST_F(BnMont, MulxSquareAndReductionWordForWord) {
  TESSIL_REQUIRE_CPU(kBMI1, kBMI2, kADX);
  std::mt19937_64 rng(tessil_test::test_seed());
  for (size_t num : {8, 16, 24, 32}) {
    // In 400 rounds the cycles of 3, 5 and 7 below meet in all their 105 combinations; 40 rounds
    // reach only some of them.
    const int rounds = num == 16 ? 400 : 40;
    int carried = 0;
    for (int round = 0; round < rounds; round++) {
      // The kind of modulus and the kind of t both follow round % 3, so they come in pairs: top
      // word 1 with the true square, top word all ones with an all-ones t, random with random.
      // When round % 7 is 6, N is R - 1 instead.
      Words n = round % 7 == 6 ? Words(num, BN_MASK2) : modulus(rng, num, round % 3);
      const BN_ULONG n0[2] = {bn_mont_n0(make(n).get()), 0};
      // Random below N, N - 1, R - 1, alternate words all ones, one word set.
      Words a = below(rng, n);
      if (round % 5 == 1) {
        a = n;
        a[0] -= 1;
      } else if (round % 5 == 2) {
        a = Words(num, BN_MASK2);
      } else if (round % 5 == 3) {
        for (size_t j = 0; j < num; j++) a[j] = j % 2 ? BN_MASK2 : 0;
      } else if (round % 5 == 4) {
        a = Words(num, 0);
        // With a single non-zero word j the cross products vanish and one square remains, which
        // lands in words 2 j and 2 j + 1 of the result.
        a[rng() % num] = rng();
      }
      SCOPED_TRACE(::testing::Message() << num << " words, round " << round << ", a "
                                        << words_hex(a.data(), num) << " N "
                                        << words_hex(n.data(), num));
      Words want(2 * num), got(2 * num, 0x5A5A);
      bn_sqr8x_internal(want.data(), a.data(), num);
      bn_sqrx8x_internal(got.data(), a.data(), num);
      ASSERT_EQ(got, want) << "square";
      // The reduction of the square itself, of all ones, and of random words.
      Words t = want;
      if (round % 3 == 1) {
        t = Words(2 * num, BN_MASK2);
      } else if (round % 3 == 2) {
        for (auto& w : t) w = rng();
      }
      Words tp = t, tx = t;
      const BN_ULONG cp = bn_sqr8x_reduction(tp.data(), n.data(), n0[0], num);
      const BN_ULONG cx = bn_sqrx8x_reduction(tx.data(), n.data(), n0[0], num);
      EXPECT_EQ(cx, cp) << "reduction carry";
      // The result is the upper half and the carry. The lower num words are not compared, because
      // the interface gives them no meaning after the call.
      EXPECT_EQ(Words(tx.begin() + num, tx.end()), Words(tp.begin() + num, tp.end()))
          << "reduction";
      carried += cp != 0;
      Words rp(num), rx(num);
      bn_sqr8x_mont(rp.data(), a.data(), 0, n.data(), n0, num);
      bn_sqr8x_mont(rx.data(), a.data(), 1, n.data(), n0, num);
      EXPECT_EQ(rx, rp) << "Montgomery square";
    }
    // An all-ones t is R^2 - 1. Its low half is not zero, so the reduction adds a non-zero
    // multiple of N and the sum reaches R^2. Each round with round % 3 = 1 therefore carries out.
    EXPECT_GT(carried, 0) << num << " words: some reductions carry out";
  }
}

// The windowed entries under each mask give the words of the portable bodies.
TEST_F(DispatchBnMont, WindowedKernelsThroughThePredicates) {
  std::mt19937_64 rng(tessil_test::test_seed());
  for (size_t num : {5, 8, 16}) {
    WindowCase w = window_case(rng, num);
    const Words a = below(rng, w.n);
    for (size_t power : {0, 9, 31}) {
      Words r(num), base(num);
      bn_mul_mont_gather5(r.data(), a.data(), w.table->words, w.n.data(), w.n0, num, power);
      // At 8 and 16 words the base bodies serve as the reference, because partial correction need
      // not give the portable kernel's words. At 5 words the product is fully corrected and can be
      // held against the portable kernel with the plain entry.
      if (num % 8 == 0) {
        bn_mul4x_mont_gather5(base.data(), a.data(), w.table->words, w.n.data(), w.n0, num, power);
        EXPECT_EQ(r, base);
        bn_power5(r.data(), a.data(), w.table->words, w.n.data(), w.n0, num, power);
        bn_power5_nohw(base.data(), a.data(), w.table->words, w.n.data(), w.n0, num, power);
        EXPECT_EQ(r, base);
      } else {
        bn_mul_mont_nohw(base.data(), a.data(), w.entries[power].data(), w.n.data(), w.n0, num);
        EXPECT_EQ(r, base);
      }
    }
  }
}

// ---- contexts ----

TEST_F(BnMontCtx, SetUpRows) {
  const Ctx ctx(BN_CTX_new());
  // N = 1.
  const Num one = make({1});
  for (int consttime = 0; consttime < 2; consttime++) {
    Mont m(consttime ? BN_MONT_CTX_new_consttime(one.get(), ctx.get())
                     : BN_MONT_CTX_new_for_modulus(one.get(), ctx.get()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->n0[0], BN_MASK2);
    EXPECT_EQ(m->n0[1], 0u);
    EXPECT_EQ(words_of(&m->RR), (Words{0}));
    const Num r(BN_new());
    ASSERT_EQ(bn_one_to_montgomery(r.get(), m.get(), ctx.get()), 1);
    EXPECT_TRUE(BN_is_zero(r.get()));
  }
  // Refused moduli, in the order of the checks, through both set-ups.
  const struct {
    Words w;
    bool neg;
    int reason;
  } bad[] = {{{}, false, BN_R_DIV_BY_ZERO},
             {{2}, false, BN_R_CALLED_WITH_EVEN_MODULUS},
             {{3}, true, BN_R_NEGATIVE_NUMBER},
             {{4}, true, BN_R_CALLED_WITH_EVEN_MODULUS}};
  // -4 breaks two rules and must be reported as even, which fixes the order of those checks. Both
  // set-ups must give the same reason, since they share bn_mont_ctx_set_N_and_n0.
  for (const auto& row : bad) {
    const Num mod = make(row.w, row.neg);
    EXPECT_EQ(BN_MONT_CTX_new_for_modulus(mod.get(), ctx.get()), nullptr);
    EXPECT_ERRORS({ERR_LIB_BN, row.reason});
    EXPECT_EQ(BN_MONT_CTX_new_consttime(mod.get(), ctx.get()), nullptr);
    EXPECT_ERRORS({ERR_LIB_BN, row.reason});
  }
  // 1024 words are accepted (also with leading zero words, stored minimal); 1025 are not.
  Words big(1024, 0x0123456789abcdef);
  big[0] |= 1;
  big.push_back(0);
  const Num m1024 = make(big);
  // The null pool makes BN_MONT_CTX_set create and free one of its own.
  Mont m(BN_MONT_CTX_new_for_modulus(m1024.get(), nullptr));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->N.width, 1024);
  EXPECT_EQ(m->RR.width, 1024);
  big.back() = 1;
  const Num m1025 = make(big);
  EXPECT_EQ(BN_MONT_CTX_new_for_modulus(m1025.get(), ctx.get()), nullptr);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG});
  const Num padded = make({0x1234567, 5, 0, 0});
  Mont mp(BN_MONT_CTX_new_consttime(padded.get(), ctx.get()));
  ASSERT_NE(mp, nullptr);
  EXPECT_EQ(mp->N.width, 2);
  EXPECT_EQ(mp->RR.width, 2);
  // Copies: onto itself unchanged; onto another, every field.
  EXPECT_EQ(BN_MONT_CTX_copy(mp.get(), mp.get()), mp.get());
  Mont copy(BN_MONT_CTX_new());
  ASSERT_EQ(BN_MONT_CTX_copy(copy.get(), mp.get()), copy.get());
  EXPECT_EQ(BN_cmp(&copy->N, &mp->N), 0);
  EXPECT_EQ(words_of(&copy->RR), words_of(&mp->RR));
  EXPECT_EQ(copy->n0[0], mp->n0[0]);
  // The word-level reduction refuses inconsistent sizes.
  BN_ULONG r[2], a[4] = {1, 2, 3, 0};
  // mp has a two-word modulus, so the input must be exactly 4 words; 3 are refused before a or r
  // is touched.
  EXPECT_EQ(bn_from_montgomery_in_place(r, 2, a, 3, mp.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED});
  // n0 for N[0] = 3.
  EXPECT_EQ(bn_mont_n0(make({3}).get()), BN_MASK2 / 3);
}

// n0 N[0] = -1, R^2 mod N from both set-ups against python3, and the conversions.
TEST_F(BnMontCtx, ContextsAgreeWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const Ctx ctx(BN_CTX_new());
  for (int i = 0; i < 1000; i++) {
    const BN_ULONG w = rng() | 1;
    ASSERT_EQ(bn_mont_n0(make({w}).get()) * w, BN_MASK2) << w;
  }
  std::vector<Num> moduli;
  BigIntOracle oracle;
  for (size_t num = 1; num <= 70; num++) {
    moduli.push_back(make(modulus(rng, num, static_cast<int>(num % 3))));
    const Num r2 = make({});
    // Bit 128 num is R^2, since R = 2^(64 num); for 2 words that is 2^256.
    ASSERT_EQ(BN_set_bit(r2.get(), static_cast<int>(128 * num)), 1);
    oracle.ask("nnmod", {bn_hex(r2.get()), bn_hex(moduli.back().get())});
  }
  const std::vector<std::string> answers = oracle.answers();
  ASSERT_EQ(answers.size(), moduli.size());
  for (size_t i = 0; i < moduli.size(); i++) {
    const BIGNUM* mod = moduli[i].get();
    SCOPED_TRACE(bn_hex(mod));
    Mont vt(BN_MONT_CTX_new_for_modulus(mod, ctx.get()));
    Mont ct(BN_MONT_CTX_new_consttime(mod, ctx.get()));
    ASSERT_NE(vt, nullptr);
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(vt->RR.width, mod->width);
    // Division and repeated doubling reach R^2 mod N by different routes, and both must store it
    // at the same width.
    EXPECT_EQ(words_of(&vt->RR), words_of(&ct->RR));
    EXPECT_EQ(value_hex(&vt->RR), answers[i]);
    // from(to(x)) = x; one_to_montgomery = to(1); kernel and pool paths agree.
    const Num x = make(below(rng, words_of(mod))), xm(BN_new()), back(BN_new());
    ASSERT_EQ(BN_to_montgomery(xm.get(), x.get(), ct.get(), ctx.get()), 1);
    ASSERT_EQ(BN_from_montgomery(back.get(), xm.get(), ct.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(back.get(), x.get()), 0);
    const Num one_m(BN_new()), to_one(BN_new());
    ASSERT_EQ(bn_one_to_montgomery(one_m.get(), ct.get(), ctx.get()), 1);
    // The constant one has a single word, so for wider moduli this product takes the pool path,
    // while bn_one_to_montgomery subtracts N from R or reduces RR. Both must land on R mod N.
    ASSERT_EQ(BN_to_montgomery(to_one.get(), BN_value_one(), ct.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(one_m.get(), to_one.get()), 0);
    EXPECT_EQ(one_m->width, mod->width);
    // narrow holds the value of x without leading zero words. When that makes it shorter than N,
    // as can happen if N has top word 1, its product takes the pool path and must equal the
    // kernel's. For a one-word modulus both calls use the pool path.
    const Num narrow = make(words_of(x.get())), kernel(BN_new()), pool(BN_new());
    bn_set_minimal_width(narrow.get());
    ASSERT_EQ(BN_mod_mul_montgomery(kernel.get(), x.get(), xm.get(), ct.get(), ctx.get()), 1);
    ASSERT_EQ(BN_mod_mul_montgomery(pool.get(), narrow.get(), xm.get(), ct.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(kernel.get(), pool.get()), 0);
    EXPECT_EQ(bn_less_than_montgomery_R(kernel.get(), ct.get()), 1);
    // r = a, r = b, r = a = b.
    const Num a = make(words_of(x.get())), b = make(words_of(xm.get()));
    ASSERT_EQ(BN_mod_mul_montgomery(a.get(), a.get(), xm.get(), ct.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(a.get(), kernel.get()), 0);
    ASSERT_EQ(BN_mod_mul_montgomery(b.get(), x.get(), b.get(), ct.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(b.get(), kernel.get()), 0);
    // s1 is both factors and, in the second call, the result as well, so s2 has to be computed
    // first.
    const Num s1 = make(words_of(x.get())), s2(BN_new());
    ASSERT_EQ(BN_mod_mul_montgomery(s2.get(), s1.get(), s1.get(), ct.get(), ctx.get()), 1);
    ASSERT_EQ(BN_mod_mul_montgomery(s1.get(), s1.get(), s1.get(), ct.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(s1.get(), s2.get()), 0);
    // 2^(128 n) does not fit 2n words.
    const Num too_big = make({});
    ASSERT_EQ(BN_set_bit(too_big.get(), 128 * mod->width), 1);
    EXPECT_EQ(BN_from_montgomery(back.get(), too_big.get(), ct.get(), ctx.get()), 0);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG});
    const Num neg = make({1}, true);
    EXPECT_EQ(BN_mod_mul_montgomery(back.get(), neg.get(), x.get(), ct.get(), ctx.get()), 0);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_NEGATIVE_NUMBER});
    EXPECT_EQ(bn_less_than_montgomery_R(neg.get(), ct.get()), 0);
  }
}

TEST_F(BnMontCtx, SmallFormsAgreeWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const Ctx ctx(BN_CTX_new());
  struct Case {
    Mont mont;
    Words a, b, wide;
  };
  std::vector<Case> cases;
  BigIntOracle oracle;
  for (size_t num = 1; num <= 9; num++) {
    for (int k = 0; k < 3; k++) {
      const Words n = modulus(rng, num, k);
      Mont m(BN_MONT_CTX_new_for_modulus(make(n).get(), ctx.get()));
      ASSERT_NE(m, nullptr);
      // The third case of each size is one word short, which exercises the zero padding in
      // bn_from_montgomery_small.
      Words wide(2 * num - (k == 2 ? 1 : 0));
      for (auto& w : wide) w = rng();
      // A zero top word keeps wide below 2^(64 (2 num - 1)). N is at least 2^(64 (num - 1))
      // because its top word is non-zero, so N R is no smaller than that bound, as the single
      // final subtraction needs.
      wide.back() = 0;  // below N R
      const Words a = below(rng, n), b = below(rng, n);
      const std::string nh = words_hex(n.data(), num), numh = tessil_test::hex_of(num);
      oracle.ask("mont", {words_hex(a.data(), num), words_hex(b.data(), num), nh, numh});
      oracle.ask("mont", {words_hex(a.data(), num), words_hex(a.data(), num), nh, numh});
      oracle.ask("mont", {words_hex(wide.data(), wide.size()), "1", nh, numh});
      cases.push_back({std::move(m), a, b, wide});
    }
  }
  const std::vector<std::string> answers = oracle.answers();
  ASSERT_EQ(answers.size(), 3 * cases.size());
  // Each case asked three questions, so k steps through the answers in the order they were asked,
  // and the three checks below must keep that order.
  size_t k = 0;
  for (const auto& c : cases) {
    const size_t num = c.a.size();
    SCOPED_TRACE(::testing::Message() << num << " words, N " << bn_hex(&c.mont->N));
    Words r(num);
    bn_mod_mul_montgomery_small(r.data(), c.a.data(), c.b.data(), num, c.mont.get());
    EXPECT_EQ(words_hex(r.data(), num), answers[k++]);
    // One array serves as both factors and as the result. At one word the equal pointers choose
    // bn_sqr_small, whose output goes to a buffer first; from two words on the kernel handles the
    // overlap.
    Words sq = c.a;
    bn_mod_mul_montgomery_small(sq.data(), sq.data(), sq.data(), num, c.mont.get());
    EXPECT_EQ(words_hex(sq.data(), num), answers[k++]);
    bn_from_montgomery_small(r.data(), num, c.wide.data(), c.wide.size(), c.mont.get());
    EXPECT_EQ(words_hex(r.data(), num), answers[k++]);
    const Num an = make(c.a), want(BN_new());
    ASSERT_EQ(BN_to_montgomery(want.get(), an.get(), c.mont.get(), ctx.get()), 1);
    bn_to_montgomery_small(r.data(), c.a.data(), num, c.mont.get());
    EXPECT_EQ(r, words_of(want.get()));
  }
}

TEST(BnMontCtxDeathTest, SmallFormsCheckTheirSizes) {
  const Ctx ctx(BN_CTX_new());
  // The modulus has two words, so a count of 3 disagrees with it and 5 input words exceed the
  // limit of 4. The arrays are larger than either, so the size check is what ends the process.
  const Num n = make({0x11, 1});
  Mont m(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
  ASSERT_NE(m, nullptr);
  BN_ULONG r[20] = {0}, a[20] = {0};
  EXPECT_DEATH(bn_mod_mul_montgomery_small(r, a, a, 3, m.get()), "tessil: fatal error");
  EXPECT_DEATH(bn_from_montgomery_small(r, 2, a, 5, m.get()), "tessil: fatal error");
}

// Sixteen threads asking for the same cached context: one is built (the allocations of all
// threads together are those of one build) and every one sees it.
TEST_F(BnMontCtx, LockedSetUpBuildsOneContext) {
  CRYPTO_MUTEX lock;
  CRYPTO_MUTEX_init(&lock);
  BN_MONT_CTX* shared = nullptr;
  const Num mod = make({0xfffffffffffffff1, 0x1234});
  long one_build;
  {
    // The reference build uses a new BN_CTX, as each thread does, because what the pool allocates
    // while growing is part of the count. Creating the pool itself stays outside the count in both
    // places.
    BN_CTX* ctx = BN_CTX_new();
    one_build = tessil_test::count_allocations(
        [&] { BN_MONT_CTX_free(BN_MONT_CTX_new_for_modulus(mod.get(), ctx)); });
    BN_CTX_free(ctx);
  }
  std::vector<BN_MONT_CTX*> seen(16);
  std::vector<long> allocations(16);
  std::atomic<int> go{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; t++) {
    threads.emplace_back([&, t] {
      BN_CTX* ctx = BN_CTX_new();
      // Spins until go is set, so the threads enter the locked set-up close together instead of
      // one after another.
      while (go.load() == 0) {
      }
      allocations[t] = tessil_test::count_allocations(
          [&] { EXPECT_EQ(BN_MONT_CTX_set_locked(&shared, &lock, mod.get(), ctx), 1); });
      CRYPTO_MUTEX_lock_read(&lock);
      seen[t] = shared;
      CRYPTO_MUTEX_unlock_read(&lock);
      BN_CTX_free(ctx);
    });
  }
  go = 1;
  for (auto& th : threads) th.join();
  ASSERT_NE(shared, nullptr);
  for (auto* s : seen) EXPECT_EQ(s, shared);
  long total = 0;
  for (long n : allocations) total += n;
  // A thread that finds the pointer already set, before or under the write lock, builds nothing.
  // The sum therefore equals one build only when a single thread did the work.
  EXPECT_EQ(total, one_build) << "more than one context was built";
  BN_MONT_CTX_free(shared);
  CRYPTO_MUTEX_cleanup(&lock);
}

// Under memcheck the operands, the table and the index are undefined.
TEST(ConstantTimeBn, MontgomeryKernelsOfSecretWords) {
  using tessil_test::declassify;
  using tessil_test::secret;
  std::mt19937_64 rng(3);
  const bool mulx = cpu_has_mulx();
  for (size_t num : {5, 8, 16}) {
    const Words n = modulus(rng, num, 2);
    const Words a = below(rng, n), b = below(rng, n);
    BN_ULONG w0 = n[0];
    secret(&w0, sizeof w0);
    // The lowest word is secret while n0 is computed, which runs bn_mont_n0 on undefined data. n0
    // itself is then declassified before it goes to the kernels.
    const BN_ULONG n0[2] = {declassify(bn_mont_n0(make({w0}).get())), 0};
    Words want(num);
    bn_mul_mont_nohw(want.data(), a.data(), b.data(), n.data(), n0, num);
    // The originals stay public for the expected values; the copies are marked for the calls under
    // test.
    Words sa = a, sb = b, r(num);
    secret(sa.data(), 8 * num);
    secret(sb.data(), 8 * num);
    auto check = [&](const char* what) {
      // The comparison branches on the words, so the result must be declassified first or memcheck
      // would report the test itself.
      declassify(r.data(), 8 * num);
      EXPECT_EQ(r, want) << what << ", " << num << " words";
    };
    bn_mul_mont_nohw(r.data(), sa.data(), sb.data(), n.data(), n0, num);
    check("nohw");
    if (bn_mul4x_mont_capable(num)) {
      bn_mul4x_mont(r.data(), sa.data(), sb.data(), n.data(), n0, num);
      check("mul4x");
      if (mulx) {
        bn_mulx4x_mont(r.data(), sa.data(), sb.data(), n.data(), n0, num);
        check("mulx4x");
      }
      // check reads want by reference, so from here on it expects the square.
      bn_mul_mont_nohw(want.data(), a.data(), a.data(), n.data(), n0, num);
      for (BN_ULONG flag : {BN_ULONG{0}, BN_ULONG{1}}) {
        if (flag && !mulx) continue;
        bn_sqr8x_mont(r.data(), sa.data(), flag, n.data(), n0, num);
        check("sqr8x");
      }
    }
    // The windowed kernels with the table and the index secret.
    std::mt19937_64 trng(num);
    WindowCase w = window_case(trng, num);
    size_t power = 13;
    Words out(num), base(num);
    // Computed before the table and the index are marked, so base stays public and can be
    // compared.
    bn_mul_mont_gather5(base.data(), a.data(), w.table->words, w.n.data(), w.n0, num, power);
    secret(w.table->words, 256 * num);
    secret(&power, sizeof power);
    bn_gather5(out.data(), num, w.table->words, power);
    declassify(out.data(), 8 * num);
    EXPECT_EQ(out, w.entries[13]);
    bn_mul_mont_gather5(out.data(), sa.data(), w.table->words, w.n.data(), w.n0, num, power);
    declassify(out.data(), 8 * num);
    EXPECT_EQ(out, base);
    if (num % 8 == 0) {
      // These outputs are not compared; the calls run so that memcheck sees their branches and
      // addresses with secret data. The values are covered by the power step and gather tests.
      bn_power5_nohw(out.data(), sa.data(), w.table->words, w.n.data(), w.n0, num, power);
      if (mulx) {
        bn_mulx4x_mont_gather5(out.data(), sa.data(), w.table->words, w.n.data(), w.n0, num, power);
        bn_powerx5(out.data(), sa.data(), w.table->words, w.n.data(), w.n0, num, power);
      }
    }
  }
  // The number-level product on both paths, the reduction and the small forms.
  const Ctx ctx(BN_CTX_new());
  // One word goes through the pool path, 3 and 4 words through the portable kernel, as the
  // four-way one starts at 8.
  for (size_t num : {1, 3, 4}) {
    const Words n = modulus(rng, num, 1);
    Mont m(BN_MONT_CTX_new_for_modulus(make(n).get(), ctx.get()));
    ASSERT_NE(m, nullptr);
    const Num a = make(below(rng, n)), b = make(below(rng, n)), r(BN_new());
    // Taken from b before the marking. With fewer words than N it moves the second product below
    // to the pool path for 3 and 4 words as well.
    const Num narrow = make({b->d[0]});
    tessil_test::secret_words(a.get());
    tessil_test::secret_words(b.get());
    tessil_test::secret_words(narrow.get());
    ASSERT_EQ(BN_mod_mul_montgomery(r.get(), a.get(), b.get(), m.get(), ctx.get()), 1);
    ASSERT_EQ(BN_mod_mul_montgomery(r.get(), a.get(), narrow.get(), m.get(), ctx.get()), 1);
    ASSERT_EQ(BN_mod_mul_montgomery(r.get(), a.get(), a.get(), m.get(), ctx.get()), 1);
    Words small(num);
    bn_mod_mul_montgomery_small(small.data(), a->d, b->d, num, m.get());
    bn_mod_mul_montgomery_small(small.data(), a->d, a->d, num, m.get());
    bn_from_montgomery_small(small.data(), num, a->d, num, m.get());
  }
}

}  // namespace
