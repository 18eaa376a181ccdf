/*
 * Decides from an error code and the attempt's response whether to retry and how long to wait.
 * NxrErrorCodeClassifier copies the two code lists when it is built and hands them to
 * classify_code with the code of a failed operation. A code on neither list gives no action,
 * whatever delay the server sent; an unreadable delay costs only the delay, not the retry.
 */
#include "nxr_runtime/retries/classifiers.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace nxr_runtime::retries::classifiers {

const std::vector<std::string>& throttling_errors() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& codes = *new const std::vector<std::string>{
      "Throttling",
      "ThrottlingException",
      "ThrottledException",
      "RequestThrottledException",
      "TooManyRequestsException",
      "ProvisionedThroughputExceededException",
      "TransactionInProgressException",
      "RequestLimitExceeded",
      "BandwidthLimitExceeded",
      "LimitExceededException",
      "RequestThrottled",
      "SlowDown",
      "PriorRequestNotComplete",
      "KV7ThrottledException",
  };
  return codes;
}

const std::vector<std::string>& transient_errors() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& codes = *new const std::vector<std::string>{"RequestTimeout", "RequestTimeoutException"};
  return codes;
}

std::optional<std::chrono::nanoseconds> parse_retry_after_millis(std::string_view value) {
  // One plus sign at most: a second one fails the digit test below.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t millis = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so millis cannot wrap. With 1844674407370955161 so far, a last
    // digit 5 still fits and a 6 is refused.
    if (millis > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    millis = millis * 10 + digit;
  }
  constexpr auto kMaxMillis = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
  // Saturates first, since the conversion below would overflow above 9223372036854 ms. A value in
  // range is split, so 1500 becomes 1 s and 500000000 ns.
  if (millis > kMaxMillis) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(millis / 1000) + std::chrono::nanoseconds((millis % 1000) * 1'000'000);
}

RetryAction classify_code(std::string_view code, const std::vector<std::string>& throttling,
                          const std::vector<std::string>& transient, const InterceptorContext& ctx) {
  std::optional<std::chrono::nanoseconds> retry_after;
  if (const auto* response = ctx.response()) {
    if (const auto value = response->headers().get("x-orv-retry-after")) retry_after = parse_retry_after_millis(*value);
  }
  const auto action = [&](ErrorKind kind) {
    return retry_after ? RetryAction::retryable_error_with_explicit_delay(kind, *retry_after)
                       : RetryAction::retryable_error(kind);
  };
  // Throttling is searched first, so a code on both lists would count as throttling.
  if (std::find(throttling.begin(), throttling.end(), code) != throttling.end()) return action(ErrorKind::ThrottlingError);
  if (std::find(transient.begin(), transient.end(), code) != transient.end()) return action(ErrorKind::TransientError);
  return RetryAction::no_action_indicated();
}

}  // namespace nxr_runtime::retries::classifiers
