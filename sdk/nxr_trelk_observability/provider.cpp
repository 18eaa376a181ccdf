/*
 * Makes the no-op provider the default, so that a TelemetryProvider built without arguments holds
 * a non-null meter provider.
 */
#include "nxr_trelk_observability/provider.hpp"

#include "nxr_trelk_observability/noop.hpp"

namespace nxr_trelk_observability::provider {

TelemetryProvider::TelemetryProvider() : meter_provider_(std::make_shared<const noop::NoopMeterProvider>()) {}

}  // namespace nxr_trelk_observability::provider
