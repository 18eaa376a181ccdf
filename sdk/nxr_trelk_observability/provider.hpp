#pragma once
// The telemetry provider: the meter provider through which the SDK's code reaches its
// instruments. The default one is the no-op provider.

#include <memory>

#include "base/debug.hpp"
#include "nxr_trelk_observability/meter.hpp"

namespace nxr_trelk_observability::provider {

class TelemetryProvider {
 public:
  // The no-op provider.
  TelemetryProvider();
  explicit TelemetryProvider(std::shared_ptr<const meter::ProvideMeter> meter_provider)
      : meter_provider_(std::move(meter_provider)) {}
  static TelemetryProvider noop() { return TelemetryProvider(); }

  const std::shared_ptr<const meter::ProvideMeter>& meter_provider() const { return meter_provider_; }

  // TelemetryProvider { meter_provider: NoopMeterProvider }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("TelemetryProvider").field("meter_provider", meter_provider_).finish();
  }

 private:
  std::shared_ptr<const meter::ProvideMeter> meter_provider_;
};

// What the process-wide slot holds (global.hpp).
class GlobalTelemetryProvider {
 public:
  // The no-op provider.
  GlobalTelemetryProvider() : telemetry_provider_(std::make_shared<const TelemetryProvider>()) {}
  explicit GlobalTelemetryProvider(std::shared_ptr<const TelemetryProvider> provider)
      : telemetry_provider_(std::move(provider)) {}

  const std::shared_ptr<const TelemetryProvider>& telemetry_provider() const { return telemetry_provider_; }

 private:
  std::shared_ptr<const TelemetryProvider> telemetry_provider_;
};

}  // namespace nxr_trelk_observability::provider
