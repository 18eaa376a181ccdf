// The number object, its byte conversions, the scratch pool, progress callbacks and random
// numbers; python3's integers are the oracle of the differential cases.
#include "tessil/crypto/core/bn/bn.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/alloc_fail.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/secret.hpp"
#include "tessil/test/vectors.hpp"

namespace {

// The random source of the number code, replaced by a case that needs chosen draws.
thread_local std::function<void(uint8_t*, size_t)>* forced_random = nullptr;
// Counts requests made on this thread since the last ForcedRandom was built, whether or not a fill
// was in force. Being thread_local, it sees nothing drawn on another thread, just as forced_random
// does not redirect draws there.
thread_local long random_draws = 0;

}  // namespace

// The hook sits in the library's namespace, outside the unnamed ones around it, because it needs
// external linkage for code in another translation unit to call it. The two variables it reads
// stay private to this translation unit.
TESSIL_BEGIN_NAMESPACE
bool bn_rand_bytes_for_testing(uint8_t* buf, size_t len) {
  // Counted before the null test, so a draw that falls through to the real generator counts too.
  random_draws++;
  if (forced_random == nullptr) {
    // False means buf was not touched and the caller still has to fill it; true below means it
    // already holds len chosen bytes.
    return false;
  }
  (*forced_random)(buf, len);
  return true;
}
TESSIL_END_NAMESPACE

namespace {

using namespace tessil;
using tessil_test::bn_hex;
using tessil_test::ErrorsAre;
using tessil_test::FailNthAllocation;
using tessil_test::from_hex;
using tessil_test::to_hex;

// Draws of the number code come from `fill` while the object lives.
class ForcedRandom {
 public:
  // Installs the address of the member fill_, not of the argument, so the function lives exactly
  // as long as the object. The body runs after fill_ is initialised, which makes the pointer valid
  // from the start. The draw count restarts here, so a case can check random_draws for its own
  // calls alone.
  explicit ForcedRandom(std::function<void(uint8_t*, size_t)> fill) : fill_(std::move(fill)) {
    forced_random = &fill_;
    random_draws = 0;
  }
  // Goes back to no forced source rather than to a previous one, so two of these objects must not
  // overlap on one thread: the end of the inner one would also switch off the outer one.
  ~ForcedRandom() { forced_random = nullptr; }
  // A copy would leave forced_random pointing into the other object. Declaring the copy operations
  // deleted also suppresses the implicit moves, so the address of fill_ is fixed for life.
  ForcedRandom(const ForcedRandom&) = delete;
  ForcedRandom& operator=(const ForcedRandom&) = delete;
  // The byte is captured by value, so the returned function does not refer to the parameter after
  // the return. With 0xFF a request for 8 bytes yields a word of all ones.
  static std::function<void(uint8_t*, size_t)> bytes(uint8_t b) {
    return [b](uint8_t* buf, size_t len) { std::memset(buf, b, len); };
  }

 private:
  std::function<void(uint8_t*, size_t)> fill_;
};

using tessil_test::Ctx;
using tessil_test::declassify_words;
using tessil_test::make;
using tessil_test::Num;
using tessil_test::secret_words;
using tessil_test::words_of;

using BnObject = tessil_test::CleanErrorQueue;
using BnBytes = tessil_test::CleanErrorQueue;
using BnCtx = tessil_test::CleanErrorQueue;
using BnRand = tessil_test::CleanErrorQueue;

// ---- the object ----

TEST_F(BnObject, NewInitFreeCopyAndTheSharedOne) {
  Num a(BN_new());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->d, nullptr);
  EXPECT_EQ(a->width, 0);
  EXPECT_EQ(a->dmax, 0);
  EXPECT_EQ(a->neg, 0);
  EXPECT_EQ(a->flags, BN_FLG_MALLOCED);

  // A caller's structure: BN_free releases only the words and leaves d null.
  BIGNUM local;
  // Junk in each field first, so that the zeros checked below can come only from BN_init and not
  // from a stack that happened to be clear.
  std::memset(&local, 0x5A, sizeof local);
  BN_init(&local);
  EXPECT_EQ(local.d, nullptr);
  // The OR of the four integers is zero only when each of them is, so one check covers the flags,
  // both sizes and the sign.
  EXPECT_EQ(local.flags | local.width | local.dmax | local.neg, 0);
  ASSERT_EQ(BN_set_word(&local, 7), 1);
  // The flags lack BN_FLG_MALLOCED, so the structure stays with the caller and reading local.d
  // afterwards is valid.
  BN_free(&local);
  EXPECT_EQ(local.d, nullptr);
  BN_free(nullptr);

  const Num src = make({1, 2, 0}, true);
  a->flags |= 4;  // a flag BN_copy must leave alone
  EXPECT_EQ(BN_copy(a.get(), src.get()), a.get());
  EXPECT_EQ(words_of(a.get()), (std::vector<BN_ULONG>{1, 2, 0}));
  EXPECT_EQ(a->neg, 1);
  EXPECT_EQ(a->flags, BN_FLG_MALLOCED | 4);
  // Copying a number onto itself must leave it usable; the source and destination arrays are the
  // same here.
  EXPECT_EQ(BN_copy(a.get(), a.get()), a.get());
  const Num dup(BN_dup(src.get()));
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(bn_hex(dup.get()), bn_hex(src.get()));
  EXPECT_EQ(BN_dup(nullptr), nullptr);

  const BIGNUM* one = BN_value_one();
  EXPECT_EQ(one, BN_value_one());
  EXPECT_EQ(one->width, 1);
  EXPECT_EQ(one->dmax, 1);
  EXPECT_EQ(one->neg, 0);
  EXPECT_EQ(one->flags, BN_FLG_STATIC_DATA);
  EXPECT_EQ(one->d[0], 1u);
  const BIGNUM* seen = nullptr;
  // The lambda writes seen on another thread, and join() orders that write before the read below.
  // The same address must come back, so the constant is one object for the process and not one per
  // thread.
  std::thread([&] { seen = BN_value_one(); }).join();
  EXPECT_EQ(seen, one);
  EXPECT_TRUE(ErrorsAre({}));
}

TEST_F(BnObject, SmallValuesAndWordSetters) {
  Num a = make({5, 6, 7}, true);
  // Kept to show that zeroing is only a change of width and sign: the array of three words
  // survives, and a later value of up to three words needs no allocation.
  BN_ULONG* storage = a->d;
  BN_zero(a.get());
  EXPECT_EQ(a->width, 0);
  EXPECT_EQ(a->neg, 0);
  EXPECT_EQ(a->d, storage);  // the storage stays
  EXPECT_EQ(a->dmax, 3);

  // Zero is stored as width 0, not as one zero word. Code that reads d[0] must therefore look at
  // the width first, even after a successful set.
  ASSERT_EQ(BN_set_word(a.get(), 0), 1);
  EXPECT_EQ(a->width, 0);
  ASSERT_EQ(BN_set_word(a.get(), 0xFFFFFFFFFFFFFFFF), 1);
  EXPECT_EQ(words_of(a.get()), (std::vector<BN_ULONG>{0xFFFFFFFFFFFFFFFF}));
  ASSERT_EQ(BN_one(a.get()), 1);
  EXPECT_TRUE(BN_is_one(a.get()));

  // bn_set_words from an overlapping source: the number's own upper words.
  a = make({1, 2, 3, 4});
  // Source words 1 to 3 overlap destination words 0 to 2, so the copy has to behave like memmove.
  // Reading a word after it was overwritten would give something other than 2, 3, 4.
  ASSERT_EQ(bn_set_words(a.get(), a->d + 1, 3), 1);
  EXPECT_EQ(words_of(a.get()), (std::vector<BN_ULONG>{2, 3, 4}));

  // Static words: the old array goes, nothing is copied, and the number cannot grow.
  static const BN_ULONG kTable[2] = {9, 8};
  // Set so that the sign check below proves a reset and does not merely see the old zero.
  a->neg = 1;
  // The number keeps the pointer itself, as the address check shows, so the table must outlive it;
  // that is why kTable is static. BN_FLG_STATIC_DATA then keeps BN_free from releasing an array
  // the number does not own.
  bn_set_static_words(a.get(), kTable, 2);
  EXPECT_EQ(a->d, kTable);
  EXPECT_EQ(a->width, 2);
  EXPECT_EQ(a->dmax, 2);
  EXPECT_EQ(a->neg, 0);
  EXPECT_EQ(a->flags, BN_FLG_MALLOCED | BN_FLG_STATIC_DATA);
  EXPECT_EQ(bn_wexpand(a.get(), 3), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA});
  EXPECT_EQ(bn_wexpand(a.get(), 2), 1);  // room enough: no growth needed
}

// Each row makes one growth call fail, then checks the same three things on `a`: its array
// address, its capacity and its words. A caller may thus carry on with the old value after a
// refused or failed growth.
TEST_F(BnObject, GrowthRefusalsAndFailuresLeaveTheNumberAsItWas) {
  struct Case {
    const char* name;
    std::function<int()> call;
    std::vector<std::pair<int, int>> errors;
  };
  Num a = make({0x11, 0x22});
  // The cast only gets the shared constant past the parameter type. The refusal has to come before
  // any write, and the check of one->d[0] after the loop confirms that the value is still 1.
  BIGNUM* one = const_cast<BIGNUM*>(BN_value_one());
  // Two rows probe the bit-to-word rounding (bits + 63) / 64. For SIZE_MAX - 62 the sum wraps to 0
  // and would pass as a request for no words; for 64 * BN_MAX_WORDS + 1 it gives 8,388,608, one
  // word over the bound.
  const Case cases[] = {
      {"the shared one to 2 words", [&] { return bn_wexpand(one, 2); },
       {{ERR_LIB_BN, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA}}},
      {"8,388,608 words", [&] { return bn_wexpand(a.get(), BN_MAX_WORDS + 1); },
       {{ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG}}},
      {"bits that overflow rounding to words", [&] { return bn_expand(a.get(), SIZE_MAX - 62); },
       {{ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG}}},
      {"bits beyond the word bound", [&] { return bn_expand(a.get(), 64 * BN_MAX_WORDS + 1); },
       {{ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG}}},
      {"an allocation failure",
       [&] {
         // Armed inside the lambda, so it is gone before the checks that follow, which allocate
         // for their own vectors and messages.
         FailNthAllocation fail(1);
         return bn_wexpand(a.get(), 10);
       },
       {{ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE}}},
  };
  for (const auto& c : cases) {
    BN_ULONG* before = a->d;
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_TRUE(ErrorsAre(c.errors)) << c.name;
    ERR_clear_error();
    EXPECT_EQ(a->d, before) << c.name;
    EXPECT_EQ(a->dmax, 2) << c.name;
    EXPECT_EQ(words_of(a.get()), (std::vector<BN_ULONG>{0x11, 0x22})) << c.name;
  }
  EXPECT_EQ(one->d[0], 1u);

  // Growth keeps the value, zeroes the new words and allocates only when it must.
  ASSERT_EQ(bn_expand(a.get(), 65 + 64 * 3), 1);
  EXPECT_EQ(a->dmax, 5);
  EXPECT_EQ(words_of(a.get()), (std::vector<BN_ULONG>{0x11, 0x22}));
  for (int i = 2; i < 5; i++) EXPECT_EQ(a->d[i], 0u) << i;
  EXPECT_EQ(tessil_test::count_allocations([&] { EXPECT_EQ(bn_wexpand(a.get(), 5), 1); }), 0);
  EXPECT_EQ(tessil_test::count_allocations([&] { EXPECT_EQ(bn_expand(a.get(), 0), 1); }), 0);
}

// The width is part of what these functions promise. Resizing may add or drop zero words but never
// a word that carries value, and copying fills the whole output or reports why it cannot.
TEST_F(BnObject, ResizeWordsAndCopyWords) {
  Num a = make({1, 7});
  // Going from two words to one would drop the 7, so the call is refused and the number keeps both
  // words.
  EXPECT_EQ(bn_resize_words(a.get(), 1), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG});
  EXPECT_EQ(words_of(a.get()), (std::vector<BN_ULONG>{1, 7}));

  // Growing zeroes the new words even where the array held something.
  ASSERT_EQ(bn_wexpand(a.get(), 4), 1);
  // Words from width up to dmax hold no value and may contain anything. Since dmax is already 4,
  // the resize allocates nothing and cannot rely on fresh zeroed storage; it has to clear these
  // two words itself.
  a->d[2] = a->d[3] = 0xDEAD;
  ASSERT_EQ(bn_resize_words(a.get(), 4), 1);
  EXPECT_EQ(words_of(a.get()), (std::vector<BN_ULONG>{1, 7, 0, 0}));
  ASSERT_EQ(bn_resize_words(a.get(), 2), 1);  // dropped words are zero
  EXPECT_EQ(words_of(a.get()), (std::vector<BN_ULONG>{1, 7}));

  struct Case {
    std::vector<BN_ULONG> words;
    bool neg;
    size_t num;
    int ok;
    std::vector<BN_ULONG> out;
    int reason;
  };
  const Case cases[] = {
      {{1, 2}, false, 3, 1, {1, 2, 0}, 0},
      {{1, 2, 0, 0}, false, 2, 1, {1, 2}, 0},
      {{}, false, 2, 1, {0, 0}, 0},
      {{1, 2}, false, 1, 0, {}, BN_R_BIGNUM_TOO_LONG},
      {{1}, true, 2, 0, {}, BN_R_NEGATIVE_NUMBER},
  };
  for (const auto& c : cases) {
    const Num n = make(c.words, c.neg);
    // The fit test looks at the magnitude only. The row with -1 therefore fits in two words
    // although bn_copy_words refuses it for its sign.
    EXPECT_EQ(bn_fits_in_words(n.get(), c.num), c.reason == BN_R_BIGNUM_TOO_LONG ? 0 : 1);
    // Prefilled with a non-zero pattern, so the zero words expected above the value must have been
    // written by the copy.
    std::vector<BN_ULONG> out(c.num, 0xAAAA);
    EXPECT_EQ(bn_copy_words(out.data(), c.num, n.get()), c.ok) << c.words.size() << " " << c.num;
    if (c.ok) {
      EXPECT_EQ(out, c.out);
      EXPECT_TRUE(ErrorsAre({}));
    } else {
      EXPECT_ERRORS({ERR_LIB_BN, c.reason});
    }
  }
}

TEST_F(BnObject, BitCountsSignAndPredicates) {
  EXPECT_EQ(BN_num_bits_word(0), 0u);
  // Three words per length: the top bit alone, the top and bottom bits, and a full run of ones.
  // For b = 3 these are 8, 9 and 15, and each has 4 significant bits.
  for (unsigned b = 0; b < 64; b++) {
    EXPECT_EQ(BN_num_bits_word(BN_ULONG{1} << b), b + 1) << b;
    EXPECT_EQ(BN_num_bits_word((BN_ULONG{1} << b) | 1), b + 1) << b;
    EXPECT_EQ(BN_num_bits_word(~BN_ULONG{0} >> (63 - b)), b + 1) << b;
  }
  struct Case {
    std::vector<BN_ULONG> words;
    bool neg;
    unsigned bits;
    int zero, one, odd, pow2;
  };
  // The rows put leading zero words above the value, where a count taken from the width would be
  // wrong: {0, 0x8000000000000000, 0} has three words but 128 bits. The row with -1 is odd, yet
  // neither one nor a power of two, because those two predicates take the sign into account.
  const Case cases[] = {
      {{}, false, 0, 1, 0, 0, 0},
      {{0, 0, 0}, false, 0, 1, 0, 0, 0},
      {{1, 0, 0}, false, 1, 0, 1, 1, 1},
      {{1}, true, 1, 0, 0, 1, 0},
      {{0, 0x8000000000000000, 0}, false, 128, 0, 0, 0, 1},
      {{1, 0x8000000000000000}, false, 128, 0, 0, 1, 0},
      {{6}, false, 3, 0, 0, 0, 0},
      {{0, 3}, false, 66, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Num n = make(c.words, c.neg);
    SCOPED_TRACE(bn_hex(n.get()));
    EXPECT_EQ(BN_num_bits(n.get()), c.bits);
    // Bits round up to whole bytes: 66 bits give (66 + 7) / 8 = 9.
    EXPECT_EQ(BN_num_bytes(n.get()), (c.bits + 7) / 8);
    EXPECT_EQ(BN_is_zero(n.get()), c.zero);
    EXPECT_EQ(BN_is_one(n.get()), c.one);
    EXPECT_EQ(BN_is_odd(n.get()), c.odd);
    EXPECT_EQ(BN_is_pow2(n.get()), c.pow2);
    EXPECT_EQ(BN_is_negative(n.get()), c.neg ? 1 : 0);
  }
  // Zero never turns negative; the word predicates look at the sign as they say.
  Num z = make({0, 0});
  BN_set_negative(z.get(), 1);
  EXPECT_EQ(z->neg, 0);
  EXPECT_EQ(BN_abs_is_word(z.get(), 0), 1);
  // Width 0 means there is no d[0] to read, so the word predicates must treat an empty number as
  // zero without touching the array.
  Num e = make({});
  EXPECT_EQ(BN_abs_is_word(e.get(), 0), 1);
  EXPECT_EQ(BN_abs_is_word(e.get(), 1), 0);
  const Num m5 = make({5, 0}, true);
  EXPECT_EQ(BN_abs_is_word(m5.get(), 5), 1);
  EXPECT_EQ(BN_is_word(m5.get(), 5), 0);
  EXPECT_EQ(BN_is_word(make({5, 0}).get(), 5), 1);
  EXPECT_EQ(BN_abs_is_word(make({5, 1}).get(), 5), 0);
  EXPECT_EQ(BN_is_word(make({0}).get(), 0), 1);
}

// One table drives three comparisons that differ in what they ignore. BN_cmp uses sign and
// magnitude, BN_ucmp drops the sign, and BN_equal_consttime wants both to match. For -3 and 3 they
// give -1, 0 and 0; extra zero words change none of them.
TEST_F(BnObject, ComparisonsOrderSignsWidthsAndNulls) {
  const Num m5 = make({5}, true), p3 = make({3}), p3wide = make({3, 0, 0}), m3 = make({3}, true);
  const Num big = make({0, 1}), zero = make({}), zero_wide = make({0, 0});
  struct Case {
    const BIGNUM *a, *b;
    int cmp, ucmp, equal;
  };
  const Case cases[] = {
      {m5.get(), p3.get(), -1, 1, 0},     {p3.get(), m5.get(), 1, -1, 0},
      {p3.get(), p3wide.get(), 0, 0, 1},  {p3wide.get(), big.get(), -1, -1, 0},
      {big.get(), p3wide.get(), 1, 1, 0}, {m3.get(), m5.get(), 1, -1, 0},
      {m3.get(), p3.get(), -1, 0, 0},     {zero.get(), zero_wide.get(), 0, 0, 1},
      {zero.get(), p3.get(), -1, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bn_hex(c.a) + " vs " + bn_hex(c.b));
    EXPECT_EQ(BN_cmp(c.a, c.b), c.cmp);
    EXPECT_EQ(BN_ucmp(c.a, c.b), c.ucmp);
    EXPECT_EQ(BN_equal_consttime(c.a, c.b), c.equal);
  }
  // Nulls have a place in the order: above any number, and equal to each other.
  EXPECT_EQ(BN_cmp(nullptr, p3.get()), 1);
  EXPECT_EQ(BN_cmp(p3.get(), nullptr), -1);
  EXPECT_EQ(BN_cmp(nullptr, nullptr), 0);
  EXPECT_EQ(BN_cmp_word(p3wide.get(), 3), 0);
  EXPECT_EQ(BN_cmp_word(p3.get(), 4), -1);
  // big is 2^64, one more than the largest word, so the answer must come from the upper word; the
  // low word alone, 0, would say smaller.
  EXPECT_EQ(BN_cmp_word(big.get(), ~BN_ULONG{0}), 1);
  EXPECT_EQ(BN_cmp_word(zero_wide.get(), 0), 0);
  EXPECT_EQ(BN_cmp_word(m5.get(), 0), -1);

  // The word-array forms: the highest differing word decides; excess words count.
  struct WordCase {
    std::vector<BN_ULONG> a, b;
    int cmp;
  };
  const WordCase words[] = {
      {{}, {}, 0},
      {{1, 2}, {2, 1}, 1},
      {{2, 1}, {1, 2}, -1},
      {{~BN_ULONG{0}}, {0, 1}, -1},
      {{5, 0, 0}, {5}, 0},
      {{5}, {5, 0, 1}, -1},
      {{5, 0, 1}, {6}, 1},
      {{0x8000000000000000}, {0x7FFFFFFFFFFFFFFF}, 1},
  };
  for (const auto& w : words) {
    EXPECT_EQ(bn_cmp_words_consttime(w.a.data(), w.a.size(), w.b.data(), w.b.size()), w.cmp)
        << w.a.size() << " " << w.b.size();
    // bn_less_than_words takes a single length for both arrays, so only rows of equal size may
    // reach it.
    if (w.a.size() == w.b.size()) {
      EXPECT_EQ(bn_less_than_words(w.a.data(), w.b.data(), w.a.size()), w.cmp < 0 ? 1 : 0);
    }
  }
  // The one-word bound: all ones when the higher words are zero and the low word is below b.
  const BN_ULONG low[3] = {4, 0, 0}, high[3] = {4, 0, 1};
  EXPECT_EQ(bn_less_than_word_mask(low, 3, 5), ~BN_ULONG{0});
  EXPECT_EQ(bn_less_than_word_mask(low, 3, 4), 0u);
  EXPECT_EQ(bn_less_than_word_mask(high, 3, 5), 0u);
  // With length 0 the value counts as zero and the array is not consulted: 0 is below 1 but not
  // below 0.
  EXPECT_EQ(bn_less_than_word_mask(low, 0, 1), ~BN_ULONG{0});
  EXPECT_EQ(bn_less_than_word_mask(low, 0, 0), 0u);
}

TEST_F(BnObject, WordMasksAgreeWithPlainComparisons) {
  // The values cluster around 0, the top bit and the largest word. Masks built from subtraction
  // and the top bit go wrong there first, for instance when 0x7FFFFFFFFFFFFFFF and
  // 0x8000000000000000 are compared as if signed.
  const BN_ULONG edges[] = {0, 1, 2, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0x8000000000000001,
                            0xFFFFFFFFFFFFFFFE, 0xFFFFFFFFFFFFFFFF, 0x123456789};
  for (const BN_ULONG a : edges) {
    EXPECT_EQ(constant_time_is_zero_w(a), a == 0 ? ~BN_ULONG{0} : 0) << a;
    for (const BN_ULONG b : edges) {
      // The masks are all ones or zero, not 1 or 0, because they are meant to be ANDed with whole
      // words, as bn_select_words needs.
      EXPECT_EQ(constant_time_lt_w(a, b), a < b ? ~BN_ULONG{0} : 0) << a << " " << b;
      EXPECT_EQ(constant_time_eq_w(a, b), a == b ? ~BN_ULONG{0} : 0) << a << " " << b;
    }
  }
  BN_ULONG r[3];
  const BN_ULONG a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
  bn_select_words(r, ~BN_ULONG{0}, a, b, 3);
  EXPECT_EQ(std::vector<BN_ULONG>(r, r + 3), (std::vector<BN_ULONG>{1, 2, 3}));
  bn_select_words(r, 0, a, b, 3);
  EXPECT_EQ(std::vector<BN_ULONG>(r, r + 3), (std::vector<BN_ULONG>{4, 5, 6}));
  bn_select_words(r, 0, r, a, 3);  // r may be an input
  EXPECT_EQ(std::vector<BN_ULONG>(r, r + 3), (std::vector<BN_ULONG>{1, 2, 3}));
}

// ---- bytes ----

TEST_F(BnBytes, BigEndianInputKeepsItsWidth) {
  struct Case {
    const char* hex;
    std::vector<BN_ULONG> words;
  };
  // The width follows the length of the input and not its value: nine bytes make two words even
  // when the first byte is zero, giving {1, 0}. In ff0102030405060708 the last eight bytes form
  // word 0 and the leading ff is the low byte of word 1.
  const Case cases[] = {
      {"", {}},
      {"000001", {1}},
      {"000000000000000001", {1, 0}},
      {"0102030405060708", {0x0102030405060708}},
      {"ff0102030405060708", {0x0102030405060708, 0xff}},
      {"00000000000000000000000000000000", {0, 0}},
  };
  for (const auto& c : cases) {
    const tessil_test::Bytes in = from_hex(c.hex);
    Num fresh(BN_bin2bn(in.data(), in.size(), nullptr));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(words_of(fresh.get()), c.words) << c.hex;
    // Over a negative number with other words: the sign goes and the width is the input's.
    Num reused = make({7, 7, 7, 7}, true);
    EXPECT_EQ(BN_bin2bn(in.data(), in.size(), reused.get()), reused.get());
    EXPECT_EQ(words_of(reused.get()), c.words) << c.hex;
    EXPECT_EQ(reused->neg, 0) << c.hex;
  }
  {
    // The first allocation is the number's structure and the second its words, so this fails with
    // a structure already made. The caller gets null and has nothing to release.
    FailNthAllocation fail(2);  // the words of a new number
    const uint8_t byte = 1;
    EXPECT_EQ(BN_bin2bn(&byte, 1, nullptr), nullptr);
    EXPECT_TRUE(fail.fired());
    EXPECT_ERRORS({ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE});
  }
  // The word conversion zero-fills the words above the input.
  BN_ULONG out[3] = {9, 9, 9};
  const tessil_test::Bytes nine = from_hex("aa0102030405060708");
  // The leading aa lands in word 1 and the other eight bytes in word 0. Word 2 goes from 9 to 0,
  // so the caller need not clear the output first.
  bn_big_endian_to_words(out, 3, nine.data(), nine.size());
  EXPECT_EQ(std::vector<BN_ULONG>(out, out + 3), (std::vector<BN_ULONG>{0x0102030405060708, 0xaa, 0}));
}

TEST_F(BnBytes, PaddedOutputFitsOrTouchesNothing) {
  struct Case {
    std::vector<BN_ULONG> words;
    size_t len;
    const char* want;  // null: does not fit
  };
  // The fit is judged on significant bytes, not on the width: 0x0102 fits 2 bytes even with two
  // zero words above it. {0, 1} is 2^64 and needs 9 bytes, so 8 are refused.
  const Case cases[] = {
      {{0x0102}, 1, nullptr},
      {{0x0102}, 4, "00000102"},
      {{0x0102}, 2, "0102"},
      {{}, 0, ""},
      {{0, 0}, 0, ""},
      {{0x0102, 0, 0}, 2, "0102"},
      {{0, 1}, 8, nullptr},
      {{0, 1}, 9, "010000000000000000"},
      {{0x0102}, 12, "000000000000000000000102"},
  };
  for (const auto& c : cases) {
    const Num n = make(c.words, /*neg=*/true);  // the sign is ignored
    // One byte more than the call is told about. The 0xEE pattern shows both that a refusal writes
    // nothing and that a success stays within c.len.
    tessil_test::Bytes out(c.len + 1, 0xEE);
    const int ok = BN_bn2bin_padded(out.data(), c.len, n.get());
    EXPECT_EQ(ok, c.want != nullptr ? 1 : 0) << bn_hex(n.get()) << " in " << c.len;
    if (c.want != nullptr) {
      EXPECT_EQ(to_hex(out.data(), c.len), c.want);
    } else {
      EXPECT_EQ(to_hex(out.data(), c.len), std::string(2 * c.len, 'e'));
    }
    EXPECT_EQ(out[c.len], 0xEE);
    EXPECT_TRUE(ErrorsAre({}));  // not fitting queues nothing
  }
  // Minimal output and the builder form.
  const Num n = make({0x0102, 0});
  uint8_t buf[4];
  EXPECT_EQ(BN_bn2bin(n.get(), buf), 2u);
  EXPECT_EQ(to_hex(buf, 2), "0102");
  EXPECT_EQ(BN_bn2bin(make({0, 0}).get(), buf), 0u);
  CBB cbb;
  uint8_t fixed[3];
  // The builder has exactly three bytes. The first padded write uses them up, so the one-byte
  // request after it fails for lack of room, whatever the number is.
  ASSERT_EQ(CBB_init_fixed(&cbb, fixed, sizeof fixed), 1);
  EXPECT_EQ(BN_bn2cbb_padded(&cbb, 3, n.get()), 1);
  EXPECT_EQ(to_hex(fixed, 3), "000102");
  EXPECT_EQ(BN_bn2cbb_padded(&cbb, 1, n.get()), 0);  // no room left
  CBB_cleanup(&cbb);
  ERR_clear_error();
}

// These are programming errors, not input errors, so they abort instead of returning 0.
// EXPECT_DEATH runs the statement in a child process and matches its error output, which lets the
// parent go on to the next case.
TEST(BnBytesDeathTest, BrokenPreconditionsEndTheProcess) {
  const uint8_t nine[9] = {1};
  BN_ULONG one_word[1];
  // The first of the nine big-endian bytes is 1, so the value is 2^64 and one word cannot hold it.
  EXPECT_DEATH(bn_big_endian_to_words(one_word, 1, nine, 9), "tessil: fatal error");
  const BN_ULONG value[2] = {0x0102, 0};
  uint8_t out[2];
  EXPECT_DEATH(bn_words_to_big_endian(out, 1, value, 2), "tessil: fatal error");
  const Num n = make({0, 1});
  EXPECT_DEATH(bn_assert_fits_in_bytes(n.get(), 8), "tessil: fatal error");
}

// python3's integers against the object over widths 0 to 40 with leading zero words: bytes in
// and out, bit counts, and the three comparisons on random pairs and on equal values of
// different widths.
TEST_F(BnBytes, AgreeWithPythonIntegers) {
  std::mt19937_64 rng(tessil_test::test_seed());
  auto random_num = [&](size_t width) {
    std::vector<BN_ULONG> w(width);
    // Chooses how many top words stay zero, from none to all of them. With width 5 and leading 2,
    // words 0 to 2 are drawn and words 3 and 4 keep the zeros of the vector's constructor. The
    // width 0 test avoids nothing but a needless draw.
    const size_t leading = width == 0 ? 0 : rng() % (width + 1);
    for (size_t i = 0; i + leading < width; i++) {
      // Words with few or many bits set, so that short top words come up.
      w[i] = rng() >> (rng() % 64);
    }
    return make(w, rng() % 2 == 0);
  };
  std::vector<Num> nums;
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t width = 0; width <= 40; width++) {
    for (int k = 0; k < 3; k++) nums.push_back(random_num(width));
  }
  // Fixed before the loop because the loop appends to nums; testing nums.size() instead would
  // widen the widened copies without end. There are 41 widths with 3 numbers each, so 123.
  const size_t drawn = nums.size();
  for (size_t i = 0; i < drawn; i++) {
    pairs.push_back({i, rng() % drawn});
    // The same value and sign with extra zero words.
    const std::vector<BN_ULONG> w = words_of(nums[i].get());
    std::vector<BN_ULONG> wide = w;
    // Adds one to three zero words, so each original is paired with an equal number of another
    // width; random pairs would hardly ever produce one.
    wide.resize(w.size() + 1 + rng() % 3, 0);
    nums.push_back(make(wide, nums[i]->neg != 0));
    pairs.push_back({i, nums.size() - 1});
  }
  tessil_test::BigIntOracle oracle;
  // Questions are queued first and answered in one go, in the order asked: three per number, then
  // three per pair. The checking loops below must keep the same order, since k simply steps
  // through the answers. Adding a question means adding its check at the matching place.
  for (const auto& n : nums) {
    oracle.ask("bytes", {bn_hex(n.get())});
    oracle.ask("bits", {bn_hex(n.get())});
    // 8 * width / 2 + 1 is about half of the full byte length, so both outcomes occur: at width 4
    // it is 17 bytes, enough for a number with two zero top words but not for one whose top word
    // is in use.
    oracle.ask("padded", {bn_hex(n.get()), tessil_test::hex_of(8 * n->width / 2 + 1)});
  }
  for (const auto& [i, j] : pairs) {
    for (const char* op : {"cmp", "ucmp", "eq"}) oracle.ask(op, {bn_hex(nums[i].get()), bn_hex(nums[j].get())});
  }
  const std::vector<std::string> answers = oracle.answers();
  // 246 numbers and 246 pairs make 1,476 answers. The count is asserted first because the loops
  // index answers[k++] without a bound check.
  ASSERT_EQ(answers.size(), 3 * nums.size() + 3 * pairs.size());
  size_t k = 0;
  for (const auto& n : nums) {
    SCOPED_TRACE(bn_hex(n.get()));
    tessil_test::Bytes out(BN_num_bytes(n.get()));
    EXPECT_EQ(BN_bn2bin(n.get(), out.data()), out.size());
    EXPECT_EQ(to_hex(out), answers[k++]);
    EXPECT_EQ(std::to_string(BN_num_bits(n.get())), answers[k++]);
    const size_t len = 8 * n->width / 2 + 1;
    tessil_test::Bytes padded(len);
    const int ok = BN_bn2bin_padded(padded.data(), len, n.get());
    EXPECT_EQ(ok ? to_hex(padded) : "none", answers[k++]);
    // Back again: the same magnitude, of width ceil(bytes / 8).
    Num back(BN_bin2bn(out.data(), out.size(), nullptr));
    ASSERT_NE(back, nullptr);
    // The bytes are minimal, so the leading zero words are lost on the way: a 66-bit number of
    // width 5 becomes 9 bytes and comes back with width 2. Only the magnitude is compared, since
    // the bytes carry no sign.
    EXPECT_EQ(back->width, static_cast<int>((out.size() + 7) / 8));
    EXPECT_EQ(BN_ucmp(back.get(), n.get()), 0);
  }
  for (const auto& [i, j] : pairs) {
    const BIGNUM *a = nums[i].get(), *b = nums[j].get();
    SCOPED_TRACE(bn_hex(a) + " vs " + bn_hex(b));
    EXPECT_EQ(std::to_string(BN_cmp(a, b)), answers[k++]);
    EXPECT_EQ(std::to_string(BN_ucmp(a, b)), answers[k++]);
    EXPECT_EQ(std::to_string(BN_equal_consttime(a, b)), answers[k++]);
  }
}

// ---- the pool ----

TEST_F(BnCtx, FramesHandOutZeroNumbersAndTakeThemBack) {
  Ctx ctx(BN_CTX_new());
  ASSERT_NE(ctx, nullptr);
  BN_CTX_start(ctx.get());
  BIGNUM* a = BN_CTX_get(ctx.get());
  BIGNUM* b = BN_CTX_get(ctx.get());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Leaves a word and a sign behind on purpose, to see what the next user of this number finds.
  ASSERT_EQ(BN_set_word(a, 0xABCD), 1);
  a->neg = 1;
  EXPECT_EQ(ctx->used, 2u);
  BN_CTX_end(ctx.get());
  EXPECT_EQ(ctx->used, 0u);
  BN_CTX_start(ctx.get());
  BIGNUM* c = BN_CTX_get(ctx.get());
  EXPECT_EQ(c, a);  // the first pooled number again
  EXPECT_EQ(c->width, 0);
  EXPECT_EQ(c->neg, 0);
  // Reading d[0] at width 0 goes beyond the number's value. It shows that the storage is reused
  // with its old contents, so code that widens a pooled number must not expect zeros unless the
  // widening call promises them.
  EXPECT_EQ(c->d[0], 0xABCDu);  // only width and sign were reset
  BN_CTX_end(ctx.get());

  // Deep nesting grows the frame stack past its first 32 entries; a pool in steady state
  // allocates nothing.
  auto nest = [&] {
    // Fifty frames with one number each, closed only after the last was opened. The frame stack
    // must hold 50 entries at once, and 32 and 48 are too few, hence 72.
    for (int depth = 0; depth < 50; depth++) {
      BN_CTX_start(ctx.get());
      ASSERT_NE(BN_CTX_get(ctx.get()), nullptr);
    }
    EXPECT_EQ(ctx->used, 50u);
    for (int depth = 0; depth < 50; depth++) BN_CTX_end(ctx.get());
    EXPECT_EQ(ctx->used, 0u);
  };
  nest();
  EXPECT_EQ(ctx->stack.size, 72u);  // 32, then 48, then 72
  nest();
  EXPECT_EQ(ctx->stack.size, 72u);
  // The third run finds the stack and the fifty numbers already there, with enough capacity for
  // both.
  EXPECT_EQ(tessil_test::count_allocations(nest), 0);
  EXPECT_TRUE(ErrorsAre({}));
  BN_CTX_free(nullptr);
}

TEST_F(BnCtx, AFailedStartIsReportedOnceByTheNextGet) {
  Ctx ctx(BN_CTX_new());
  ASSERT_NE(ctx, nullptr);
  {
    // A new pool has no frame entries yet; the first BN_CTX_start allocates them, which is why
    // this is allocation 1 once the pool exists.
    FailNthAllocation fail(1);  // the first frame entries
    BN_CTX_start(ctx.get());
    EXPECT_TRUE(fail.fired());
  }
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE}}));  // the allocator's own
  // BN_CTX_start returns nothing, so this null is where a caller learns of the failure. Code using
  // the pool has to check BN_CTX_get, and by then the pool reason has been queued after the
  // allocator's.
  EXPECT_EQ(BN_CTX_get(ctx.get()), nullptr);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE},
                         {ERR_LIB_BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES}}));
  // Still null, but quiet: the final check finds just the two errors, so neither this call nor the
  // one in the new frame queued a third.
  EXPECT_EQ(BN_CTX_get(ctx.get()), nullptr);
  BN_CTX_start(ctx.get());
  EXPECT_EQ(BN_CTX_get(ctx.get()), nullptr);
  BN_CTX_end(ctx.get());
  BN_CTX_end(ctx.get());  // never started, but the pool has failed: nothing happens
  EXPECT_ERRORS({ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE}, {ERR_LIB_BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES});
}

// Every allocation of a pool's life failed in turn: the pool latches the first failure, queues
// (3, 116) at most once after the allocator's error, hands out nothing after it, and frees
// everything it made (the asan preset checks the last part).
TEST_F(BnCtx, EveryAllocationFailureLatchesThePool) {
  // Two equal rounds, so the second one runs on numbers that the first has already pooled and
  // grown. A number whose growth failed is recorded as null as well, which is why null entries in
  // got do not by themselves prove that the pool failed.
  auto life = [](BN_CTX* ctx, std::vector<BIGNUM*>* got) {
    for (int round = 0; round < 2; round++) {
      BN_CTX_start(ctx);
      for (int i = 0; i < 6; i++) {
        BIGNUM* bn = BN_CTX_get(ctx);
        got->push_back(bn);
        if (bn != nullptr && !bn_wexpand(bn, 4)) got->back() = nullptr;
      }
      BN_CTX_end(ctx);
    }
  };
  const long total = tessil_test::count_allocations([&] {
    Ctx ctx(BN_CTX_new());
    std::vector<BIGNUM*> got;
    life(ctx.get(), &got);
  });
  ASSERT_GT(total, 10);
  for (long n = 2; n <= total; n++) {  // allocation 1 is the pool itself
    Ctx ctx(BN_CTX_new());
    ASSERT_NE(ctx, nullptr);
    std::vector<BIGNUM*> got;
    {
      // The pool is created before the failure is armed, so allocation n of the whole life is
      // number n - 1 from here on; n = 2 hits the first one after the pool itself.
      FailNthAllocation fail(n - 1);
      life(ctx.get(), &got);
      EXPECT_TRUE(fail.fired()) << n;
    }
    const std::vector<tessil_test::QueuedError> errors = tessil_test::queued_errors();
    ASSERT_FALSE(errors.empty()) << n;
    EXPECT_EQ(errors[0].library, ERR_LIB_CRYPTO) << n;
    EXPECT_EQ(errors[0].reason, ERR_R_MALLOC_FAILURE) << n;
    EXPECT_LE(errors.size(), 2u) << n;
    if (errors.size() == 2) {
      EXPECT_EQ(errors[1].library, ERR_LIB_BN) << n;
      EXPECT_EQ(errors[1].reason, BN_R_TOO_MANY_TEMPORARY_VARIABLES) << n;
    }
    // A failed growth of a handed-out number does not latch the pool; any pool failure does,
    // and after it nothing more is handed out.
    if (ctx->error) {
      size_t first_null = 0;
      while (first_null < got.size() && got[first_null] != nullptr) first_null++;
      for (size_t i = first_null; i < got.size(); i++) EXPECT_EQ(got[i], nullptr) << n << " " << i;
    }
    ERR_clear_error();
  }
}

TEST_F(BnCtx, ResizedNumbersHaveTheRequestedWidth) {
  Ctx ctx(BN_CTX_new());
  ASSERT_NE(ctx, nullptr);
  const Num bn = make({5, 6, 0});
  BN_CTX_start(ctx.get());
  // The value 5 + 6 * 2^64 needs two words, so the third, a zero, does not matter and the number
  // itself comes back with its width of 3. The result can thus be wider than asked, and callers
  // use only the requested words.
  EXPECT_EQ(bn_resized_from_ctx(bn.get(), 2, ctx.get()), bn.get());
  EXPECT_EQ(bn_resized_from_ctx(bn.get(), 3, ctx.get()), bn.get());
  const BIGNUM* wide = bn_resized_from_ctx(bn.get(), 5, ctx.get());
  ASSERT_NE(wide, nullptr);
  EXPECT_NE(wide, bn.get());
  EXPECT_EQ(words_of(wide), (std::vector<BN_ULONG>{5, 6, 0, 0, 0}));
  // Only the widened copy came from the pool; the two calls that returned bn took nothing. That
  // copy is valid until BN_CTX_end, while bn belongs to the test.
  EXPECT_EQ(ctx->used, 1u);
  BIGNUM* scratch = bn_scratch_space_from_ctx(4, ctx.get());
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(scratch->width, 4);
  EXPECT_EQ(scratch->neg, 0);
  BN_CTX_end(ctx.get());
  EXPECT_TRUE(ErrorsAre({}));
}

TEST(BnCtxDeathTest, FreeingWithNumbersOutOrEndingUnstartedEndsTheProcess) {
  EXPECT_DEATH(
      {
        BN_CTX* ctx = BN_CTX_new();
        BN_CTX_start(ctx);
        BN_CTX_get(ctx);
        BN_CTX_free(ctx);
      },
      "tessil: fatal error");
  // Ending a frame that was never opened is fatal on a healthy pool, in contrast to a pool that
  // has latched a failure, where the extra end is ignored so that cleanup paths can run.
  EXPECT_DEATH(
      {
        BN_CTX* ctx = BN_CTX_new();
        BN_CTX_end(ctx);
      },
      "tessil: fatal error");
}

TEST_F(BnCtx, ProgressCallbacks) {
  EXPECT_EQ(BN_GENCB_call(nullptr, 0, 0), 1);
  BN_GENCB* cb = BN_GENCB_new();
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->type, 0);
  EXPECT_EQ(BN_GENCB_call(cb, 0, 0), 0);  // never set: stop
  struct Seen {
    std::vector<std::pair<int, int>> events;
    int answer;
  } seen{{}, 7};
  // The lambda captures nothing, so it converts to the plain function pointer that the structure
  // stores. Its state travels through arg, which is not owned, so `seen` has to outlive the calls.
  BN_GENCB_set(
      cb,
      [](int event, int n, BN_GENCB* self) {
        auto* s = static_cast<Seen*>(BN_GENCB_get_arg(self));
        s->events.push_back({event, n});
        return s->answer;
      },
      &seen);
  EXPECT_EQ(cb->type, 1);
  EXPECT_EQ(BN_GENCB_get_arg(cb), &seen);
  // 7 comes back as it is: the result is passed through and not reduced to 1, so only zero versus
  // non-zero should be read as stop or go on.
  EXPECT_EQ(BN_GENCB_call(cb, 1, -1), 7);
  seen.answer = 0;
  EXPECT_EQ(BN_GENCB_call(cb, 3, 5), 0);
  EXPECT_EQ(seen.events, (std::vector<std::pair<int, int>>{{1, -1}, {3, 5}}));
  BN_GENCB_free(cb);
  BN_GENCB_free(nullptr);
}

// ---- random numbers ----

TEST_F(BnRand, BitLengthTopAndBottomRows) {
  struct Case {
    int bits, top, bottom;
    uint8_t fill;            // every drawn byte
    const char* want;        // words, most significant first; null: refused
    int reason;
  };
  // With all-zero draws the words show just the forced bits. For 65 bits and the top two, bits 64
  // and 63 lie in different words: 1 above, 0x8000000000000000 below. For 70 they are bits 69 and
  // 68, which is 0x30 in word 1. A one-bit number has room for only one of them, so the result is
  // 1.
  const Case cases[] = {
      {1, 0, 0, 0x00, "0000000000000001", 0},
      {1, 1, 0, 0x00, "0000000000000001", 0},
      {1, -1, 0, 0xFF, "0000000000000001", 0},
      {2, 1, 0, 0x00, "0000000000000003", 0},
      {64, -1, 1, 0x00, "0000000000000001", 0},
      {64, 0, 0, 0x00, "8000000000000000", 0},
      {64, 1, 0, 0x00, "c000000000000000", 0},
      {65, 1, 0, 0x00, "00000000000000018000000000000000", 0},
      {65, 0, 1, 0x00, "00000000000000010000000000000001", 0},
      {65, -1, 0, 0xFF, "0000000000000001ffffffffffffffff", 0},
      {70, 1, 0, 0x00, "00000000000000300000000000000000", 0},
      {129, 1, 0, 0x00, "000000000000000180000000000000000000000000000000", 0},
      {0, 1, 1, 0xFF, "", 0},
      {8, 2, 0, 0, nullptr, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED},
      {8, -2, 0, 0, nullptr, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED},
      {8, 0, 2, 0, nullptr, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED},
      {-1, 2, 0, 0, nullptr, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED},  // top is checked first
      {-1, 0, 0, 0, nullptr, BN_R_BIGNUM_TOO_LONG},
      {INT_MIN, -1, 0, 0, nullptr, BN_R_BIGNUM_TOO_LONG},
      {INT_MAX - 62, -1, 0, 0, nullptr, BN_R_BIGNUM_TOO_LONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("bits " + std::to_string(c.bits) + " top " + std::to_string(c.top) +
                 " bottom " + std::to_string(c.bottom));
    ForcedRandom forced(ForcedRandom::bytes(c.fill));
    // Starts negative with two known words, so a success has to clear the sign and replace the
    // value, and a refusal can be seen to have changed neither.
    Num r = make({0x1111, 0x2222}, true);
    const int ok = BN_rand(r.get(), c.bits, c.top, c.bottom);
    if (c.want == nullptr) {
      EXPECT_EQ(ok, 0);
      EXPECT_ERRORS({ERR_LIB_BN, c.reason});
      // Refused before anything changed.
      EXPECT_EQ(words_of(r.get()), (std::vector<BN_ULONG>{0x1111, 0x2222}));
      EXPECT_EQ(r->neg, 1);
      continue;
    }
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(ErrorsAre({}));
    EXPECT_EQ(r->neg, 0);
    EXPECT_EQ(bn_hex(r.get()), c.bits == 0 ? "0" : c.want);
    // The width comes from the requested bits and not from the drawn value, so it reveals nothing
    // about leading zero words. For the largest bit counts bits + 63 would overflow an int; those
    // rows are refused above.
    EXPECT_EQ(r->width, (c.bits + 63) / 64);
  }
  // A null number gives 0 with no error queued, unlike the refused arguments in the table.
  EXPECT_EQ(BN_rand(nullptr, 8, -1, 0), 0);
  EXPECT_TRUE(ErrorsAre({}));
  // The real generator: the constraints hold whatever it draws.
  Num r(BN_new());
  for (int i = 0; i < 50; i++) {
    ASSERT_EQ(BN_pseudo_rand(r.get(), 130, 1, 1), 1);
    EXPECT_EQ(BN_num_bits(r.get()), 130u);
    // 130 bits fill two words and the low two bits of a third, so these are bits 128 and 129, the
    // pair that `top` forces.
    EXPECT_EQ((r->d[2] >> 0) & 3, 3u);
    EXPECT_TRUE(BN_is_odd(r.get()));
  }
}

TEST_F(BnRand, RangeRowsAndRejectionLimit) {
  Num r(BN_new());
  const Num two = make({2});
  // [1, 2) holds the single value 1, so the draws that fall outside it must be thrown away and
  // repeated until a 1 turns up.
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(BN_rand_range_ex(r.get(), 1, two.get()), 1);
    EXPECT_EQ(bn_hex(r.get()), "0000000000000001");
  }
  struct Refused {
    BN_ULONG min;
    std::vector<BN_ULONG> max;
  };
  // Empty ranges: minimum equal to the maximum, a maximum of zero with and without words, and a
  // minimum above the maximum. Both range functions must refuse them before drawing, since no draw
  // could ever succeed.
  const Refused refused[] = {{2, {2}}, {0, {}}, {0, {0, 0}}, {5, {3, 0}}};
  for (const auto& c : refused) {
    const Num max = make(c.max);
    EXPECT_EQ(BN_rand_range_ex(r.get(), c.min, max.get()), 0) << bn_hex(max.get());
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_INVALID_RANGE});
    int uniform = -1;
    EXPECT_EQ(bn_rand_secret_range(r.get(), &uniform, c.min, max.get()), 0);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_INVALID_RANGE});
  }
  // A maximum of three words with a zero top word: the result keeps the width.
  const Num max3 = make({0x1234, 0x5678, 0});
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(BN_rand_range_ex(r.get(), 0, max3.get()), 1);
    EXPECT_EQ(r->width, 3);
    EXPECT_EQ(r->d[2], 0u);
    EXPECT_LT(BN_cmp(r.get(), max3.get()), 0);
  }
  // Draws that never land in the range: 99 of them, then (3, 115).
  {
    // Five has three significant bits, so a draw is masked to 7. With bytes of 0xFF each masked
    // draw is 7, outside [0, 5), and the function has to give up instead of looping on.
    ForcedRandom forced(ForcedRandom::bytes(0xFF));
    const Num five = make({5});
    EXPECT_EQ(BN_rand_range_ex(r.get(), 0, five.get()), 0);
    EXPECT_EQ(random_draws, 99);
    EXPECT_ERRORS({ERR_LIB_BN, BN_R_TOO_MANY_ITERATIONS});
  }
  // The mask and range helpers themselves.
  struct Mask {
    std::vector<BN_ULONG> max;
    size_t words;
    BN_ULONG mask;
  };
  // words drops the leading zero words of the maximum, and mask covers the bits of its top used
  // word: 8 has four bits, so 15. Masking a draw this way keeps the chance of landing in range
  // from getting tiny.
  const Mask masks[] = {{{1, 0}, 1, 1}, {{8}, 1, 15}, {{0, 0x80000000000}, 2, 0xFFFFFFFFFFF},
                        {{7, ~BN_ULONG{0}, 0}, 2, ~BN_ULONG{0}}};
  for (const auto& m : masks) {
    size_t words = 0;
    BN_ULONG mask = 0;
    ASSERT_EQ(bn_range_to_mask(&words, &mask, 0, m.max.data(), m.max.size()), 1);
    EXPECT_EQ(words, m.words);
    EXPECT_EQ(mask, m.mask);
  }
  // The maximum is 2^64 + 10. {0, 1} with minimum 5 is inside although its low word is below 5, so
  // the minimum must be compared with the whole value and not just with word 0.
  const BN_ULONG max[2] = {10, 1};
  for (const auto& [a0, a1, min, inside] :
       std::vector<std::tuple<BN_ULONG, BN_ULONG, BN_ULONG, int>>{
           {9, 1, 0, 1}, {10, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {4, 0, 5, 0}, {5, 0, 5, 1},
           {0, 1, 5, 1}, {~BN_ULONG{0}, 0, 5, 1}}) {
    const BN_ULONG a[2] = {a0, a1};
    EXPECT_EQ(bn_in_range_words(a, min, max, 2), inside) << a1 << ":" << a0 << " from " << min;
  }
}

// 2..7 over 10^5 draws: every value about equally often (chi-square, 5 degrees of freedom,
// bound far beyond the 1e-6 tail so a sound generator does not trip it).
TEST_F(BnRand, RangeDrawsAreUniform) {
  Num r(BN_new());
  const Num eight = make({8});
  long counts[8] = {};
  constexpr int kDraws = 100000;
  for (int i = 0; i < kDraws; i++) {
    ASSERT_EQ(BN_rand_range_ex(r.get(), 2, eight.get()), 1);
    ASSERT_EQ(r->width, 1);
    // These bounds are assertions because the value indexes counts below; 8 or more would write
    // past the array.
    ASSERT_GE(r->d[0], 2u);
    ASSERT_LT(r->d[0], 8u);
    counts[r->d[0]]++;
  }
  double chi2 = 0;
  // Six values share the draws, about 16,667 each. A value that came up 5 % too often would add
  // roughly 42 to the sum and cross the bound alone.
  const double expected = kDraws / 6.0;
  for (int v = 2; v < 8; v++) chi2 += (counts[v] - expected) * (counts[v] - expected) / expected;
  EXPECT_LT(chi2, 40.0) << counts[2] << " " << counts[3] << " " << counts[4] << " " << counts[5]
                        << " " << counts[6] << " " << counts[7];
}

TEST_F(BnRand, SecretRangeAlwaysLandsInRange) {
  Num r(BN_new());
  const Num eight = make({8});
  int uniform = -1;
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(bn_rand_secret_range(r.get(), &uniform, 2, eight.get()), 1);
    EXPECT_GE(r->d[0], 2u);
    EXPECT_LT(r->d[0], 8u);
    EXPECT_EQ(r->width, 1);
  }
  // Forced draws: in range (flag 1, value unchanged) and out of range on both sides (flag 0,
  // an in-range fallback).
  struct Case {
    uint8_t fill;
    BN_ULONG want;
    int uniform;
  };
  // Draws are masked to four bits, since 8 is 1000 in binary. 5 is in [2, 8) and is kept. The
  // other results match clearing the top masked bit and ORing in the minimum: 15 gives 7, 0 gives
  // 2, and 9 gives 1 and then 3.
  for (const auto& c : {Case{0x05, 5, 1}, Case{0xFF, 7, 0}, Case{0x00, 2, 0}, Case{0x09, 3, 0}}) {
    ForcedRandom forced(ForcedRandom::bytes(c.fill));
    ASSERT_EQ(bn_rand_secret_range(r.get(), &uniform, 2, eight.get()), 1);
    EXPECT_EQ(r->d[0], c.want) << int(c.fill);
    EXPECT_EQ(uniform, c.uniform) << int(c.fill);
    // One draw whether or not it was in range. A retry would make the running time depend on the
    // secret, so the function falls back and reports the bias through uniform instead.
    EXPECT_EQ(random_draws, 1);
  }
  // Several words: the width is the maximum's significant count, leading zero words dropped.
  const Num max = make({0, 0x10, 0});
  {
    ForcedRandom forced(ForcedRandom::bytes(0xFF));
    // All ones lies above 0x10 * 2^64, so the fallback runs on a two-word value and must satisfy
    // both bounds. The width is 2, where BN_rand_range_ex would have kept the maximum's 3.
    ASSERT_EQ(bn_rand_secret_range(r.get(), &uniform, 3, max.get()), 1);
    EXPECT_EQ(uniform, 0);
    EXPECT_EQ(r->width, 2);
    EXPECT_LT(BN_cmp(r.get(), max.get()), 0);
    EXPECT_GE(BN_cmp_word(r.get(), 3), 0);
  }
  // One word whose minimum the fallback cannot reach.
  const Num three = make({3});
  // [2, 3) is not empty, yet it is refused with the reason for a bad range. Callers with very
  // narrow ranges cannot swap this function in for BN_rand_range_ex.
  EXPECT_EQ(bn_rand_secret_range(r.get(), &uniform, 2, three.get()), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_INVALID_RANGE});
}

// ---- constant time ----
// Under memcheck (tessil.memcheck.constant_time) the words are secret: a branch or an address
// that depends on them is reported. Each result is declassified before it is checked.

using tessil_test::declassify;
using tessil_test::secret;


TEST(ConstantTimeBn, WordTestsReadEveryWordWithoutBranching) {
  struct Case {
    std::vector<BN_ULONG> a, b;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0}},
      {{1, 0, 0}, {1, 0}},
      {{5, 0, 1}, {5}},
      {{~BN_ULONG{0}, 7}, {~BN_ULONG{0}, 7, 0, 0}},
      {{3}, {4}},
      {{0x8000000000000000, 0}, {0x7FFFFFFFFFFFFFFF, 1}},
  };
  for (const auto& c : cases) {
    const Num a = make(c.a), b = make(c.b);
    // Twins with the same words that are never marked secret. The expected results are computed
    // from them before the marking, so working out an expectation cannot itself raise a report.
    const Num wa = make(c.a), wb = make(c.b);
    const int want_cmp = BN_ucmp(wa.get(), wb.get());
    const int want_eq = BN_equal_consttime(wa.get(), wb.get());
    const int want_zero = BN_is_zero(wa.get());
    const int want_fits = bn_fits_in_words(wa.get(), 1);
    const int want_fits_bytes = bn_fits_in_bytes(wa->d, wa->width, 9);
    const int want_is5 = BN_abs_is_word(wa.get(), 5);
    const unsigned want_bits = BN_num_bits_word(wa->d[0]);
    // Marks the words only; widths and pointers stay public. Loops bounded by the width, and the
    // width test further down, are therefore allowed branches.
    secret_words(a.get());
    secret_words(b.get());
    // The result derives from secret words and is secret too. It is declassified because the later
    // checks branch on it; what happens inside the call stays under watch.
    const int cmp = declassify(bn_cmp_words_consttime(a->d, a->width, b->d, b->width));
    const int eq = declassify(BN_equal_consttime(a.get(), b.get()));
    const int zero = declassify(BN_is_zero(a.get()));
    const int fits = declassify(bn_fits_in_words(a.get(), 1));
    const int fits_bytes = declassify(bn_fits_in_bytes(a->d, a->width, 9));
    const int is5 = declassify(BN_abs_is_word(a.get(), 5));
    const unsigned bits = declassify(BN_num_bits_word(a->d[0]));
    int less = 0;
    if (a->width == b->width) less = declassify(bn_less_than_words(a->d, b->d, a->width));
    // The marking belongs to the memory, so it is lifted before ordinary code handles the arrays
    // again.
    declassify_words(a.get());
    declassify_words(b.get());
    EXPECT_EQ(cmp, want_cmp);
    EXPECT_EQ(eq, want_eq);
    EXPECT_EQ(zero, want_zero);
    EXPECT_EQ(fits, want_fits);
    EXPECT_EQ(fits_bytes, want_fits_bytes);
    EXPECT_EQ(is5, want_is5);
    EXPECT_EQ(bits, want_bits);
    if (a->width == b->width) {
      EXPECT_EQ(less, want_cmp < 0 ? 1 : 0);
    }
  }
}

TEST(ConstantTimeBn, SelectAndRangeTestsKeepSecretsSecret) {
  BN_ULONG a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, r[3];
  for (const BN_ULONG pick : {~BN_ULONG{0}, BN_ULONG{0}}) {
    // A copy, because pick itself must stay public: the checks at the end of the loop branch on
    // it.
    BN_ULONG mask = pick;
    secret(&mask, sizeof mask);
    secret(a, sizeof a);
    secret(b, sizeof b);
    bn_select_words(r, mask, a, b, 3);
    declassify(r, sizeof r);
    // a and b are used again in the second pass with the other mask, so their marking is undone
    // here and renewed at the top of the loop.
    declassify(a, sizeof a);
    declassify(b, sizeof b);
    EXPECT_EQ(r[0], pick ? 1u : 4u);
    EXPECT_EQ(r[2], pick ? 3u : 6u);
  }
  const BN_ULONG max[2] = {10, 1};
  for (const auto& [a0, a1, min, inside] : std::vector<std::tuple<BN_ULONG, BN_ULONG, BN_ULONG, int>>{
           {9, 1, 0, 1}, {10, 1, 0, 0}, {4, 0, 5, 0}, {5, 0, 5, 1}, {0, 1, 5, 1}}) {
    // Fresh copies for each row, so the marking never touches the constant max. The maximum is
    // secret here as well as the value, while min and the length remain public.
    BN_ULONG v[2] = {a0, a1}, m[2] = {max[0], max[1]};
    secret(v, sizeof v);
    secret(m, sizeof m);
    const int got = declassify(bn_in_range_words(v, min, m, 2));
    EXPECT_EQ(got, inside);
  }
}

}  // namespace
