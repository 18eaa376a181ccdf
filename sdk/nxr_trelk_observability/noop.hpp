/*
 * A provider hands out a meter, the meter hands out instruments, and the chain ends in empty
 * method bodies. The classes have no data members, so their const methods can be called from
 * several threads without locking. Code that records metrics can therefore run the same calls
 * whether or not a real provider is installed. What remains observable is the debug text, which
 * names the concrete type.
 */
#pragma once
// The instruments of a process without a metrics back end: every meter, instrument and
// measurement does nothing and keeps nothing, and callbacks of asynchronous instruments are
// never called.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_observability/instruments.hpp"
#include "nxr_trelk_observability/meter.hpp"

namespace nxr_trelk_observability::noop {

using attributes::Attributes;
using context::Context;
using meter::Meter;

// This is the provider a default-constructed TelemetryProvider holds, so it is in use until
// another one is installed.
class NoopMeterProvider final : public meter::ProvideMeter {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("NoopMeterProvider"); }
  // A new NoopMeter, whatever the scope.
  Meter get_meter(std::string_view scope, const Attributes* attributes) const override;
};

// RecordingMeter in testdata also keeps one of these and forwards to it the instruments it does
// not record.
class NoopMeter final : public meter::ProvideInstrument {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("NoopMeter"); }
  std::shared_ptr<const instruments::AsyncMeasure<double>> create_gauge(
      instruments::AsyncInstrumentBuilder<double> builder) const override;
  std::shared_ptr<const instruments::UpDownCounter> create_up_down_counter(
      instruments::InstrumentBuilder<instruments::UpDownCounter> builder) const override;
  std::shared_ptr<const instruments::AsyncMeasure<std::int64_t>> create_async_up_down_counter(
      instruments::AsyncInstrumentBuilder<std::int64_t> builder) const override;
  std::shared_ptr<const instruments::MonotonicCounter> create_monotonic_counter(
      instruments::InstrumentBuilder<instruments::MonotonicCounter> builder) const override;
  std::shared_ptr<const instruments::AsyncMeasure<std::uint64_t>> create_async_monotonic_counter(
      instruments::AsyncInstrumentBuilder<std::uint64_t> builder) const override;
  std::shared_ptr<const instruments::Histogram> create_histogram(
      instruments::InstrumentBuilder<instruments::Histogram> builder) const override;
};

// The value, attributes and context are ignored, so null pointers are fine for the last two.
class NoopHistogram final : public instruments::Histogram {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("NoopHistogram"); }
  void record(double, const Attributes*, const Context*) const override {}
};

// Takes unsigned increments, so a caller cannot express a decrease through this type.
class NoopMonotonicCounter final : public instruments::MonotonicCounter {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("NoopMonotonicCounter"); }
  void add(std::uint64_t, const Attributes*, const Context*) const override {}
};

// Unlike the monotonic counter, the amount is signed, so negative steps are accepted and dropped
// as well.
class NoopUpDownCounter final : public instruments::UpDownCounter {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("NoopUpDownCounter"); }
  void add(std::int64_t, const Attributes*, const Context*) const override {}
};

// NoopAsyncMeasurement(PhantomData<f64>), with i64 or u64 for the integer measures.
template <class T>
class NoopAsyncMeasurement final : public instruments::AsyncMeasure<T> {
 public:
  // The type is chosen at compile time from T. The last branch stands for std::uint64_t, the one
  // remaining type that NoopMeter instantiates; a further instantiation would need a branch of its
  // own to print correctly.
  void fmt_debug(base::DebugFormatter& f) const override {
    f.write(std::is_same_v<T, double>         ? "NoopAsyncMeasurement(PhantomData<f64>)"
            : std::is_same_v<T, std::int64_t> ? "NoopAsyncMeasurement(PhantomData<i64>)"
                                              : "NoopAsyncMeasurement(PhantomData<u64>)");
  }
  void record(T, const Attributes*, const Context*) const override {}
  // There is no registration to undo, so calling this repeatedly or not at all makes no
  // difference.
  void stop() const override {}
};

}  // namespace nxr_trelk_observability::noop
