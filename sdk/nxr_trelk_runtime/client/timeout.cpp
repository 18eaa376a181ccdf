/*
 * Supplies the texts for the timeout kinds and works out, from a call's settings and components,
 * whether a timeout applies. The resulting MaybeTimeoutConfig is what maybe_timeout later races a
 * call or attempt against.
 */
#include "nxr_trelk_runtime/client/timeout.hpp"

#include "nxr_trelk_types/timeout.hpp"

namespace nxr_trelk_runtime::client::timeout {

std::string_view timeout_kind_description(TimeoutKind kind) {
  return kind == TimeoutKind::Operation ? "operation timeout (all attempts including retries)"
                                        : "operation attempt timeout (single attempt)";
}

void fmt_debug(::base::DebugFormatter& f, TimeoutKind kind) {
  f.write(kind == TimeoutKind::Operation ? "Operation" : "OperationAttempt");
}

std::string MaybeTimeoutError::message() const {
  return std::string(timeout_kind_description(kind_)) + " occurred after " + ::base::debug_duration(duration_);
}

MaybeTimeoutConfig MaybeTimeoutConfig::create(const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
                                              const nxr_trelk_types::config_bag::ConfigBag& bag, TimeoutKind kind) {
  const auto* config = bag.load<nxr_trelk_types::timeout::TimeoutConfig>();
  if (config == nullptr) return MaybeTimeoutConfig{std::nullopt, std::nullopt, kind};
  std::optional<SharedAsyncSleep> sleep = components.sleep_impl();
  std::optional<std::chrono::nanoseconds> timeout;
  // The duration is read only when there is a sleep to run it, so a configured timeout without a
  // sleep leaves both fields empty and bounds() false. A sleep without a duration is also
  // unbounded.
  if (sleep) timeout = kind == TimeoutKind::Operation ? config->operation_timeout() : config->operation_attempt_timeout();
  return MaybeTimeoutConfig{std::move(sleep), timeout, kind};
}

}  // namespace nxr_trelk_runtime::client::timeout
