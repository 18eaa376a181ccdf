#include "nxr_trelk_runtime/client/retries/client_rate_limiter.hpp"

#include <gtest/gtest.h>

namespace nxr_trelk_runtime::client::retries::client_rate_limiter {
// Sets the state directly, as the cases below describe it.
struct ClientRateLimiterTestPeer {
  static void set(const ClientRateLimiter& l, const ClientRateLimiter::Inner& s) { l.shared_->inner = s; }
};
}  // namespace nxr_trelk_runtime::client::retries::client_rate_limiter

namespace {

using namespace nxr_trelk_runtime::client::retries::client_rate_limiter;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Peer = ClientRateLimiterTestPeer;

constexpr double kT = 1700000000.25;  // within the half second starting at 1700000000.0

TEST(ClientRateLimiter, ADisabledLimiterSendsAtOnceAndSpendsNothing) {
  ClientRateLimiter l(kT);
  for (SendReason r : {SendReason::Initial, SendReason::Retry, SendReason::ThrottledRetry}) {
    EXPECT_EQ(l.acquire_permission_to_send_a_request(kT + 1, r), std::nullopt);
  }
  auto s = l.state();
  EXPECT_EQ(s.current_capacity, 0.0);
  EXPECT_EQ(s.last_timestamp, std::nullopt);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.last_tx_rate_bucket, 1700000000.0);
  EXPECT_EQ(s.time_of_last_throttle, kT);
}

TEST(ClientRateLimiter, TheFirstThrottleEnablesAndCutsTheRate) {
  ClientRateLimiter l(kT);
  auto s = l.state();
  s.measured_tx_rate = 4.0;
  s.last_tx_rate_bucket = 1700000000.0;  // the same half second: the measured rate stays 4.0
  s.current_capacity = 10.0;
  Peer::set(l, s);
  l.update_rate_limiter(kT, true);
  s = l.state();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.last_max_rate, 4.0);
  EXPECT_EQ(s.time_of_last_throttle, kT);
  EXPECT_EQ(s.fill_rate, 2.8);
  EXPECT_EQ(s.max_capacity, 2.8);
  EXPECT_EQ(s.current_capacity, 2.8);
  EXPECT_EQ(s.request_count, 1u);
  // A throttled retry costs 10: right after enabling it always waits, (10 - 2.8) / 2.8 s.
  auto delay = l.acquire_permission_to_send_a_request(kT, SendReason::ThrottledRetry);
  ASSERT_TRUE(delay.has_value());
  EXPECT_EQ(*delay, nanoseconds(std::llround((10.0 - 2.8) / 2.8 * 1e9)));
}

TEST(ClientRateLimiter, RequestsWithoutCapacityWaitForIt) {
  ClientRateLimiter l(kT);
  auto s = l.state();
  s.enabled = true;
  s.fill_rate = 2.0;
  s.current_capacity = 3.0;
  s.last_timestamp = kT;
  Peer::set(l, s);
  EXPECT_EQ(l.acquire_permission_to_send_a_request(kT, SendReason::Retry), milliseconds(1000));
  EXPECT_EQ(l.state().current_capacity, -2.0);
  EXPECT_EQ(l.acquire_permission_to_send_a_request(kT, SendReason::Initial), milliseconds(1500));
  EXPECT_EQ(l.state().current_capacity, -3.0);
  // Two seconds later the capacity has refilled by 4: one more initial request goes at once.
  EXPECT_EQ(l.acquire_permission_to_send_a_request(kT + 2, SendReason::Initial), std::nullopt);
  EXPECT_EQ(l.state().current_capacity, 0.0);
}

TEST(ClientRateLimiter, TheMeasuredRateChangesOncePerHalfSecond) {
  ClientRateLimiter l(kT);
  l.update_rate_limiter(1700000000.1, false);
  l.update_rate_limiter(1700000000.2, false);
  auto s = l.state();
  EXPECT_EQ(s.request_count, 2u);
  EXPECT_EQ(s.measured_tx_rate, 0.5);
  l.update_rate_limiter(1700000000.6, false);  // the next half second: 3 requests over 0.5 s
  s = l.state();
  EXPECT_EQ(s.request_count, 0u);
  EXPECT_EQ(s.last_tx_rate_bucket, 1700000000.5);
  EXPECT_EQ(s.measured_tx_rate, 6.0 * 0.8 + 0.5 * (1.0 - 0.8));
}

TEST(ClientRateLimiter, TheNewRateIsBoundedBelowAndByTwiceTheMeasuredRate) {
  // No throttle yet: the window is 0 and the curve is 0.4 (t - t0)^3 from the creation time.
  ClientRateLimiter l(kT);
  l.update_rate_limiter(kT + 0.1, false);
  auto s = l.state();
  EXPECT_EQ(s.fill_rate, 0.5);     // 0.4 * 0.001 raised to the minimum
  EXPECT_EQ(s.max_capacity, 1.0);  // and the capacity to its minimum
  ClientRateLimiter big(kT);
  s = big.state();
  s.measured_tx_rate = 3.0;
  s.last_tx_rate_bucket = 1700000100.0;  // the half second of the update below
  Peer::set(big, s);
  big.update_rate_limiter(kT + 100, false);
  s = big.state();
  // 0.4 * 100^3 is far above twice the measured rate, which caps it.
  EXPECT_EQ(s.fill_rate, 6.0);
  EXPECT_EQ(s.max_capacity, 6.0);
}

TEST(ClientRateLimiter, AClockThatStepsBackDoesNotStallSends) {
  ClientRateLimiter l(kT);
  auto s = l.state();
  s.enabled = true;
  s.fill_rate = 2.0;
  s.max_capacity = 10.0;
  s.current_capacity = 5.0;
  s.last_timestamp = kT;
  Peer::set(l, s);
  EXPECT_EQ(l.acquire_permission_to_send_a_request(kT - 3600, SendReason::Initial), std::nullopt);
  EXPECT_EQ(l.state().current_capacity, 4.0);
  EXPECT_EQ(l.state().last_timestamp, kT - 3600);
}

TEST(ClientRateLimiter, DebugText) {
  ClientRateLimiter l(2.0);
  EXPECT_EQ(base::debug_string(l),
            "ClientRateLimiter { inner: Inner { fill_rate: 0.0, max_capacity: 1.7976931348623157e308, current_capacity: 0.0, "
            "last_timestamp: None, enabled: false, measured_tx_rate: 0.5, last_tx_rate_bucket: 2.0, request_count: 0, "
            "last_max_rate: 0.0, time_of_last_throttle: 2.0 } }");
}

}  // namespace
