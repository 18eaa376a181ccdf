// The vector exponentiations: the 1024-bit AVX2 routine (directly and through the constant-time
// exponentiation under every mask), and the paired 52-bit exponentiation on the word-serial model
// everywhere and on the AVX-512 IFMA kernels where the processor has them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tessil/asm/x86_64/rsaz_x2_ref.hpp"
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/bn/rsaz.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/alloc_fail.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/secret.hpp"

// The window loop's reads, while a trace is being recorded.
namespace {
// Null means no recording. The trace test points this at a vector on its own stack, so it has to
// be null again before that vector goes out of scope. Being thread_local, it collects only calls
// made on the thread that set it.
thread_local std::vector<std::pair<int, size_t>>* rsaz_trace = nullptr;
}
TESSIL_BEGIN_NAMESPACE
void rsaz_x2_trace_for_testing(int what, size_t value) {
  // Pairs are appended in call order, so comparing two traces compares the sequence of reads as
  // well as their values. With no trace set the call does nothing, and the other tests can run the
  // same loop.
  if (rsaz_trace != nullptr) rsaz_trace->push_back({what, value});
}
TESSIL_END_NAMESPACE

namespace {

using namespace tessil;
using tessil_test::BigIntOracle;
using tessil_test::Ctx;
using tessil_test::make;
using tessil_test::Num;
using tessil_test::words_hex;

using BnRsazAvx2 = tessil_test::CleanErrorQueue;
using BnRsazX2 = tessil_test::CleanErrorQueue;
using DispatchBnRsaz = tessil_test::CleanErrorQueue;
using ConstantTimeBnRsaz = tessil_test::CleanErrorQueue;

using Words = std::vector<BN_ULONG>;

using tessil_test::Mont;

using tessil_test::random_words;

// An odd modulus of exactly 64 n bits.
Words full_modulus(std::mt19937_64& rng, size_t n) {
  // The low bit makes the modulus odd, which Montgomery arithmetic needs: n0 is an inverse modulo
  // a power of two and exists only for odd numbers. The top bit fixes the length at 64 n bits. n
  // must be at least 1.
  Words m = random_words(rng, n);
  m[0] |= 1;
  m[n - 1] |= BN_ULONG{1} << 63;
  return m;
}

// A top word strictly below m's top word puts the whole value below m, whatever the lower words
// hold. m's top word must not be zero, since it is the divisor; full_modulus guarantees that by
// setting bit 63.
Words below(std::mt19937_64& rng, const Words& m) {
  Words a = random_words(rng, m.size());
  a.back() = rng() % m.back();
  return a;
}

// RR and n0 of a modulus, from its Montgomery context.
struct ModulusConstants {
  Words rr;
  BN_ULONG k0;
};
// Copies m.size() words of RR, the full operand width that the routines under test take, and the
// low word of n0. The copies outlive the context, which is released on return.
ModulusConstants constants_of(const Words& m) {
  Num mn = make(m);
  Mont mont(BN_MONT_CTX_new_for_modulus(mn.get(), nullptr));
  EXPECT_NE(mont, nullptr);
  Words rr(mont->RR.d, mont->RR.d + m.size());
  return {rr, mont->n0[0]};
}

// The 5568-byte storage at a chosen offset modulo 4096 (a multiple of 64).
class Storage {
 public:
  // The block is 16384 bytes, so the largest offset used here, 4032, ends at 4032 + 5568 = 9600
  // and stays inside. The 0xA5 fill makes all_zero meaningful: zeros found later must have been
  // written by the routine.
  explicit Storage(size_t offset_mod_4096) {
    block_ = static_cast<uint8_t*>(std::aligned_alloc(4096, 4 * 4096));  // a multiple of the alignment
    ptr_ = block_ + offset_mod_4096;
    std::memset(ptr_, 0xA5, kRsazAvx2StorageBytes);
  }
  // Frees the start of the block; ptr_ points into its interior and is not a pointer that free
  // accepts. Copying is deleted because two owners would free the same block.
  ~Storage() { std::free(block_); }
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  uint8_t* get() const { return ptr_; }
  bool all_zero() const {
    for (size_t i = 0; i < kRsazAvx2StorageBytes; i++) {
      if (ptr_[i] != 0) return false;
    }
    return true;
  }

 private:
  uint8_t* block_;
  uint8_t* ptr_;
};

// Operands of the 1024-bit routine, 16 words each, least significant word first.
struct Avx2Case {
  Words m, base, exp;
};

TEST_F(BnRsazAvx2, AgainstPython) {
  TESSIL_REQUIRE_CPU(tessil_test::kAVX2, tessil_test::kBMI2);
  std::mt19937_64 rng(tessil_test::test_seed());
  std::vector<Avx2Case> cases;
  for (int i = 0; i < 1000; i++) {
    Avx2Case c;
    c.m = full_modulus(rng, 16);
    c.base = below(rng, c.m);
    c.exp = random_words(rng, 16);
    cases.push_back(c);
  }
  // 2^1024 - 1; exponents 0 and 1; base 0; base m - 1 with exponent 2.
  const Words ones(16, ~BN_ULONG{0});
  // This one modulus serves the edge cases on a random modulus. It is odd, so subtracting 1 from
  // its low word below never borrows; the same holds for the all-ones modulus.
  Words m = full_modulus(rng, 16);
  Words m_minus_1 = m;
  m_minus_1[0] -= 1;
  Words two(16, 0), one(16, 0), zero(16, 0);
  two[0] = 2;
  one[0] = 1;
  cases.push_back({ones, below(rng, ones), random_words(rng, 16)});
  Words ones_minus_1 = ones;
  ones_minus_1[0] -= 1;
  // Squaring m - 1 must give 1, because (m - 1)^2 = m^2 - 2m + 1. The operand is the largest
  // reduced base, here with the largest 1024-bit modulus.
  cases.push_back({ones, ones_minus_1, two});
  cases.push_back({m, below(rng, m), zero});
  cases.push_back({m, below(rng, m), one});
  cases.push_back({m, zero, random_words(rng, 16)});
  // Zero to the power zero: the routine has to agree with the oracle on this too.
  cases.push_back({m, zero, zero});
  cases.push_back({m, m_minus_1, two});

  // All questions are queued first and answered together, so answers[i] belongs to cases[i] and
  // the order of cases must not change in between.
  BigIntOracle oracle;
  for (const auto& c : cases) {
    oracle.ask("powmod", {words_hex(c.base.data(), 16), words_hex(c.exp.data(), 16),
                          words_hex(c.m.data(), 16)});
  }
  const auto answers = oracle.answers();
  // Multiples of 64, most of them within the last 384 bytes before a page boundary (3712 = 4096 -
  // 384, 4032 = 4096 - 64). The 1007 cases cycle through the nine offsets, so each one meets more
  // than a hundred operands.
  const size_t offsets[] = {3776, 3840, 3904, 3968, 4032, 0, 64, 1024, 3712};
  for (size_t i = 0; i < cases.size(); i++) {
    const auto& c = cases[i];
    const ModulusConstants k = constants_of(c.m);
    // A new storage for every case brings back the 0xA5 fill. If one were reused, zeros left by
    // the previous case could hide a run that did not clear its own data.
    Storage storage(offsets[i % std::size(offsets)]);
    BN_ULONG result[16];
    RSAZ_1024_mod_exp_avx2(result, c.base.data(), c.exp.data(), c.m.data(), k.rr.data(), k.k0,
                           storage.get());
    ASSERT_EQ(words_hex(result, 16), answers[i]) << "case " << i;
    ASSERT_TRUE(storage.all_zero()) << "case " << i;
  }
}

// The constant-time exponentiation of 1024-bit operands under each mask: the vector routine
// exactly when rsaz_avx2_preferred says so (it makes no Montgomery kernel call), the same values.
TEST_F(DispatchBnRsaz, ConsttimeTakesTheAvx2RoutineWhenPreferred) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const bool native_avx2 = tessil_test::cpu_has(tessil_test::kAVX2) && tessil_test::cpu_has(tessil_test::kBMI2);
  const char* mask = std::getenv("TESSIL_TEST_MASK");
  const std::string mask_name = mask == nullptr ? "" : mask;
  // The loop below only checks that the path taken matches rsaz_avx2_preferred, which would hold
  // even if it always said 0. Under these two masks the answer itself is pinned to 1.
  if (native_avx2 && (mask_name == "no_bmi2_adx" || mask_name == "no_bmi1")) {
    EXPECT_EQ(rsaz_avx2_preferred(), 1) << mask_name;
  }
  BigIntOracle oracle;
  std::vector<Avx2Case> cases;
  for (int i = 0; i < 8; i++) {
    Avx2Case c;
    c.m = full_modulus(rng, 16);
    c.base = below(rng, c.m);
    c.exp = random_words(rng, 16);
    oracle.ask("powmod", {words_hex(c.base.data(), 16), words_hex(c.exp.data(), 16),
                          words_hex(c.m.data(), 16)});
    cases.push_back(c);
  }
  const auto answers = oracle.answers();
  Ctx ctx(BN_CTX_new());
  for (size_t i = 0; i < cases.size(); i++) {
    Num m = make(cases[i].m), a = make(cases[i].base), p = make(cases[i].exp), r(BN_new());
    Mont mont(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()));
    tessil_test::PathLog log;
    ASSERT_EQ(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont.get()), 1);
    // Checks both directions: no logged kernel call when the vector routine is preferred, and at
    // least one when it is not.
    EXPECT_EQ(log.take().empty(), rsaz_avx2_preferred() == 1);
    EXPECT_EQ(tessil_test::value_hex(r.get()), answers[i]);
  }
}

// ---- the paired exponentiation ----

struct PairCase {
  // Size in bits, shared by both halves. Index 0 or 1 in the arrays selects the half, and each
  // half has its own modulus, base and exponent of modlen / 64 words.
  int modlen;
  Words m[2], base[2], exp[2];
};

PairCase random_pair(std::mt19937_64& rng, int modlen) {
  PairCase c;
  c.modlen = modlen;
  const size_t n = static_cast<size_t>(modlen) / 64;
  for (int k = 0; k < 2; k++) {
    c.m[k] = full_modulus(rng, n);
    c.base[k] = below(rng, c.m[k]);
    c.exp[k] = random_words(rng, n);
  }
  return c;
}

using PairFn = int (*)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*, const BN_ULONG*,
                       const BN_ULONG*, BN_ULONG, BN_ULONG*, const BN_ULONG*, const BN_ULONG*,
                       const BN_ULONG*, const BN_ULONG*, BN_ULONG, int);

// The two results of a pair; `swap` passes the halves the other way round.
std::pair<Words, Words> run_pair_with(PairFn fn, const PairCase& c, const ModulusConstants k[2],
                                      bool swap = false) {
  // The first result always belongs to the half passed first, so with swap the returned pair is
  // (half 1, half 0). The status is checked with EXPECT because a gtest ASSERT cannot be used in a
  // function that returns a value.
  const size_t n = static_cast<size_t>(c.modlen) / 64;
  const int x = swap ? 1 : 0, y = 1 - x;
  Words r1(n), r2(n);
  EXPECT_EQ(fn(r1.data(), c.base[x].data(), c.exp[x].data(), c.m[x].data(), k[x].rr.data(),
               k[x].k0, r2.data(), c.base[y].data(), c.exp[y].data(), c.m[y].data(),
               k[y].rr.data(), k[y].k0, c.modlen),
            1);
  return {r1, r2};
}

// Derives the constants on every call. A caller that must have them ready beforehand, as the
// secret-operand test does before marking its inputs, uses run_pair_with directly.
std::pair<Words, Words> run_pair(PairFn fn, const PairCase& c, bool swap = false) {
  const ModulusConstants k[2] = {constants_of(c.m[0]), constants_of(c.m[1])};
  return run_pair_with(fn, c, k, swap);
}

// Six cases for each of the three sizes, 18 in all. The special values sit in one half while the
// other half stays random, so a half that leaks into its neighbour shows up as a wrong result.
std::vector<PairCase> pair_cases(std::mt19937_64& rng) {
  std::vector<PairCase> cases;
  for (int modlen : {1024, 1536, 2048}) {
    const size_t n = static_cast<size_t>(modlen) / 64;
    for (int i = 0; i < 3; i++) cases.push_back(random_pair(rng, modlen));
    // 2^modlen - 1 with a random base and exponent; exponents 0 and 1; base 0.
    PairCase c = random_pair(rng, modlen);
    c.m[0] = Words(n, ~BN_ULONG{0});
    c.base[0] = below(rng, c.m[0]);
    c.exp[1] = Words(n, 0);
    cases.push_back(c);
    c = random_pair(rng, modlen);
    c.exp[0] = Words(n, 0);
    c.exp[0][0] = 1;
    c.base[1] = Words(n, 0);
    cases.push_back(c);
    // Windows straddling two words: only bits 60-63 of each word (and the next word's low bits).
    c = random_pair(rng, modlen);
    // Keeps bits 0-2 and 60-63 and forces bits 0 and 63. The table has 32 entries, so a window is
    // five bits; one that crosses a word boundary then has a set bit on each side, and losing
    // either part changes the index. A zero word becomes 0x8000000000000001.
    for (int k = 0; k < 2; k++) {
      for (auto& w : c.exp[k]) w = (w & 0xF000000000000007) | 0x8000000000000001;
    }
    cases.push_back(c);
  }
  return cases;
}

void check_pairs_against_python(PairFn fn, const std::vector<PairCase>& cases) {
  // Two questions per case, half 0 before half 1, so case i owns answers 2i and 2i + 1: case 4
  // reads answers 8 and 9.
  BigIntOracle oracle;
  for (const auto& c : cases) {
    const size_t n = static_cast<size_t>(c.modlen) / 64;
    for (int k = 0; k < 2; k++) {
      oracle.ask("powmod", {words_hex(c.base[k].data(), n), words_hex(c.exp[k].data(), n),
                            words_hex(c.m[k].data(), n)});
    }
  }
  const auto answers = oracle.answers();
  for (size_t i = 0; i < cases.size(); i++) {
    const auto& c = cases[i];
    SCOPED_TRACE("modlen " + std::to_string(c.modlen) + ", case " + std::to_string(i));
    const size_t n = static_cast<size_t>(c.modlen) / 64;
    const auto [r1, r2] = run_pair(fn, c);
    EXPECT_EQ(words_hex(r1.data(), n), answers[2 * i]);
    EXPECT_EQ(words_hex(r2.data(), n), answers[2 * i + 1]);
    // Swapping the halves swaps the results.
    const auto [s1, s2] = run_pair(fn, c, /*swap=*/true);
    // After the swap the first slot holds half 1. Equality here catches a constant or digit taken
    // from the wrong half, and any treatment that differs between the two positions.
    EXPECT_EQ(s1, r2);
    EXPECT_EQ(s2, r1);
  }
}

TEST_F(BnRsazX2, ModelAgainstPythonAndTheConsttimeExponentiation) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const auto cases = pair_cases(rng);
  check_pairs_against_python(&rsaz_x2_ref::mod_exp_x2, cases);
  // Two different moduli give what two constant-time exponentiations give.
  Ctx ctx(BN_CTX_new());
  for (const auto& c : cases) {
    const auto [r1, r2] = run_pair(&rsaz_x2_ref::mod_exp_x2, c);
    const Words* results[2] = {&r1, &r2};
    for (int k = 0; k < 2; k++) {
      Num m = make(c.m[k]), a = make(c.base[k]), p = make(c.exp[k]), r(BN_new());
      ASSERT_EQ(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr), 1);
      // The vectors compare equal only at equal length, so the result is brought to the modulus's
      // word count: a result of 1 has to appear as 1 followed by zero words.
      ASSERT_EQ(bn_resize_words(r.get(), c.m[k].size()), 1);
      EXPECT_EQ(tessil_test::words_of(r.get()), *results[k]);
    }
  }
}

TEST_F(BnRsazX2, UnsupportedSizesAndFailedAllocations) {
  std::mt19937_64 rng(tessil_test::test_seed());
  // The 64-word buffers cover the largest size tried, 4096 bits. An unsupported size must be
  // turned down before anything is allocated or written, and it leaves the error queue empty,
  // unlike the allocation failures below.
  for (int modlen : {3072, 4096, 512, 1023}) {
    Words r1(64, 7), r2(64, 7);
    const Words w(64, 3);
    EXPECT_EQ(tessil_test::count_allocations([&] {
                EXPECT_EQ(rsaz_x2_ref::mod_exp_x2(r1.data(), w.data(), w.data(), w.data(),
                                                  w.data(), 1, r2.data(), w.data(), w.data(),
                                                  w.data(), w.data(), 1, modlen),
                          0);
              }),
              0);
    EXPECT_EQ(r1, Words(64, 7));
    EXPECT_EQ(r2, Words(64, 7));
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
  // Block A (the first allocation) or block B (the second) failing: 0, outputs untouched.
  const PairCase c = random_pair(rng, 1024);
  // Computed before a failure is armed, because building a Montgomery context allocates as well
  // and would use up the counted allocation. The result vectors are created ahead of it for the
  // same reason.
  const ModulusConstants k1 = constants_of(c.m[0]), k2 = constants_of(c.m[1]);
  for (long n : {1, 2}) {
    Words r1(16, 7), r2(16, 7);
    tessil_test::FailNthAllocation fail(n);
    EXPECT_EQ(rsaz_x2_ref::mod_exp_x2(r1.data(), c.base[0].data(), c.exp[0].data(), c.m[0].data(),
                                      k1.rr.data(), k1.k0, r2.data(), c.base[1].data(),
                                      c.exp[1].data(), c.m[1].data(), k2.rr.data(), k2.k0, 1024),
              0);
    // Shows that the n-th allocation was really reached; for n = 2 it confirms that the function
    // makes a second one.
    EXPECT_TRUE(fail.fired());
    EXPECT_EQ(r1, Words(16, 7));
    EXPECT_EQ(r2, Words(16, 7));
    EXPECT_ERRORS({ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE});
  }
}

TEST_F(BnRsazX2, ConversionsTo52BitDigits) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const Words in = random_words(rng, 16);
  // The array is filled with 0xA5 first, so the zeros expected in digits 20 to 23 can only come
  // from the conversion.
  uint64_t digits[24];
  std::memset(digits, 0xA5, sizeof digits);
  to_words52(digits, 24, in.data(), 1024);
  // 20 digits of 52 bits, then zeros up to out_len.
  for (size_t i = 0; i < 20; i++) {
    // The expected digit is gathered bit by bit, independently of the conversion's word shifts.
    // Bit 12 of digit 1 is input bit 52 + 12 = 64, the lowest bit of word 1. The last digit, 19,
    // starts at bit 988 and has only 36 input bits; the bounds check leaves the rest zero.
    uint64_t expect = 0;
    for (size_t b = 0; b < 52; b++) {
      const size_t bit = 52 * i + b;
      if (bit < 1024 && ((in[bit / 64] >> (bit % 64)) & 1)) expect |= uint64_t{1} << b;
    }
    EXPECT_EQ(digits[i], expect) << i;
  }
  for (size_t i = 20; i < 24; i++) EXPECT_EQ(digits[i], 0u);
  // Back: exactly 1024 / 8 bytes, the words after them untouched.
  Words out(18, 0x5A5A5A5A5A5A5A5A);
  from_words52(out.data(), 1024, digits);
  EXPECT_EQ(Words(out.begin(), out.begin() + 16), in);
  EXPECT_EQ(out[16], 0x5A5A5A5A5A5A5A5Au);
  // 1536 bits: 30 digits in 32 slots.
  const Words in24 = random_words(rng, 24);
  uint64_t d32[32];
  to_words52(d32, 32, in24.data(), 1536);
  // 1536 bits fill 29 digits and part of a 30th, so slots 30 and 31 are padding and must be zero.
  EXPECT_EQ(d32[30], 0u);
  EXPECT_EQ(d32[31], 0u);
  Words back(24);
  from_words52(back.data(), 1536, d32);
  EXPECT_EQ(back, in24);
}

// ---- the IFMA kernels ----

const std::vector<tessil_test::CpuFeature> kIfmaFeatures = {
    tessil_test::kAVX512F,  tessil_test::kAVX512DQ,    tessil_test::kAVX512BW,
    tessil_test::kAVX512VL, tessil_test::kAVX512IFMA, tessil_test::kBMI2};

// Names the same six features as kIfmaFeatures, which the trace test queries so that it can still
// run the model without them. A change to one list belongs in the other.
#define REQUIRE_IFMA()                                                                         \
  TESSIL_REQUIRE_CPU(tessil_test::kAVX512F, tessil_test::kAVX512DQ, tessil_test::kAVX512BW,  \
                     tessil_test::kAVX512VL, tessil_test::kAVX512IFMA, tessil_test::kBMI2)

// Random values below 2m in 52-bit form (digits below 2^52, top slots zero).
Words below_2m_52(std::mt19937_64& rng, const Words& m52, size_t digits, size_t slots) {
  // Slots past the last digit stay zero. As in below, a smaller top digit bounds the whole value;
  // the zero branch avoids a division by zero, which a modulus with its top bit set never
  // triggers.
  Words v(slots, 0);
  for (size_t i = 0; i < digits; i++) v[i] = rng() & ((uint64_t{1} << 52) - 1);
  // Keep below m's top digit so that the value is below m (< 2m).
  v[digits - 1] = m52[digits - 1] == 0 ? 0 : rng() % m52[digits - 1];
  return v;
}

TEST_F(BnRsazX2, IfmaKernelsEqualTheModelWordForWord) {
  REQUIRE_IFMA();
  std::mt19937_64 rng(tessil_test::test_seed());
  for (int modlen : {1024, 1536, 2048}) {
    SCOPED_TRACE("modlen " + std::to_string(modlen));
    rsaz_x2_kernels ifma, ref;
    // Both tables expose the same functions, so each kernel can be called with the same arguments
    // on both sides and its output compared exactly, not just modulo m.
    ASSERT_EQ(rsaz_x2_ifma_kernels_for_testing(modlen, &ifma), 1);
    ASSERT_TRUE(rsaz_x2_ref::kernels_for(modlen, &ref));
    rsaz_x2_sizes sz;
    ASSERT_TRUE(rsaz_x2_sizes_for(modlen, &sz));
    // L is the stride of one half, padding included; D counts the digits that carry value. In
    // every two-operand buffer below, half k starts at k * L.
    const size_t L = sz.slots, D = sz.digits, n = static_cast<size_t>(modlen) / 64;
    for (int iter = 0; iter < 50; iter++) {
      Words m52(2 * L), a(2 * L), b(2 * L);
      uint64_t k0[2];
      for (int k = 0; k < 2; k++) {
        // The first round uses the all-ones modulus, whose full digits all hold the largest 52-bit
        // value; the other rounds are random.
        const Words m = iter == 0 ? Words(n, ~BN_ULONG{0}) : full_modulus(rng, n);
        to_words52(m52.data() + k * L, L, m.data(), static_cast<size_t>(modlen));
        k0[k] = constants_of(m).k0;
        Words mk(m52.begin() + k * L, m52.begin() + (k + 1) * L);
        const Words ak = below_2m_52(rng, mk, D, L), bk = below_2m_52(rng, mk, D, L);
        std::copy(ak.begin(), ak.end(), a.begin() + k * L);
        std::copy(bk.begin(), bk.end(), b.begin() + k * L);
      }
      Words out_ifma(2 * L), out_ref(2 * L);
      ifma.amm_x1(out_ifma.data(), a.data(), b.data(), m52.data(), k0[0]);
      ref.amm_x1(out_ref.data(), a.data(), b.data(), m52.data(), k0[0]);
      // The single multiplication is given only k0[0], and only its first L words are compared.
      // The paired one is compared over both halves.
      ASSERT_EQ(Words(out_ifma.begin(), out_ifma.begin() + L), Words(out_ref.begin(), out_ref.begin() + L));
      ifma.amm_x2(out_ifma.data(), a.data(), b.data(), m52.data(), k0);
      ref.amm_x2(out_ref.data(), a.data(), b.data(), m52.data(), k0);
      ASSERT_EQ(out_ifma, out_ref);
      // In place, as the exponentiation squares.
      Words sq = a;
      // Output and both inputs are the same buffer. The model works out of place from a, which is
      // still intact because sq is a copy, so a kernel that overwrites a digit it has yet to read
      // would differ.
      ifma.amm_x2(sq.data(), sq.data(), sq.data(), m52.data(), k0);
      ref.amm_x2(out_ref.data(), a.data(), a.data(), m52.data(), k0);
      ASSERT_EQ(sq, out_ref);
    }
    // The table fetch for every pair of indexes.
    Words table(32 * 2 * L);
    // Full 64-bit random words rather than 52-bit digits: the fetch has to copy words unchanged.
    for (auto& w : table) w = rng();
    for (int i1 = 0; i1 < 32; i1++) {
      // i1 runs through all 32 entries, and i2 takes 0, 7, 14, 21 and 28, which gives 160 index
      // pairs per size.
      for (int i2 = 0; i2 < 32; i2 += 7) {
        Words o1(2 * L), o2(2 * L);
        ifma.extract(o1.data(), table.data(), i1, i2);
        ref.extract(o2.data(), table.data(), i1, i2);
        ASSERT_EQ(o1, o2) << i1 << ", " << i2;
        // Checked against the table as well, in case kernel and model agree on a wrong entry.
        // Entry i1 supplies the first half and entry i2 the second: for i1 = 3 and i2 = 7, o1[0]
        // is table[6L] and o1[L] is table[15L].
        ASSERT_EQ(o1[0], table[static_cast<size_t>(i1) * 2 * L]);
        ASSERT_EQ(o1[L], table[static_cast<size_t>(i2) * 2 * L + L]);
      }
    }
  }
}

TEST_F(BnRsazX2, IfmaExponentiationAgainstPythonAndTheModel) {
  REQUIRE_IFMA();
  std::mt19937_64 rng(tessil_test::test_seed());
  const auto cases = pair_cases(rng);
  check_pairs_against_python(&RSAZ_mod_exp_avx512_x2, cases);
  for (const auto& c : cases) {
    EXPECT_EQ(run_pair(&RSAZ_mod_exp_avx512_x2, c), run_pair(&rsaz_x2_ref::mod_exp_x2, c));
  }
  // 48 words are 3072 bits, a size the paired routine turns down; the fill of 7 shows whether it
  // wrote anything first.
  Words r1(48, 7), r2(48, 7);
  const Words w(48, 3);
  EXPECT_EQ(RSAZ_mod_exp_avx512_x2(r1.data(), w.data(), w.data(), w.data(), w.data(), 1, r2.data(),
                                   w.data(), w.data(), w.data(), w.data(), 1, 3072),
            0);
  EXPECT_EQ(r1, Words(48, 7));
}

// The exponent words and table fetches of the window loop are the same for two different
// exponents (on the IFMA kernels and on the model).
TEST_F(BnRsazX2, WindowLoopReadsDependOnlyOnTheSize) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const bool ifma = tessil_test::missing_features(kIfmaFeatures).empty();
  for (int modlen : {1024, 1536, 2048}) {
    // b shares a's moduli and bases, so only the exponents can make the traces differ. One is a
    // fresh random value, the other all zero, the extreme where every window selects entry 0.
    PairCase a = random_pair(rng, modlen), b = a;
    b.exp[0] = random_words(rng, a.exp[0].size());
    b.exp[1] = Words(a.exp[1].size(), 0);
    for (PairFn fn : {PairFn{&rsaz_x2_ref::mod_exp_x2}, PairFn{&RSAZ_mod_exp_avx512_x2}}) {
      if (fn == &RSAZ_mod_exp_avx512_x2 && !ifma) continue;
      std::vector<std::pair<int, size_t>> trace_a, trace_b;
      rsaz_trace = &trace_a;
      run_pair(fn, a);
      rsaz_trace = &trace_b;
      run_pair(fn, b);
      // Recording stops before the two trace vectors are destroyed at the end of this pass;
      // otherwise the pointer would dangle.
      rsaz_trace = nullptr;
      // Two empty traces would compare equal, so this makes sure the hook was called at all.
      EXPECT_FALSE(trace_a.empty());
      EXPECT_EQ(trace_a, trace_b) << modlen;
    }
  }
}

// Base, exponent and modulus undefined: the AVX2 routine and the paired model reach no branch or
// address through them.
TEST_F(ConstantTimeBnRsaz, SecretOperands) {
  std::mt19937_64 rng(0xabcdef);
  if (tessil_test::cpu_has(tessil_test::kAVX2) && tessil_test::cpu_has(tessil_test::kBMI2)) {
    const Words m = full_modulus(rng, 16), base = below(rng, m), exp = random_words(rng, 16);
    const ModulusConstants k = constants_of(m);
    Storage storage(3840);
    BN_ULONG expected[16], result[16];
    // The reference run comes before the operands are marked, with the same inputs and storage, so
    // the marked run has a plain value to be compared with.
    RSAZ_1024_mod_exp_avx2(expected, base.data(), exp.data(), m.data(), k.rr.data(), k.k0, storage.get());
    // 128 bytes are the 16 words of a 1024-bit operand. RR is marked too because it is computed
    // from the modulus.
    for (const Words* w : {&m, &base, &exp, &k.rr}) tessil_test::secret(w->data(), 128);
    RSAZ_1024_mod_exp_avx2(result, base.data(), exp.data(), m.data(), k.rr.data(), k.k0, storage.get());
    for (const Words* w : {&m, &base, &exp, &k.rr}) tessil_test::declassify(w->data(), 128);
    // The result is computed from marked operands and counts as secret itself. It has to be
    // released first, since the comparison branches on its words.
    tessil_test::declassify(result, sizeof result);
    EXPECT_EQ(Words(result, result + 16), Words(expected, expected + 16));
  }
  const PairCase c = random_pair(rng, 1024);
  const ModulusConstants k[2] = {constants_of(c.m[0]), constants_of(c.m[1])};
  const auto expected = run_pair_with(&rsaz_x2_ref::mod_exp_x2, c, k);
  // One list of eight buffers serves both marking and release, so none can stay marked after the
  // run.
  const auto mark = [&](bool make_secret) {
    for (int i = 0; i < 2; i++) {
      for (const Words* w : {&c.m[i], &c.base[i], &c.exp[i], &k[i].rr}) {
        make_secret ? tessil_test::secret(w->data(), 128) : tessil_test::declassify(w->data(), 128);
      }
    }
  };
  mark(true);
  const auto got = run_pair_with(&rsaz_x2_ref::mod_exp_x2, c, k);
  mark(false);
  // The returned vectors carry the marking of the operands they came from, so they are released
  // before the comparison reads them.
  tessil_test::declassify(got.first.data(), 128);
  tessil_test::declassify(got.second.data(), 128);
  EXPECT_EQ(got, expected);
}

}  // namespace
