/*
 * Decides whether an attempt may be sent and how long to wait first, weighing the classifiers'
 * verdict, the attempt limit, a token bucket and, in adaptive mode, a client rate limiter. Before
 * the retry loop, an interceptor puts the partition's token bucket into the config bag, where the
 * retry decision expects it. Buckets and limiters live in process-wide maps keyed by retry
 * partition, unless the partition brings its own. The strategy itself holds one retry permit
 * between attempts, guarded by a mutex.
 */
#include "nxr_trelk_runtime/client/retries/strategy/standard.hpp"

#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/random.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_trelk_runtime::client::retries::strategy::standard {

namespace {

constexpr std::string_view log_target = "nxr_trelk_runtime::client::retries::strategy::standard";

using client_rate_limiter::SendReason;
using nxr_trelk_runtime_api::client::retries::RequestAttempts;
using nxr_trelk_runtime_api::client::retries::classifiers::RetryAction;
using nxr_trelk_types::retry::ErrorKind;
using nxr_trelk_types::retry::RetryConfig;
using nxr_trelk_types::retry::RetryMode;

const RetryConfig& retry_config(const ConfigBag& bag) {
  const RetryConfig* c = bag.load<RetryConfig>();
  if (c == nullptr) ::base::panic("retry config is required");
  return *c;
}

// Rounds down to whole nanoseconds. The cast is undefined for values an int64 cannot hold, so
// callers check the range first.
std::chrono::nanoseconds from_secs(double secs) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::floor(secs * 1e9)));
}

}  // namespace

static_partition_map::StaticPartitionMap<RetryPartition, TokenBucket, RetryPartitionHash>& TOKEN_BUCKET() {
  // Allocated once and never deleted, so the map stays usable for code that runs during static
  // destruction. Initialisation of a function-local static is thread-safe.
  static auto* map = new static_partition_map::StaticPartitionMap<RetryPartition, TokenBucket, RetryPartitionHash>();
  return *map;
}

static_partition_map::StaticPartitionMap<RetryPartition, ClientRateLimiter, RetryPartitionHash>& CLIENT_RATE_LIMITER() {
  static auto* map = new static_partition_map::StaticPartitionMap<RetryPartition, ClientRateLimiter, RetryPartitionHash>();
  return *map;
}

double get_seconds_since_unix_epoch(const RuntimeComponents& components) {
  auto source = components.time_source();
  // Panics without a time source; `adaptive_retry_rate_limiter` checks for one first, and the
  // other callers get here only when it returned a limiter.
  if (!source) ::base::panic("time source required for retries");
  auto since = source->now().time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) ::base::panic("the present takes place after the UNIX_EPOCH");
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0;
}

std::chrono::nanoseconds calculate_exponential_backoff(double base, double initial_backoff_secs, std::uint32_t retry_attempts,
                                                       std::chrono::nanoseconds max_backoff) {
  // The first retry, with one attempt made, uses 2^0. With an initial backoff of 1 s, attempt 3
  // gives 4 s before the cap and the factor.
  std::uint32_t exponent = retry_attempts == 0 ? 0 : retry_attempts - 1;
  std::chrono::nanoseconds capped;
  // Shifting a 32-bit value by 32 or more is undefined, so such counts go straight to the maximum.
  if (exponent >= 32) {
    capped = max_backoff;
  } else {
    double raw = static_cast<double>(std::uint32_t{1} << exponent) * initial_backoff_secs;
    // A value a duration cannot hold falls back to the maximum.
    constexpr double kLargest = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e9;
    // Tested before the conversion, since casting an out-of-range double to an integer is
    // undefined. `isfinite` also catches NaN, which would slip past both comparisons.
    if (!std::isfinite(raw) || raw < 0 || raw >= kLargest) {
      KIV_WARN("falling back to {} as `Duration` could not be created for exponential backoff: {}",
               ::base::debug_duration(max_backoff),
               raw < 0 ? "cannot convert float seconds to Duration: value is negative"
                       : "cannot convert float seconds to Duration: value is either too big or NaN");
      capped = max_backoff;
    } else {
      capped = std::min(from_secs(raw), max_backoff);
    }
  }
  // The random factor applies after the cap, so capped retries still spread out: a 20 s maximum
  // with a factor of 0.5 waits 10 s.
  double seconds = static_cast<double>(capped.count()) / 1e9;
  return from_secs(seconds * base);
}

std::optional<ClientRateLimiter> StandardRetryStrategy::adaptive_retry_rate_limiter(const RuntimeComponents& components,
                                                                                   const ConfigBag& bag) const {
  const RetryConfig& config = retry_config(bag);
  // No limiter means no rate limiting at all. A missing time source counts as that too, instead of
  // reaching the panic in `get_seconds_since_unix_epoch`.
  if (config.mode() != RetryMode::Adaptive || !components.time_source()) return std::nullopt;
  const RetryPartition* partition = bag.load<RetryPartition>();
  if (partition == nullptr) ::base::panic("set in default config");
  double now = get_seconds_since_unix_epoch(components);
  if (const ClientRateLimiter* own = partition->custom_client_rate_limiter()) return *own;
  // `now` matters just for the first request of a partition, where it becomes the start time of
  // the new limiter; later ones get the limiter already in the map.
  return CLIENT_RATE_LIMITER().get_or_init(*partition, [now] { return ClientRateLimiter(now); });
}

std::expected<ShouldAttempt, ::base::BoxError> StandardRetryStrategy::should_attempt_initial_request(
    const RuntimeComponents& components, const ConfigBag& bag) const {
  std::optional<ClientRateLimiter> limiter = adaptive_retry_rate_limiter(components, bag);
  if (!limiter) {
    KIV_DEBUG("no client rate limiter configured, so no token is required for the initial request.");
    return ShouldAttempt::yes();
  }
  double now = get_seconds_since_unix_epoch(components);
  if (auto delay = limiter->acquire_permission_to_send_a_request(now, SendReason::Initial)) {
    // The limiter has already charged this request, so the caller waits and then sends without
    // asking again.
    return ShouldAttempt::after_delay(*delay);
  }
  return ShouldAttempt::yes();
}

// Asked after successful attempts as well as failed ones. The order matters: the limiter and the
// permit are settled before the early returns, so that successes and final failures count too.
std::expected<ShouldAttempt, ::base::BoxError> StandardRetryStrategy::should_attempt_retry(
    const InterceptorContext& ctx, const RuntimeComponents& components, const ConfigBag& bag) const {
  const RetryConfig& config = retry_config(bag);
  const TokenBucket* bucket = bag.load<TokenBucket>();
  if (bucket == nullptr) ::base::panic("token bucket is required");

  RetryAction classification = classifiers::run_classifiers_on_ctx(components.retry_classifiers(), ctx);
  std::optional<ErrorKind> error_kind;
  // Set exactly when a retry is wanted. The dereference in `acquire` below relies on the early
  // return for the other case.
  if (classification.should_retry()) error_kind = classification.retry_reason()->kind();
  const bool throttled = error_kind == ErrorKind::ThrottlingError;

  std::optional<ClientRateLimiter> limiter = adaptive_retry_rate_limiter(components, bag);
  // Runs ahead of the `acquire_permission_to_send_a_request` call below, so a retry after
  // throttling already meets the reduced rate.
  if (limiter) limiter->update_rate_limiter(get_seconds_since_unix_epoch(components), throttled);

  if (!ctx.is_failed()) {
    std::lock_guard lock(slot_mutex_);
    // A success after a retry hands back what that retry had borrowed. A success with an empty
    // slot has nothing to return and calls for a regenerated token instead.
    if (retry_permit_) {
      retry_permit_.reset();  // its permits go back to their bucket
    } else {
      bucket->regenerate_a_token();
    }
  }

  const RequestAttempts* attempts = bag.load<RequestAttempts>();
  if (attempts == nullptr) ::base::panic("at least one request attempt is made before any retry is attempted");
  const std::uint32_t n = attempts->attempts();

  if (!classification.should_retry()) {
    KIV_DEBUG("attempt #{} classified as {}, not retrying", n, ::base::debug_string(classification));
    return ShouldAttempt::no();
  }
  // The count includes the initial request: with a maximum of 3, the third failure ends here after
  // two retries.
  if (n >= config.max_attempts()) {
    KIV_DEBUG({{"attempts", n}, {"max_attempts", config.max_attempts()}}, "not retrying because we are out of attempts");
    return ShouldAttempt::no();
  }
  // Comes after the attempt check, so no quota is taken for a retry that the limit rules out
  // anyway.
  std::optional<token_bucket::OwnedPermit> permit = bucket->acquire(*error_kind);
  if (!permit) {
    KIV_DEBUG(
        "attempt #{} failed with {}; However, not enough retry quota is available for another attempt so no retry will be "
        "attempted.",
        n, ::base::debug_string(*error_kind));
    return ShouldAttempt::no();
  }
  {
    std::lock_guard lock(slot_mutex_);
    // A permit still in the slot is forgotten, not given back.
    if (retry_permit_) std::move(*retry_permit_).forget();
    retry_permit_ = std::move(permit);
  }

  std::chrono::nanoseconds delay;
  const auto& retry_after = classification.retry_reason()->retry_after();
  // A delay named by the server goes first, cut to the maximum backoff. The rate limiter is not
  // asked on this path, so the retry costs no send capacity.
  if (retry_after) {
    delay = std::min(*retry_after, config.max_backoff());
    KIV_DEBUG("explicit request from server to delay {} before retrying", ::base::debug_duration(delay));
  } else {
    std::optional<std::chrono::nanoseconds> limited;
    if (limiter) {
      limited = limiter->acquire_permission_to_send_a_request(get_seconds_since_unix_epoch(components),
                                                              throttled ? SendReason::ThrottledRetry : SendReason::Retry);
    }
    if (limited) {
      // Capping shortens the wait but not the charge; the limiter has already taken the full cost.
      delay = std::min(*limited, config.max_backoff());
      KIV_DEBUG("rate limiter has requested a {} delay before retrying", ::base::debug_duration(delay));
    } else {
      // 1.0 makes the delay predictable; otherwise a random fraction spreads out clients that
      // failed together.
      double base = config.use_static_exponential_base() ? 1.0 : ::base::random_fraction();
      double initial = static_cast<double>(config.initial_backoff().count()) / 1e9;
      delay = calculate_exponential_backoff(base, initial, n, config.max_backoff());
    }
  }
  KIV_DEBUG("attempt #{} failed with {}; retrying after {}", n, ::base::debug_string(classification),
            ::base::debug_duration(delay));
  return ShouldAttempt::after_delay(delay);
}

void StandardRetryStrategy::fmt_debug(::base::DebugFormatter& f) const {
  // Another thread may be replacing the permit, so the slot is read under the lock.
  std::lock_guard lock(slot_mutex_);
  f.debug_struct("StandardRetryStrategy").field("retry_permit", retry_permit_).finish();
}

TokenBucketProvider::TokenBucketProvider(RetryPartition default_partition)
    : default_partition_(default_partition),
      token_bucket_(TOKEN_BUCKET().get_or_init(std::move(default_partition), [] { return TokenBucket(); })) {}

nxr_trelk_runtime_api::client::interceptors::HookResult TokenBucketProvider::modify_before_retry_loop(
    nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut, const RuntimeComponents&,
    ConfigBag& bag) const {
  const RetryPartition* partition = bag.load<RetryPartition>();
  if (partition == nullptr) ::base::panic("set in default config");
  // The partition's own bucket wins, then the one kept for the default partition, matched by name,
  // and last the shared map, which creates a bucket on first use.
  TokenBucket bucket = [&] {
    if (const TokenBucket* own = partition->custom_token_bucket()) return *own;
    if (partition->name() == default_partition_.name()) return token_bucket_;
    return TOKEN_BUCKET().get_or_init(*partition, [] { return TokenBucket(); });
  }();
  KIV_TRACE("token bucket for {} added to config bag", ::base::debug_string(*partition));
  nxr_trelk_types::config_bag::Layer layer("token_bucket_partition");
  layer.store_put(std::move(bucket));
  // `should_attempt_retry` loads the bucket from the bag and panics without it, so this hook has
  // to run before the first retry decision.
  bag.push_layer(std::move(layer));
  return {};
}

}  // namespace nxr_trelk_runtime::client::retries::strategy::standard
