// Blinding: the pair's algebra, renewal every 32 uses and after failures, the per-key cache's
// growth and its temporary objects, and renewal after a fork.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/ube/ube.hpp"
#include "tessil/test/alloc_fail.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/rsa_hooks.hpp"
#include "tessil/test/rsa_keys.hpp"

namespace {

using namespace tessil;
using tessil_test::Ctx;
using tessil_test::Num;
using tessil_test::Rsa;
namespace t = tessil_test;

// The count carries over from one test to the next, so a test sets it to 0 first or compares it
// with a value read just before.
std::atomic<int>& renewals = tessil_test::rsa_blinding_renewals;

class RsaBlinding : public tessil_test::CleanErrorQueue {
 protected:
  // A frozen 2048-bit key.
  Rsa frozen_key() {
    // Freezing must come before the key is handed out, because the tests pass rsa->mont_n straight
    // to the blinding calls.
    Rsa rsa = t::make_rsa(t::openssl_rsa_key(2048));
    // EXPECT, not ASSERT: a fatal assertion needs a function that returns void.
    EXPECT_TRUE(freeze_private_key(rsa.get(), ctx_.get()));
    return rsa;
  }
  Ctx ctx_{BN_CTX_new()};
};

// Follows m through the blinding. The Montgomery product with A = r^e R cancels R and gives m r^e,
// raising that to d gives m^d r, and the product with Ai = r^-1 R leaves m^d.
TEST_F(RsaBlinding, BlindedExponentiationUnblindsToThePlainOne) {
  Rsa rsa = frozen_key();
  const BN_MONT_CTX* mont = rsa->mont_n;
  BN_BLINDING* b = BN_BLINDING_new();
  ASSERT_NE(b, nullptr);
  // Starting at 31 makes the first convert count to 32, so the still empty pair is filled before
  // it is used.
  EXPECT_EQ(b->counter, 31u);
  std::mt19937_64 rng(1);
  // Forty uses reach both paths: uses 1 and 33 renew the pair, the others square it.
  for (int use = 0; use < 40; use++) {
    SCOPED_TRACE(use);
    // 31 words are at most 1984 bits, so m is below the 2048-bit modulus and needs no reduction.
    Num m = t::make(t::random_words(rng, 31));
    Num expected(BN_new()), x(BN_dup(m.get()));
    ASSERT_TRUE(BN_mod_exp_mont(expected.get(), m.get(), rsa->d, rsa->n, ctx_.get(), mont));
    ASSERT_TRUE(BN_BLINDING_convert(x.get(), b, rsa->e, mont, ctx_.get()));
    EXPECT_NE(BN_cmp(x.get(), m.get()), 0);
    ASSERT_TRUE(BN_mod_exp_mont(x.get(), x.get(), rsa->d, rsa->n, ctx_.get(), mont));
    ASSERT_TRUE(BN_BLINDING_invert(x.get(), b, mont, ctx_.get()));
    EXPECT_EQ(BN_cmp(x.get(), expected.get()), 0);
  }
  BN_BLINDING_free(b);
  // Freeing null must do nothing.
  BN_BLINDING_free(nullptr);
}

TEST_F(RsaBlinding, RenewsAtTheFirstUseAndEvery32Uses) {
  Rsa rsa = frozen_key();
  BN_BLINDING* b = BN_BLINDING_new();
  Num x(BN_new());
  renewals = 0;
  std::vector<int> renewed_at;
  // Use 1 takes the counter from 31 to 32 and resets it to 0, uses 2 to 32 bring it to 31, and use
  // 33 renews again. 65 uses therefore show two whole periods.
  for (int use = 1; use <= 65; use++) {
    const int before = renewals;
    // convert overwrites x with the blinded value, so each use starts from one again.
    ASSERT_TRUE(BN_one(x.get()));
    ASSERT_TRUE(BN_BLINDING_convert(x.get(), b, rsa->e, rsa->mont_n, ctx_.get()));
    if (renewals != before) renewed_at.push_back(use);
  }
  EXPECT_EQ(renewed_at, (std::vector<int>{1, 33, 65}));
  // Invalidation renews at the next use.
  BN_BLINDING_invalidate(b);
  // Use 65 left the counter at 0, so without the invalidation the next convert would square the
  // pair and this count would not move.
  const int before = renewals;
  ASSERT_TRUE(BN_BLINDING_convert(x.get(), b, rsa->e, rsa->mont_n, ctx_.get()));
  EXPECT_EQ(renewals, before + 1);
  EXPECT_EQ(b->counter, 0u);
  BN_BLINDING_free(b);
}

TEST_F(RsaBlinding, AFailedRenewalOrSquaringRenewsAtTheNextUse) {
  Rsa rsa = frozen_key();
  Num x(BN_new());
  // Every allocation of a renewal, failed in turn.
  BN_BLINDING* b = BN_BLINDING_new();
  BN_CTX* ctx = BN_CTX_new();
  // The context is new and made outside the lambda, so the count includes what a renewal allocates
  // through it but not its creation.
  const long allocations = t::count_allocations([&] {
    BN_one(x.get());
    BN_BLINDING_convert(x.get(), b, rsa->e, rsa->mont_n, ctx);
  });
  ASSERT_GT(allocations, 0);
  for (long n = 1; n <= allocations; n++) {
    SCOPED_TRACE(n);
    // Forces each round into a renewal, whether the round before failed or succeeded.
    BN_BLINDING_invalidate(b);
    // A used context could serve temporaries from memory it already holds, and the nth allocation
    // would then fall elsewhere or not happen.
    BN_CTX_free(ctx);
    ctx = BN_CTX_new();
    t::FailNthAllocation fail(n);
    ASSERT_TRUE(BN_one(x.get()));
    // A round may also succeed: A and Ai can keep storage from earlier rounds, so fewer than n
    // allocations may take place.
    if (!BN_BLINDING_convert(x.get(), b, rsa->e, rsa->mont_n, ctx)) {
      EXPECT_EQ(b->counter, 31u);
      // Only the newest error is compared, since the bignum call that failed may have queued its
      // own before it.
      EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_RSA, ERR_R_INTERNAL_ERROR));
    }
    ERR_clear_error();
  }
  BN_CTX_free(ctx);

  // A squaring that fails (a negative factor) queues nothing of its own and marks renewal.
  ASSERT_TRUE(BN_BLINDING_convert(x.get(), b, rsa->e, rsa->mont_n, ctx_.get()));
  // Whatever state the loop left, the convert above puts the counter at 0 or 1, so the next call
  // squares A and does not renew it.
  BN_set_negative(b->A, 1);
  EXPECT_FALSE(BN_BLINDING_convert(x.get(), b, rsa->e, rsa->mont_n, ctx_.get()));
  EXPECT_EQ(b->counter, 31u);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NEGATIVE_NUMBER});
  renewals = 0;
  // The renewal draws a new r into A, which also replaces the negative value set above.
  ASSERT_TRUE(BN_BLINDING_convert(x.get(), b, rsa->e, rsa->mont_n, ctx_.get()));
  EXPECT_EQ(renewals, 1);
  BN_BLINDING_free(b);
}

TEST_F(RsaBlinding, CacheGrowsByDoublingToItsLimitThenLendsTemporaries) {
  Rsa rsa = frozen_key();
  EXPECT_EQ(rsa->num_blindings, 0u);
  size_t index;
  BN_BLINDING* first = rsa_blinding_get(rsa.get(), &index, ctx_.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(rsa->num_blindings, 1u);
  // Given back and taken again: the same object.
  rsa_blinding_release(rsa.get(), first, index);
  // The search takes the lowest slot not in use, which is slot 0 again, so nothing is allocated.
  EXPECT_EQ(rsa_blinding_get(rsa.get(), &index, ctx_.get()), first);
  EXPECT_EQ(index, 0u);
  // A second user while the first holds its object: the cache doubles.
  BN_BLINDING* second = rsa_blinding_get(rsa.get(), &index, ctx_.get());
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(rsa->num_blindings, 2u);
  EXPECT_NE(second, first);

  // Position in this list equals slot index, which the loop below relies on when it compares index
  // with held.size().
  std::vector<std::pair<BN_BLINDING*, size_t>> held = {{first, 0}, {second, 1}};
  std::vector<size_t> sizes;
  while (held.size() < MAX_BLINDINGS_PER_RSA) {
    BN_BLINDING* b = rsa_blinding_get(rsa.get(), &index, ctx_.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(index, held.size());
    held.emplace_back(b, index);
    // Notes a size only when it changes: the third user grows the cache to 4, the fifth to 8, and
    // the 513th to 1024.
    if (sizes.empty() || sizes.back() != rsa->num_blindings) sizes.push_back(rsa->num_blindings);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 8, 16, 32, 64, 128, 256, 512, 1024}));
  // All 1024 in use: a temporary object, not cached, freed when given back.
  BN_BLINDING* temporary = rsa_blinding_get(rsa.get(), &index, ctx_.get());
  ASSERT_NE(temporary, nullptr);
  // An index equal to the limit names no slot; it tells the release to free the object and leave
  // the in-use marks alone.
  EXPECT_EQ(index, MAX_BLINDINGS_PER_RSA);
  EXPECT_EQ(rsa->num_blindings, MAX_BLINDINGS_PER_RSA);
  for (size_t i = 0; i < rsa->num_blindings; i++) EXPECT_NE(rsa->blindings[i], temporary);
  rsa_blinding_release(rsa.get(), temporary, index);
  // Giving one back frees its slot for the next user.
  rsa_blinding_release(rsa.get(), held[700].first, held[700].second);
  // Slot 700 is the only one free, so the search must find it. Taking it again also makes the list
  // of held slots true for the releases below.
  EXPECT_EQ(rsa_blinding_get(rsa.get(), &index, ctx_.get()), held[700].first);
  EXPECT_EQ(index, 700u);
  for (const auto& [b, i] : held) rsa_blinding_release(rsa.get(), b, i);
  EXPECT_EQ(rsa->num_blindings, MAX_BLINDINGS_PER_RSA);
}

TEST_F(RsaBlinding, AFailedGrowthLeavesTheCacheAsItWas) {
  Rsa rsa = frozen_key();
  size_t i0, i1;
  BN_BLINDING* b0 = rsa_blinding_get(rsa.get(), &i0, ctx_.get());
  BN_BLINDING* b1 = rsa_blinding_get(rsa.get(), &i1, ctx_.get());
  ASSERT_EQ(rsa->num_blindings, 2u);
  // With both slots held, this third request has to grow the cache, so the count covers the two
  // new arrays and the new pairs.
  const long allocations = t::count_allocations([&] {
    size_t i;
    BN_BLINDING* b = rsa_blinding_get(rsa.get(), &i, ctx_.get());
    rsa_blinding_release(rsa.get(), b, i);
  });
  // The growth above went to 4 slots; a fresh key repeats it with each allocation failed.
  ASSERT_GT(allocations, 0);
  rsa_blinding_release(rsa.get(), b0, i0);
  rsa_blinding_release(rsa.get(), b1, i1);
  for (long n = 1; n <= allocations; n++) {
    SCOPED_TRACE(n);
    // A growth that succeeds leaves free slots behind, so a used key would not grow again at the
    // third request.
    Rsa fresh = frozen_key();
    size_t a, b;
    BN_BLINDING* x = rsa_blinding_get(fresh.get(), &a, ctx_.get());
    BN_BLINDING* y = rsa_blinding_get(fresh.get(), &b, ctx_.get());
    BN_BLINDING** before = fresh->blindings;
    size_t index;
    BN_BLINDING* got;
    {
      // The scope confines the failure to this one request; the setup before it and the releases
      // after it allocate normally.
      t::FailNthAllocation fail(n);
      got = rsa_blinding_get(fresh.get(), &index, ctx_.get());
    }
    if (got == nullptr) {
      EXPECT_EQ(fresh->num_blindings, 2u);
      // The same array pointer shows that growth builds its arrays aside and swaps them in only
      // after every allocation has succeeded.
      EXPECT_EQ(fresh->blindings, before);
      EXPECT_EQ(fresh->blindings_inuse[0], 1);
      EXPECT_EQ(fresh->blindings_inuse[1], 1);
    } else {
      rsa_blinding_release(fresh.get(), got, index);
    }
    rsa_blinding_release(fresh.get(), x, a);
    rsa_blinding_release(fresh.get(), y, b);
    ERR_clear_error();
  }
}

TEST_F(RsaBlinding, AForkedChildRenewsItsPairsAndTheParentKeepsThem) {
  if (CRYPTO_get_fork_generation() == 0) {
    GTEST_SKIP() << "fork detection is unavailable on this system";
  }
  Rsa rsa = frozen_key();
  Num x(BN_new());
  // Returns how many renewals one use caused, or -1 if it failed. Giving the slot back lets the
  // next call take the same pair and advance it.
  auto use_once = [&] {
    size_t index;
    BN_BLINDING* b = rsa_blinding_get(rsa.get(), &index, ctx_.get());
    const int before = renewals;
    const bool ok = b != nullptr && BN_one(x.get()) &&
                    BN_BLINDING_convert(x.get(), b, rsa->e, rsa->mont_n, ctx_.get());
    rsa_blinding_release(rsa.get(), b, index);
    return ok ? renewals - before : -1;
  };
  EXPECT_EQ(use_once(), 1);  // the first use renews
  EXPECT_EQ(use_once(), 0);
  // The child gets a copy of the cache with its counter at 1, so only the changed fork generation
  // can make it renew.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child: its first use renews, the next does not.
    const int first = use_once();
    const int second = use_once();
    // _exit keeps the child from running the exit handlers and flushing the buffers it copied from
    // the parent. Both values are at least -1, so a failure code is at least 6 and is never taken
    // for 0; no renewal in either use gives 10.
    _exit(first == 1 && second == 0 ? 0 : 10 + first * 3 + second);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's generation has not changed, so its counter goes from 1 to 2 by a squaring.
  EXPECT_EQ(use_once(), 0);  // the parent goes on with its pair
}

}  // namespace
