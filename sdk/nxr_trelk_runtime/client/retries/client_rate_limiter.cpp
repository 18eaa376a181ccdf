/*
 * Measures how fast requests go out, derives an allowed rate from that and from throttling errors,
 * and makes senders wait when their capacity runs out. Each finished attempt updates the measured
 * rate, picks a new rate (a cut after throttling, a point on a cubic curve otherwise) and resizes
 * the bucket. Each send refills the bucket for the time elapsed and pays its cost, even if that
 * leaves a debt. Until the first throttling error the updates go on, but senders are neither
 * delayed nor charged.
 */
#include "nxr_trelk_runtime/client/retries/client_rate_limiter.hpp"

#include <cmath>
#include <limits>

#include "base/log.hpp"

namespace nxr_trelk_runtime::client::retries::client_rate_limiter {

namespace {

constexpr std::string_view log_target = "nxr_trelk_runtime::client::retries::client_rate_limiter";

// Keeps the divisor in the delay calculation above zero once an update has run.
constexpr double kMinFillRate = 0.5;
// Equal to the cost of an initial request, so a full bucket can pay for one at any rate.
constexpr double kMinCapacity = 1.0;
// Weight of the newest sample in the measured rate; the old value keeps the remaining 0.2.
constexpr double kSmooth = 0.8;
constexpr double kBeta = 0.7;
constexpr double kScaleConstant = 0.4;

using Inner = ClientRateLimiter::Inner;

// The first call just records the time, as there is no earlier moment to measure from. Capacity
// may be negative on entry, in which case the refill pays off debt first.
void refill(Inner& it, double t) {
  if (it.last_timestamp) {
    // A clock that went back would make the elapsed time negative and drain the capacity by
    // as much as the step; it counts as no time at all.
    double elapsed = std::max(0.0, t - *it.last_timestamp);
    double fill_amount = elapsed * it.fill_rate;
    it.current_capacity = std::fmin(it.current_capacity + fill_amount, it.max_capacity);
    KIV_DEBUG({{"fill_amount", fill_amount},
               {"self.current_capacity", it.current_capacity},
               {"self.max_capacity", it.max_capacity}},
              "refilling client rate limiter tokens");
  }
  // Stored even when the clock went back, so refilling resumes from the new time instead of
  // stalling until the old one is reached again.
  it.last_timestamp = t;
}

void update_bucket_refill_rate(Inner& it, double t, double new_fill_rate) {
  // Refills before the rate changes, so the time already passed is credited at the rate that
  // applied to it.
  refill(it, t);
  it.fill_rate = std::fmax(new_fill_rate, kMinFillRate);
  it.max_capacity = std::fmax(new_fill_rate, kMinCapacity);
  KIV_DEBUG({{"fill_rate", it.fill_rate},
             {"max_capacity", it.max_capacity},
             {"current_capacity", it.current_capacity},
             {"measured_tx_rate", it.measured_tx_rate}},
            "client rate limiter state has been updated");
  // A cut also takes away saved-up capacity: with 10 in the bucket and a new rate of 2.8, 2.8 is
  // left.
  it.current_capacity = std::fmin(it.current_capacity, it.max_capacity);
}

void update_tokens(Inner& it, double t) {
  // Rounds down to a half second: 0.6 gives floor(1.2) * 0.5 = 0.5. The rate changes only when a
  // later half second begins, which also keeps the divisor below positive. Three requests over 0.5
  // s make 6 per second, and an old rate of 0.5 becomes 6 * 0.8 + 0.5 * 0.2 = 4.9.
  double bucket = std::floor(t * 2.0) * 0.5;
  it.request_count += 1;
  if (bucket > it.last_tx_rate_bucket) {
    double current_rate = static_cast<double>(it.request_count) / (bucket - it.last_tx_rate_bucket);
    it.measured_tx_rate = current_rate * kSmooth + it.measured_tx_rate * (1.0 - kSmooth);
    it.request_count = 0;
    it.last_tx_rate_bucket = bucket;
  }
}

// Seconds the curve needs to climb back to `last_max_rate`. For 4.0 that is the cube root of 4 *
// 0.3 / 0.4 = 3, about 1.44 s.
double calculate_time_window(const Inner& it) {
  return std::pow(it.last_max_rate * (1.0 - kBeta) / kScaleConstant, 1.0 / 3.0);
}

double cubic_success(const Inner& it, double t) {
  // Negative until the window has passed, so the curve starts below the old maximum, flattens as
  // it reaches it and then speeds up. At the moment of a throttle at 4.0 it gives 0.4 * -3 + 4 =
  // 2.8, which matches the cut by `kBeta`.
  double dt = t - it.time_of_last_throttle - calculate_time_window(it);
  return kScaleConstant * (dt * dt * dt) + it.last_max_rate;
}

std::chrono::nanoseconds to_duration(double seconds) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

}  // namespace

double send_reason_cost(SendReason reason) {
  switch (reason) {
    case SendReason::Initial: return 1.0;
    case SendReason::Retry: return 5.0;
    case SendReason::ThrottledRetry: return 10.0;
  }
  return 1.0;
}

ClientRateLimiter::ClientRateLimiter(double t0) : shared_(std::make_shared<Shared>()) {
  shared_->inner = Inner{
      .fill_rate = 0.0,
      .max_capacity = std::numeric_limits<double>::max(),
      .current_capacity = 0.0,
      .last_timestamp = std::nullopt,
      .enabled = false,
      .measured_tx_rate = 0.5,
      .last_tx_rate_bucket = std::floor(t0),
      .request_count = 0,
      .last_max_rate = 0.0,
      .time_of_last_throttle = t0,
  };
}

std::optional<std::chrono::nanoseconds> ClientRateLimiter::acquire_permission_to_send_a_request(double t,
                                                                                               SendReason reason) const {
  std::lock_guard lock(shared_->mutex);
  Inner& it = shared_->inner;
  if (!it.enabled) return std::nullopt;
  double amount = send_reason_cost(reason);
  refill(it, t);
  std::optional<std::chrono::nanoseconds> delay;
  if (amount > it.current_capacity) {
    double sleep_time = (amount - it.current_capacity) / it.fill_rate;
    KIV_DEBUG({{"amount", amount},
               {"it.current_capacity", it.current_capacity},
               {"it.fill_rate", it.fill_rate},
               {"sleep_time", sleep_time}},
              "client rate limiter delayed a request");
    delay = to_duration(sleep_time);
  }
  // Charged even when the request has to wait, so later callers queue behind it. With capacity 3
  // and rate 2, a retry costing 5 waits 1 s and leaves -2; an initial request straight after waits
  // 1.5 s.
  it.current_capacity -= amount;
  return delay;
}

void ClientRateLimiter::update_rate_limiter(double t, bool is_throttling_error) const {
  std::lock_guard lock(shared_->mutex);
  Inner& it = shared_->inner;
  update_tokens(it, t);
  double calculated_rate;
  if (is_throttling_error) {
    // While disabled, `fill_rate` has not been limiting anyone, so the measured rate alone counts.
    double rate_to_use = it.enabled ? std::fmin(it.measured_tx_rate, it.fill_rate) : it.measured_tx_rate;
    it.last_max_rate = rate_to_use;
    it.time_of_last_throttle = t;
    if (!it.enabled) KIV_DEBUG("client rate limiting has been enabled");
    it.enabled = true;
    calculated_rate = rate_to_use * kBeta;
  } else {
    calculated_rate = cubic_success(it, t);
  }
  // Stops the curve from running far ahead of real traffic: a measured rate of 3 caps the result
  // at 6, however long ago the last throttle was.
  double new_rate = std::fmin(calculated_rate, 2.0 * it.measured_tx_rate);
  update_bucket_refill_rate(it, t, new_rate);
}

ClientRateLimiter::Inner ClientRateLimiter::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner;
}

void ClientRateLimiter::Inner::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("Inner")
      .field("fill_rate", fill_rate)
      .field("max_capacity", max_capacity)
      .field("current_capacity", current_capacity)
      .field("last_timestamp", last_timestamp)
      .field("enabled", enabled)
      .field("measured_tx_rate", measured_tx_rate)
      .field("last_tx_rate_bucket", last_tx_rate_bucket)
      .field("request_count", request_count)
      .field("last_max_rate", last_max_rate)
      .field("time_of_last_throttle", time_of_last_throttle)
      .finish();
}

void ClientRateLimiter::fmt_debug(::base::DebugFormatter& f) const {
  // `state()` takes the lock and releases it before formatting. The mutex is not recursive, so
  // this must not be called with it held.
  Inner copy = state();
  f.debug_struct("ClientRateLimiter").field("inner", copy).finish();
}

}  // namespace nxr_trelk_runtime::client::retries::client_rate_limiter
