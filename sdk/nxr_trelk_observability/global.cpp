/*
 * Keeps one provider slot for the process and hands out shared handles to what it holds, reporting
 * an error when the shared lock can't be had at once.
 */
#include "nxr_trelk_observability/global.hpp"

#include <mutex>

namespace nxr_trelk_observability::global {

LockedGlobalTelemetryProvider& GLOBAL_TELEMETRY_PROVIDER() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& global = *new LockedGlobalTelemetryProvider();
  return global;
}

std::expected<std::shared_ptr<const TelemetryProvider>, GlobalTelemetryProviderError> get_telemetry_provider() {
  auto& global = GLOBAL_TELEMETRY_PROVIDER();
  std::shared_lock lock(global.lock, std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(GlobalTelemetryProviderError("Failed to get global TelemetryProvider"));
  // The returned handle is made before the lock is released.
  return global.value.telemetry_provider();
}

}  // namespace nxr_trelk_observability::global
