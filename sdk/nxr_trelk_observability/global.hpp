#pragma once
// The process-wide telemetry provider. It is created on first use, holds the no-op provider and
// sits behind a reader-writer lock that readers never wait for: a reader that meets a writer
// gets an error and records nothing, so no measurement ever delays a call.
//
//   if (auto provider = get_telemetry_provider()) {
//     auto meter = (*provider)->meter_provider()->get_meter("scope", nullptr);
//   }

#include <expected>
#include <memory>
#include <shared_mutex>

#include "nxr_trelk_observability/error.hpp"
#include "nxr_trelk_observability/provider.hpp"

namespace nxr_trelk_observability::global {

using error::GlobalTelemetryProviderError;
using provider::GlobalTelemetryProvider;
using provider::TelemetryProvider;

// The slot and its lock. The program itself never writes it; a writer (a test installing a
// recording provider) takes the lock exclusively and assigns `value`.
struct LockedGlobalTelemetryProvider {
  std::shared_mutex lock;
  GlobalTelemetryProvider value;
};
LockedGlobalTelemetryProvider& GLOBAL_TELEMETRY_PROVIDER();

// The current provider, or GlobalTelemetryProviderError "Failed to get global
// TelemetryProvider" when a writer holds the lock. Never waits; the handle may be used on any
// thread after the call.
std::expected<std::shared_ptr<const TelemetryProvider>, GlobalTelemetryProviderError> get_telemetry_provider();

}  // namespace nxr_trelk_observability::global
