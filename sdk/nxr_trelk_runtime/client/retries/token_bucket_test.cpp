/*
 * Checks what retries cost, how permits return, and which bucket a call ends up with. The bucket
 * tests use buckets of their own, while the provider tests go through the process-wide
 * `TOKEN_BUCKET` map. Entries there outlive a test, so those tests use partition names of their
 * own; a reused name would bring in a bucket already drawn on.
 */
#include "nxr_trelk_runtime/client/retries/token_bucket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "nxr_trelk_runtime/client/retries.hpp"
#include "nxr_trelk_runtime/client/retries/strategy/standard.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace {

using namespace nxr_trelk_runtime::client::retries;
using nxr_trelk_types::retry::ErrorKind;

TEST(TokenBucket, RetriesCostByKind) {
  TokenBucket bucket;
  {
    auto transient = bucket.acquire(ErrorKind::TransientError);
    ASSERT_TRUE(transient.has_value());
    EXPECT_EQ(bucket.available_permits(), 490u);
    for (ErrorKind k : {ErrorKind::ThrottlingError, ErrorKind::ServerError, ErrorKind::ClientError}) {
      auto p = bucket.acquire(k);
      ASSERT_TRUE(p.has_value());
      EXPECT_EQ(p->permits(), 5u);
    }
    EXPECT_EQ(bucket.available_permits(), 490u);  // the three were given back when dropped
    std::move(*transient).forget();
  }
  EXPECT_EQ(bucket.available_permits(), 490u);  // a forgotten permit stays out

  // A cost equal to what is left is still granted: 10 of 10 empties the bucket, and then even a
  // retry costing 5 is refused.
  TokenBucket small(10);
  auto all = small.acquire(ErrorKind::TransientError);
  ASSERT_TRUE(all.has_value());
  EXPECT_FALSE(small.acquire(ErrorKind::ServerError).has_value());
}

TEST(TokenBucket, RegeneratesUpToItsCeiling) {
  base::log::ScopedCapture capture(base::log::Level::Trace);
  TokenBucket bucket;
  bucket.regenerate_a_token();
  EXPECT_EQ(bucket.available_permits(), 500u);
  EXPECT_FALSE(capture.contains("back into the bucket"));
  // Forgetting 5 leaves 495. Five regenerations fill the bucket to 500 again, and the sixth finds
  // it full and adds nothing.
  std::move(*bucket.acquire(ErrorKind::ServerError)).forget();
  bucket.regenerate_a_token();
  bucket.regenerate_a_token();
  bucket.regenerate_a_token();
  bucket.regenerate_a_token();
  bucket.regenerate_a_token();
  bucket.regenerate_a_token();
  EXPECT_EQ(bucket.available_permits(), 500u);
  EXPECT_TRUE(capture.contains("adding 1 back into the bucket"));
  EXPECT_EQ(base::debug_string(bucket),
            "TokenBucket { semaphore: Semaphore { permits: 500 }, max_permits: 500, timeout_retry_cost: 10, retry_cost: 5 }");
}

TEST(TokenBucket, ManyThreadsNeverOverdraw) {
  TokenBucket bucket;
  // Counts the permits held at any moment: never more than the bucket has.
  std::atomic<int> held{0};
  std::atomic<bool> overdrawn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 64; ++t) {
    threads.emplace_back([&bucket, &held, &overdrawn, t] {
      for (int i = 0; i < 200; ++i) {
        auto p = bucket.acquire(t % 2 ? ErrorKind::TransientError : ErrorKind::ServerError);
        if (!p) continue;
        int cost = static_cast<int>(p->permits());
        // `fetch_add` returns the value before the addition, so `cost` is added again to get the
        // total including this thread's permits.
        if (held.fetch_add(cost) + cost > 500) overdrawn = true;
        // Must come before `p` is dropped at the end of the iteration. Were the permits released
        // first, another thread could take them while they still count here, and the total could
        // pass 500 without any overdraft.
        held.fetch_sub(cost);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overdrawn.load());
  EXPECT_EQ(bucket.available_permits(), 500u);
}

// A custom partition equals another of the same name whatever its bucket and limiter, but never a
// default one of that name. Equal partitions must also hash alike, or the map would make two
// buckets for one partition.
TEST(RetryPartition, ComparesByVariantAndName) {
  RetryPartition a("svc");
  RetryPartition b(std::string("svc"));
  auto custom = RetryPartition::custom("svc", TokenBucket(3), ClientRateLimiter(0));
  auto custom2 = RetryPartition::custom("svc", TokenBucket(9), ClientRateLimiter(5));
  EXPECT_EQ(a, b);
  EXPECT_EQ(custom, custom2);
  EXPECT_FALSE(a == custom);
  EXPECT_EQ(RetryPartitionHash()(a), RetryPartitionHash()(b));
  EXPECT_EQ(base::debug_string(a), R"(RetryPartition { inner: Default("svc") })");
}

TEST(TokenBucketProvider, ProvidersOfOneNameShareABucket) {
  strategy::standard::TokenBucketProvider first(RetryPartition("token-bucket-test-shared"));
  strategy::standard::TokenBucketProvider second(RetryPartition("token-bucket-test-shared"));
  // The initializer offers a bucket of 1 so that running it would show; reading 500 proves that
  // the entry was already there.
  TokenBucket a = strategy::standard::TOKEN_BUCKET().get_or_init(RetryPartition("token-bucket-test-shared"), [] { return TokenBucket(1); });
  EXPECT_EQ(a.available_permits(), 500u);  // created by the first provider
  // Kept alive until the end of the test: dropping it would return the 5 permits, and `b` would
  // read 500 instead of 495.
  auto taken = a.acquire(ErrorKind::ServerError);
  TokenBucket b = strategy::standard::TOKEN_BUCKET().get_or_init(RetryPartition("token-bucket-test-shared"), [] { return TokenBucket(1); });
  EXPECT_TRUE(a.same_bucket(b));
  EXPECT_EQ(b.available_permits(), 495u);
}

TEST(TokenBucketProvider, PutsTheCallsBucketIntoTheBag) {
  base::log::ScopedCapture capture(base::log::Level::Trace);
  strategy::standard::TokenBucketProvider provider(RetryPartition("provider-test-own"));
  auto components = *nxr_trelk_runtime_api::testdata::complete("c").build();
  auto bucket_for = [&](RetryPartition partition) {
    auto bag = nxr_trelk_types::config_bag::ConfigBag::base();
    bag.interceptor_state().store_put(std::move(partition));
    nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext ctx(
        nxr_trelk_runtime_api::client::interceptors::context::Input::erase(0));
    EXPECT_TRUE(provider.modify_before_retry_loop(ctx, components, bag).has_value());
    auto layers = bag.layers();
    // Steps over the first layer, as the one the provider adds is expected in second place.
    layers.next();
    EXPECT_EQ(layers.next()->name(), "token_bucket_partition");
    // The bag ends with this call, but the returned copy keeps the semaphore alive, so buckets of
    // different calls can be compared.
    return *bag.load<TokenBucket>();
  };
  TokenBucket own = bucket_for(RetryPartition("provider-test-own"));
  TokenBucket again = bucket_for(RetryPartition("provider-test-own"));
  EXPECT_TRUE(own.same_bucket(again));
  TokenBucket other = bucket_for(RetryPartition("provider-test-other"));
  EXPECT_FALSE(other.same_bucket(own));
  EXPECT_EQ(other.available_permits(), 500u);
  EXPECT_TRUE(other.same_bucket(bucket_for(RetryPartition("provider-test-other"))));
  TokenBucket mine(3);
  // The name equals the provider's default partition, yet the call gets the bucket it brought,
  // because a custom partition never equals a default one.
  TokenBucket custom = bucket_for(RetryPartition::custom("provider-test-own", mine, ClientRateLimiter(0)));
  EXPECT_TRUE(custom.same_bucket(mine));
  EXPECT_TRUE(capture.contains(R"(token bucket for RetryPartition { inner: Default("provider-test-own") } added to config bag)"));
  EXPECT_EQ(provider.name(), "TokenBucketProvider");
}

}  // namespace
