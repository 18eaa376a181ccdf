/*
 * Drives the standard retry strategy with scripted verdicts and checks its decisions, delays,
 * quota use and log lines. `Client` bundles one strategy with its components, a bag of settings
 * and a bucket; `after` sets the verdict, writes the attempt number into the bag, builds a fresh
 * context and asks for the decision. The strategy and the bucket outlive each call, so a permit
 * held after one `after` affects the next, and the order of calls inside a test matters. Delays
 * become exact through the static exponential base or a fixed random fraction.
 */
#include "nxr_trelk_runtime/client/retries/strategy/standard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/log.hpp"
#include "base/random.hpp"
#include "nxr_trelk_runtime/client/retries/strategy/never.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace {

using namespace nxr_trelk_runtime::client::retries;
using namespace nxr_trelk_runtime::client::retries::strategy::standard;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::interceptors::context::Output;
using nxr_trelk_runtime_api::client::retries::RequestAttempts;
using nxr_trelk_runtime_api::client::retries::classifiers::ClassifyRetry;
using nxr_trelk_runtime_api::client::retries::classifiers::RetryAction;
using nxr_trelk_runtime_api::client::retries::classifiers::RetryClassifierPriority;
using nxr_trelk_types::retry::ErrorKind;
using nxr_trelk_types::retry::RetryConfig;
using Orch = nxr_trelk_runtime_api::client::orchestrator::OrchestratorError<nxr_trelk_runtime_api::client::interceptors::context::Error>;
using std::chrono::seconds;

// A classifier that says what the test scripts next.
struct Scripted final : ClassifyRetry {
  // Behind a shared pointer, so that a copy of the classifier reads the same verdict and `after`
  // can still change it once the components are built.
  std::shared_ptr<RetryAction> next = std::make_shared<RetryAction>();
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Scripted"); }
  RetryAction classify_retry(const InterceptorContext&) const override { return *next; }
  std::string_view name() const override { return "Scripted"; }
};

struct Leaf {
  std::string message() const { return "leaf"; }
  void fmt_debug(base::DebugFormatter& f) const { f.write("Leaf"); }
};

// One client: its strategy, its components, a bag with its settings and a bucket of its own.
struct Client {
  // Declared before `components`, whose initializer reads it; members are initialized in
  // declaration order, so moving it down would hand over an unconstructed classifier.
  Scripted scripted;
  StandardRetryStrategy strategy;
  RuntimeComponents components;
  ConfigBag bag = ConfigBag::base();
  TokenBucket bucket;

  explicit Client(RetryConfig config, std::size_t permits = 500, bool with_time = false)
      : components(make_components(scripted, with_time)), bucket(permits) {
    nxr_trelk_types::config_bag::Layer layer("client");
    layer.store_put(config);
    // A partition of its own: the process-wide limiters and buckets outlive the test.
    static std::atomic<int> clients{0};
    layer.store_put(RetryPartition("standard-strategy-test-" + std::to_string(clients++)));
    // Copies of a bucket share one semaphore, so `bucket.available_permits()` shows what the
    // strategy takes through the bag.
    layer.store_put(bucket);
    bag.push_layer(std::move(layer));
  }
  // Static because it runs in the initializer list, before the members that follow `components`
  // exist.
  static RuntimeComponents make_components(const Scripted& s, bool with_time) {
    auto b = nxr_trelk_runtime_api::testdata::complete("client").with_retry_classifier(s);
    if (with_time) b.set_time_source(nxr_trelk_async::time::SharedTimeSource(nxr_trelk_async::time::SystemTimeSource()));
    return *std::move(b).build();
  }
  // The decision after attempt `n` that failed (or succeeded) with the scripted verdict.
  ShouldAttempt after(std::uint32_t n, RetryAction verdict, bool failed = true) {
    *scripted.next = verdict;
    // The strategy reads the attempt number from the bag, so a test can jump straight to attempt
    // 33 without making the 32 before it.
    bag.interceptor_state().store_put(RequestAttempts(n));
    InterceptorContext ctx(Input::erase(0));
    if (failed) {
      ctx.fail(Orch::other(Leaf{}));
    } else {
      ctx.set_output_or_error(Output::erase(1));
    }
    return *strategy.should_attempt_retry(ctx, components, bag);
  }
};

RetryConfig standard_with_attempts(std::uint32_t n) { return RetryConfig::standard().with_max_attempts(n); }

// The static base replaces the random factor with 1, so the delay is 2^(n-1) seconds: 1 for
// attempt 1, 16 for attempt 5. Attempt 6 would give 32 and is cut to the maximum of 20.
TEST(StandardRetryStrategy, StaticBackoffDoublesUpToTheMaximum) {
  Client c(standard_with_attempts(10).with_use_static_exponential_base(true));
  std::vector<std::chrono::nanoseconds> delays;
  for (std::uint32_t n = 1; n <= 6; ++n) delays.push_back(c.after(n, RetryAction::server_error()).delay());
  EXPECT_EQ(delays, (std::vector<std::chrono::nanoseconds>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16),
                                                          seconds(20)}));
}

TEST(StandardRetryStrategy, DelaysFromHintsJitterAndLargeAttemptNumbers) {
  base::log::ScopedCapture capture(base::log::Level::Warn);
  Client c(standard_with_attempts(100));
  EXPECT_EQ(c.after(1, RetryAction::retryable_error_with_explicit_delay(ErrorKind::ThrottlingError, seconds(30))),
            ShouldAttempt::after_delay(seconds(20)));  // a hint is capped, not jittered
  {
    // The fraction multiplies the whole backoff, so a draw of 0 means a retry with no wait, which
    // is still a retry and not a refusal.
    base::ScopedRandomFraction zero(0.0);
    EXPECT_EQ(c.after(2, RetryAction::server_error()), ShouldAttempt::after_delay(std::chrono::nanoseconds(0)));
  }
  {
    base::ScopedRandomFraction half(0.5);
    // Attempt 3 backs off 2^2 = 4 seconds, halved to 2. The jitter comes after the cap: attempt 33
    // is first cut from 2^32 to 20 seconds and then halved to 10.
    EXPECT_EQ(c.after(3, RetryAction::server_error()), ShouldAttempt::after_delay(seconds(2)));
    EXPECT_EQ(c.after(33, RetryAction::server_error()), ShouldAttempt::after_delay(seconds(10)));
  }
  EXPECT_TRUE(capture.records().empty());  // attempt 33 takes the maximum without a warning
}

TEST(StandardRetryStrategy, StopsWithoutAVerdictOrAttemptsLeft) {
  // With a limit of 1 the first attempt is also the last: even a retryable failure is refused, and
  // the full 500 permits show that a refusal at the limit costs nothing.
  Client one(standard_with_attempts(1));
  EXPECT_EQ(one.after(1, RetryAction::transient_error()), ShouldAttempt::no());
  EXPECT_EQ(one.bucket.available_permits(), 500u);
  Client c(standard_with_attempts(3));
  // No verdict and an explicit ban both end the call, although two attempts are left and the quota
  // is full.
  EXPECT_EQ(c.after(1, RetryAction::no_action_indicated()), ShouldAttempt::no());
  EXPECT_EQ(c.after(1, RetryAction::retry_forbidden()), ShouldAttempt::no());
}

TEST(StandardRetryStrategy, RetriesDrawOnTheQuota) {
  Client c(standard_with_attempts(3).with_use_static_exponential_base(true));
  EXPECT_EQ(c.after(1, RetryAction::transient_error()).kind(), ShouldAttempt::Kind::AfterDelay);
  EXPECT_EQ(c.after(2, RetryAction::transient_error()).kind(), ShouldAttempt::Kind::AfterDelay);
  // Attempt 3 reaches the limit and takes no permits, so the count stays at 500 - 10 - 10 = 480.
  // The second permit stays in the strategy's slot for the success below to release.
  EXPECT_EQ(c.after(3, RetryAction::transient_error()), ShouldAttempt::no());
  // Three transient failures: two retries of 10, the first permit forgotten when replaced.
  EXPECT_EQ(c.bucket.available_permits(), 480u);
  // A success gives back the held permit; the next one, with none held, regenerates one.
  c.after(1, RetryAction::no_action_indicated(), false);
  EXPECT_EQ(c.bucket.available_permits(), 490u);
  c.after(1, RetryAction::no_action_indicated(), false);
  EXPECT_EQ(c.bucket.available_permits(), 491u);
}

// A bucket of 7 cannot pay the 10 of a transient error, and the refusal takes nothing. The full 7
// are therefore there for the server error, which costs 5 and leaves 2.
TEST(StandardRetryStrategy, WithLittleQuotaOnlyCheapRetriesGo) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  Client c(standard_with_attempts(5).with_use_static_exponential_base(true), 7);
  EXPECT_EQ(c.after(1, RetryAction::transient_error()), ShouldAttempt::no());
  EXPECT_TRUE(capture.contains("attempt #1 failed with TransientError; However, not enough retry quota is available"));
  EXPECT_EQ(c.after(1, RetryAction::server_error()), ShouldAttempt::after_delay(seconds(1)));
  EXPECT_EQ(c.bucket.available_permits(), 2u);
  EXPECT_TRUE(capture.contains(
      "attempt #1 failed with RetryIndicated(RetryableError { kind: ServerError, retry_after: None }); retrying after 1s"));
}

TEST(StandardRetryStrategy, TheFirstAttemptTakesNoToken) {
  Client c(standard_with_attempts(3));
  EXPECT_EQ(*c.strategy.should_attempt_initial_request(c.components, c.bag), ShouldAttempt::yes());
  EXPECT_EQ(c.bucket.available_permits(), 500u);
  // The never strategy differs only at the retry: it lets the first attempt through and refuses
  // what follows, whatever the client's settings allow.
  strategy::never::NeverRetryStrategy never;
  EXPECT_EQ(*never.should_attempt_initial_request(c.components, c.bag), ShouldAttempt::yes());
  InterceptorContext ctx(Input::erase(0));
  EXPECT_EQ(*never.should_attempt_retry(ctx, c.components, c.bag), ShouldAttempt::no());
}

TEST(StandardRetryStrategy, AdaptiveModeAsksTheLimiterButNotForHintedRetries) {
  // The last argument adds a time source, without which adaptive mode has no limiter.
  Client c(RetryConfig::adaptive().with_max_attempts(5).with_use_static_exponential_base(true), 500, true);
  EXPECT_TRUE(c.strategy.adaptive_retry_rate_limiter(c.components, c.bag).has_value());
  EXPECT_EQ(*c.strategy.should_attempt_initial_request(c.components, c.bag), ShouldAttempt::yes());  // not yet enabled
  // A throttled attempt enables the limiter; a hinted retry still waits the hint only.
  EXPECT_EQ(c.after(1, RetryAction::retryable_error_with_explicit_delay(ErrorKind::ThrottlingError, seconds(2))),
            ShouldAttempt::after_delay(seconds(2)));
  // Fetched again after the failure: the limiter belongs to the client's partition, not to the
  // strategy, so this one shows the state the throttled attempt left.
  auto limiter = c.strategy.adaptive_retry_rate_limiter(c.components, c.bag);
  EXPECT_TRUE(limiter->state().enabled);
  EXPECT_EQ(limiter->state().current_capacity, 0.0);  // a throttled retry asking the limiter would have spent 10

  Client no_clock(RetryConfig::adaptive(), 500, false);
  EXPECT_FALSE(no_clock.strategy.adaptive_retry_rate_limiter(no_clock.components, no_clock.bag).has_value());
}

TEST(StandardRetryStrategy, CalculateExponentialBackoff) {
  EXPECT_EQ(calculate_exponential_backoff(1.0, 1.0, 1, seconds(20)), seconds(1));
  EXPECT_EQ(calculate_exponential_backoff(1.0, 1.0, 32, seconds(20)), seconds(20));
  EXPECT_EQ(calculate_exponential_backoff(1.0, 1.0, 40, seconds(20)), seconds(20));
  EXPECT_EQ(calculate_exponential_backoff(0.25, 0.5, 3, seconds(20)), std::chrono::milliseconds(500));
}

// Each step supplies one more setting, which pins the order of the checks: retry config, then
// token bucket, then attempt count. `c.bag` holds the first two but no `RequestAttempts`, since
// `after` is not called here. Each death happens in a child process, so the client stays usable
// for the next step.
TEST(StandardRetryStrategyDeathTest, MissingSettingsAreBrokenInvariants) {
  Client c(standard_with_attempts(3));
  auto empty = ConfigBag::base();
  InterceptorContext ctx(Input::erase(0));
  EXPECT_DEATH((void)c.strategy.should_attempt_retry(ctx, c.components, empty), "^retry config is required\n");
  ConfigBag no_bucket = ConfigBag::base();
  no_bucket.interceptor_state().store_put(RetryConfig::standard());
  EXPECT_DEATH((void)c.strategy.should_attempt_retry(ctx, c.components, no_bucket), "^token bucket is required\n");
  EXPECT_DEATH((void)c.strategy.should_attempt_retry(ctx, c.components, c.bag),
               "^at least one request attempt is made before any retry is attempted\n");
}

}  // namespace
