/*
 * Builders, scopes and attributes are accepted and dropped, and each factory returns a newly
 * allocated object without state. Callers thus get a usable pointer, not null, and need no branch
 * for a process without metrics. The three asynchronous factories share one template, instantiated
 * for double, signed and unsigned 64-bit values.
 */
#include "nxr_trelk_observability/noop.hpp"

namespace nxr_trelk_observability::noop {

// Nothing is cached, so two calls with the same scope give two separate NoopMeter objects.
Meter NoopMeterProvider::get_meter(std::string_view, const Attributes*) const { return Meter(std::make_shared<const NoopMeter>()); }

std::shared_ptr<const instruments::AsyncMeasure<double>> NoopMeter::create_gauge(instruments::AsyncInstrumentBuilder<double>) const {
  // The builder is never read, so nothing set on it reaches the returned measure.
  return std::make_shared<const NoopAsyncMeasurement<double>>();
}
std::shared_ptr<const instruments::UpDownCounter> NoopMeter::create_up_down_counter(
    instruments::InstrumentBuilder<instruments::UpDownCounter>) const {
  return std::make_shared<const NoopUpDownCounter>();
}
std::shared_ptr<const instruments::AsyncMeasure<std::int64_t>> NoopMeter::create_async_up_down_counter(
    instruments::AsyncInstrumentBuilder<std::int64_t>) const {
  return std::make_shared<const NoopAsyncMeasurement<std::int64_t>>();
}
std::shared_ptr<const instruments::MonotonicCounter> NoopMeter::create_monotonic_counter(
    instruments::InstrumentBuilder<instruments::MonotonicCounter>) const {
  return std::make_shared<const NoopMonotonicCounter>();
}
std::shared_ptr<const instruments::AsyncMeasure<std::uint64_t>> NoopMeter::create_async_monotonic_counter(
    instruments::AsyncInstrumentBuilder<std::uint64_t>) const {
  return std::make_shared<const NoopAsyncMeasurement<std::uint64_t>>();
}
std::shared_ptr<const instruments::Histogram> NoopMeter::create_histogram(
    instruments::InstrumentBuilder<instruments::Histogram>) const {
  return std::make_shared<const NoopHistogram>();
}

}  // namespace nxr_trelk_observability::noop
