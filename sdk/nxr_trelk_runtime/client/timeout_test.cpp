/*
 * Checks timeouts at three levels: the error's texts, the config that decides whether a timeout
 * applies, and the race between a call and its deadline. The race tests put a ManualClock under
 * the process through ScopedClock, so time moves only on `advance` and an hour-long call costs no
 * real waiting. The calls are tiny awaitables that outlast the deadline, return 7 or fail at once,
 * so the result shows which side won.
 */
#include "nxr_trelk_runtime/client/timeout.hpp"

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"
#include "nxr_trelk_types/timeout.hpp"

namespace {

using namespace nxr_trelk_runtime::client::timeout;
using nxr_trelk_types::timeout::TimeoutConfig;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct Resp {
  void fmt_debug(base::DebugFormatter& f) const { f.write("Resp"); }
};
struct OpError {
  std::string message() const { return "op"; }
  void fmt_debug(base::DebugFormatter& f) const { f.write("OpError"); }
};
using Result = std::expected<int, SdkError<OpError, Resp>>;

TEST(MaybeTimeoutError, Texts) {
  // Fractions stay in seconds (3100 ms gives 3.1s), and 300 s is not turned into minutes.
  EXPECT_EQ(MaybeTimeoutError(TimeoutKind::OperationAttempt, milliseconds(3100)).message(),
            "operation attempt timeout (single attempt) occurred after 3.1s");
  EXPECT_EQ(MaybeTimeoutError(TimeoutKind::Operation, seconds(300)).message(),
            "operation timeout (all attempts including retries) occurred after 300s");
  EXPECT_EQ(base::debug_string(MaybeTimeoutError(TimeoutKind::Operation, seconds(5))),
            "MaybeTimeoutError { kind: Operation, duration: 5s }");
}

TEST(MaybeTimeoutConfig, TakesTheTimeoutOnlyWithASleepAndASetting) {
  auto with_sleep = *nxr_trelk_runtime_api::testdata::complete("c")
                         .with_sleep_impl(*nxr_trelk_async::rt::sleep::default_async_sleep())
                         .build();
  auto without_sleep = *nxr_trelk_runtime_api::testdata::complete("c").build();
  auto bag = nxr_trelk_types::config_bag::ConfigBag::base();
  // With no TimeoutConfig in the bag even the available sleep is left out of the result.
  EXPECT_FALSE(MaybeTimeoutConfig::create(with_sleep, bag, TimeoutKind::Operation).sleep_impl.has_value());
  bag.interceptor_state().store_put(TimeoutConfig::builder().operation_timeout(seconds(5)).build());
  auto op = MaybeTimeoutConfig::create(with_sleep, bag, TimeoutKind::Operation);
  EXPECT_TRUE(op.sleep_impl.has_value());
  EXPECT_EQ(op.timeout, seconds(5));
  // Only the operation timeout was set, so the attempt kind finds nothing in the same config.
  EXPECT_EQ(MaybeTimeoutConfig::create(with_sleep, bag, TimeoutKind::OperationAttempt).timeout, std::nullopt);
  EXPECT_EQ(MaybeTimeoutConfig::create(without_sleep, bag, TimeoutKind::Operation).timeout, std::nullopt);
  // An explicit unset takes the place of the stored 5 s, which is different from never having
  // stored a config.
  bag.interceptor_state().put_directly<nxr_trelk_types::config_bag::StoreReplace<TimeoutConfig>>(
      nxr_trelk_types::config_bag::Value<TimeoutConfig>::ExplicitlyUnset("TimeoutConfig"));
  EXPECT_EQ(MaybeTimeoutConfig::create(with_sleep, bag, TimeoutKind::Operation).timeout, std::nullopt);
}

base::awaitable<Result> never_done() {
  // Far beyond the 3.1 s the clock is moved, so the 1 below is never reached here.
  co_await base::sleep(seconds(3600));
  co_return 1;
}
base::awaitable<Result> done_at_once() { co_return 7; }
base::awaitable<Result> fails_at_once() { co_return std::unexpected(SdkError<OpError, Resp>::construction_failure(OpError{})); }

TEST(MaybeTimeout, RacesTheCallAgainstItsDeadline) {
  auto clock = std::make_shared<base::ManualClock>();
  // Must be in place before maybe_timeout is called, because the deadline is taken from the clock
  // at that moment.
  base::ScopedClock scoped(clock);
  auto sleep = *nxr_trelk_async::rt::sleep::default_async_sleep();
  MaybeTimeoutConfig config{sleep, milliseconds(3100), TimeoutKind::OperationAttempt};

  // A deadline of 0 s is due at once, yet 7 comes back: a call that is ready wins over an expired
  // deadline.
  EXPECT_EQ(*base::block_on(maybe_timeout(done_at_once(), MaybeTimeoutConfig{sleep, seconds(0), TimeoutKind::Operation})), 7);
  auto failed = base::block_on(maybe_timeout(fails_at_once(), config));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().as_construction_failure(), nullptr);  // its own error, not a timeout

  // The deadline counts from maybe_timeout: made, then the clock moves, then awaited.
  auto bounded = maybe_timeout(never_done(), config);
  clock->advance(milliseconds(3100));
  auto timed_out = base::block_on(std::move(bounded));
  ASSERT_FALSE(timed_out.has_value());
  ASSERT_NE(timed_out.error().as_timeout_error(), nullptr);
  EXPECT_EQ(timed_out.error().message(), "request has timed out");
  // The outer message is general; the kind and the duration are found only in the source.
  EXPECT_EQ(timed_out.error().source()->message(), "operation attempt timeout (single attempt) occurred after 3.1s");
  EXPECT_TRUE(timed_out.error().source()->is<MaybeTimeoutError>());
}

TEST(MaybeTimeout, WithoutASleepNoTimeoutApplies) {
  auto clock = std::make_shared<base::ManualClock>();
  base::ScopedClock scoped(clock);
  // The 1 s setting has no effect without a sleep: the clock moves 10 s and the call's own 7 still
  // comes back.
  MaybeTimeoutConfig no_sleep{std::nullopt, seconds(1), TimeoutKind::Operation};
  auto bounded = maybe_timeout(done_at_once(), no_sleep);
  clock->advance(seconds(10));
  EXPECT_EQ(*base::block_on(std::move(bounded)), 7);
}

}  // namespace
