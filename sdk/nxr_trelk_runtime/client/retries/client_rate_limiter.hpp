#pragma once
// The adaptive client rate limiter of a retry partition: after a throttling error it cuts the
// send rate, then grows it again along a cubic curve while requests succeed, spending a bucket
// of send capacity measured in request costs. Times are wall-clock seconds since the Unix epoch.
// One mutex guards the state; clones share it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/debug.hpp"

namespace nxr_trelk_runtime::client::retries::client_rate_limiter {

// What is being sent: its cost in capacity.
enum class SendReason { Initial, Retry, ThrottledRetry };
double send_reason_cost(SendReason reason);

class ClientRateLimiter {
 public:
  // The state, in debug order.
  struct Inner {
    double fill_rate;
    double max_capacity;
    double current_capacity;
    std::optional<double> last_timestamp;
    bool enabled;
    double measured_tx_rate;
    double last_tx_rate_bucket;
    std::uint64_t request_count;
    double last_max_rate;
    double time_of_last_throttle;
    void fmt_debug(::base::DebugFormatter& f) const;
  };

  // A disabled limiter, started at `seconds_since_unix_epoch`.
  explicit ClientRateLimiter(double seconds_since_unix_epoch);

  // Nothing (send now) or the delay to wait before sending. A delayed request has paid for
  // itself already.
  std::optional<std::chrono::nanoseconds> acquire_permission_to_send_a_request(double seconds_since_unix_epoch,
                                                                              SendReason reason) const;
  // After every attempt: whether it ended in a throttling error.
  void update_rate_limiter(double seconds_since_unix_epoch, bool is_throttling_error) const;

  // A copy of the state (tests, debug).
  Inner state() const;
  // ClientRateLimiter { inner: Inner { .. } }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  friend struct ClientRateLimiterTestPeer;
  struct Shared {
    std::mutex mutex;
    Inner inner;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace nxr_trelk_runtime::client::retries::client_rate_limiter
