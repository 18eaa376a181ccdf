#pragma once
// The standard retry strategy: classify the attempt's outcome, respect the attempt limit and the
// partition's retry quota, and wait a server hint, the adaptive rate limiter's delay or a capped
// exponential backoff with jitter. One strategy per client, shared by all its calls: its only
// state is the slot of the permit the last retry took.
//
// Also here: the process-wide quotas and limiters by retry partition, and the interceptor that
// puts a call's quota into its bag before the retry loop.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/debug.hpp"
#include "nxr_trelk_runtime/client/retries.hpp"
#include "nxr_trelk_runtime/client/retries/client_rate_limiter.hpp"
#include "nxr_trelk_runtime/client/retries/token_bucket.hpp"
#include "nxr_trelk_runtime/static_partition_map.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/client/retries.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"

namespace nxr_trelk_runtime::client::retries::strategy::standard {

using nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext;
using nxr_trelk_runtime_api::client::retries::ShouldAttempt;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_types::config_bag::ConfigBag;

// TOKEN_BUCKET and CLIENT_RATE_LIMITER: one bucket and one limiter per partition, for the life
// of the process.
static_partition_map::StaticPartitionMap<RetryPartition, TokenBucket, RetryPartitionHash>& TOKEN_BUCKET();
static_partition_map::StaticPartitionMap<RetryPartition, ClientRateLimiter, RetryPartitionHash>& CLIENT_RATE_LIMITER();

class StandardRetryStrategy final : public nxr_trelk_runtime_api::client::retries::RetryStrategy {
 public:
  StandardRetryStrategy() = default;

  void fmt_debug(::base::DebugFormatter& f) const override;
  std::expected<ShouldAttempt, ::base::BoxError> should_attempt_initial_request(const RuntimeComponents& components,
                                                                                const ConfigBag& bag) const override;
  std::expected<ShouldAttempt, ::base::BoxError> should_attempt_retry(const InterceptorContext& ctx,
                                                                      const RuntimeComponents& components,
                                                                      const ConfigBag& bag) const override;

  // The partition's limiter in adaptive mode (none without a time source).
  std::optional<ClientRateLimiter> adaptive_retry_rate_limiter(const RuntimeComponents& components,
                                                               const ConfigBag& bag) const;

 private:
  mutable std::mutex slot_mutex_;
  mutable std::optional<token_bucket::OwnedPermit> retry_permit_;
};

// The time source's reading as fractional seconds since the Unix epoch.
double get_seconds_since_unix_epoch(const RuntimeComponents& components);

// The backoff before retry `retry_attempts` (the attempts made so far): `base` times the
// smaller of 2^(n-1) × initial_backoff and max_backoff.
std::chrono::nanoseconds calculate_exponential_backoff(double base, double initial_backoff_secs, std::uint32_t retry_attempts,
                                                       std::chrono::nanoseconds max_backoff);

// Puts the call's retry quota into the bag, once per call, before the retry loop.
class TokenBucketProvider final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  explicit TokenBucketProvider(RetryPartition default_partition);

  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("TokenBucketProvider").field("default_partition", default_partition_).field("token_bucket", token_bucket_).finish();
  }
  std::string_view name() const override { return "TokenBucketProvider"; }
  nxr_trelk_runtime_api::client::interceptors::HookResult modify_before_retry_loop(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
      const RuntimeComponents& components, ConfigBag& bag) const override;

 private:
  RetryPartition default_partition_;
  TokenBucket token_bucket_;
};

}  // namespace nxr_trelk_runtime::client::retries::strategy::standard
