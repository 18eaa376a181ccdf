/*
 * Connects meters, builders and instrument providers. A meter's create methods only collect
 * settings into a builder that shares the meter's instrument provider; no instrument exists until
 * the builder's build hands the builder itself back to that provider. The provider then reads the
 * name, description, units and, for asynchronous kinds, the callback from it. The build bodies
 * stand here because they call into ProvideInstrument, which instruments.hpp only declares. A new
 * kind of instrument needs a provider method, a meter method and a branch in build.
 */
#pragma once
// Meters: a meter provider gives the meter of an instrumentation scope, and the meter makes the
// instruments of that scope through its instrument provider.
//
//   auto meter = provider->meter_provider()->get_meter("nxr_config::imds", nullptr);
//   auto histogram = meter.create_histogram("trelk.client.call.duration").build();

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.hpp"
#include "nxr_trelk_observability/attributes.hpp"
#include "nxr_trelk_observability/instruments.hpp"

namespace nxr_trelk_observability::meter {

using attributes::Attributes;
using instruments::AsyncInstrumentBuilder;
using instruments::AsyncMeasure;
using instruments::Histogram;
using instruments::InstrumentBuilder;
using instruments::MonotonicCounter;
using instruments::UpDownCounter;

// Makes the instruments of one meter. Gauges measure floats, asynchronous up-down counters
// signed and asynchronous monotonic counters unsigned integers.
class ProvideInstrument {
 public:
  virtual ~ProvideInstrument() = default;
  virtual void fmt_debug(base::DebugFormatter& f) const = 0;
  // Builders are taken by value, so an implementation owns the settings and may move the name or
  // callback out of them.
  virtual std::shared_ptr<const AsyncMeasure<double>> create_gauge(AsyncInstrumentBuilder<double> builder) const = 0;
  virtual std::shared_ptr<const UpDownCounter> create_up_down_counter(InstrumentBuilder<UpDownCounter> builder) const = 0;
  virtual std::shared_ptr<const AsyncMeasure<std::int64_t>> create_async_up_down_counter(
      AsyncInstrumentBuilder<std::int64_t> builder) const = 0;
  virtual std::shared_ptr<const MonotonicCounter> create_monotonic_counter(InstrumentBuilder<MonotonicCounter> builder) const = 0;
  virtual std::shared_ptr<const AsyncMeasure<std::uint64_t>> create_async_monotonic_counter(
      AsyncInstrumentBuilder<std::uint64_t> builder) const = 0;
  virtual std::shared_ptr<const Histogram> create_histogram(InstrumentBuilder<Histogram> builder) const = 0;
};

// The instruments of one scope. Copies share the instrument provider.
class Meter {
 public:
  explicit Meter(std::shared_ptr<const ProvideInstrument> instrument_provider)
      : instrument_provider_(std::move(instrument_provider)) {}

  // Nothing is registered yet: the callback just travels in the builder, and is dropped with it if
  // build is never called.
  AsyncInstrumentBuilder<double> create_gauge(std::string name, AsyncInstrumentBuilder<double>::Callback callback) const {
    return {instrument_provider_, std::move(name), std::move(callback)};
  }
  InstrumentBuilder<UpDownCounter> create_up_down_counter(std::string name) const {
    // The braced return relies on the builder's constructor not being explicit. It copies the
    // shared handle, so the builder stays usable after this meter is gone.
    return {instrument_provider_, std::move(name)};
  }
  AsyncInstrumentBuilder<std::int64_t> create_async_up_down_counter(
      std::string name, AsyncInstrumentBuilder<std::int64_t>::Callback callback) const {
    return {instrument_provider_, std::move(name), std::move(callback)};
  }
  InstrumentBuilder<MonotonicCounter> create_monotonic_counter(std::string name) const {
    return {instrument_provider_, std::move(name)};
  }
  AsyncInstrumentBuilder<std::uint64_t> create_async_monotonic_counter(
      std::string name, AsyncInstrumentBuilder<std::uint64_t>::Callback callback) const {
    return {instrument_provider_, std::move(name), std::move(callback)};
  }
  InstrumentBuilder<Histogram> create_histogram(std::string name) const { return {instrument_provider_, std::move(name)}; }

  const std::shared_ptr<const ProvideInstrument>& instrument_provider() const { return instrument_provider_; }

  // Meter { instrument_provider: NoopMeter }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("Meter").field("instrument_provider", instrument_provider_).finish();
  }

 private:
  // Handed on to each builder, which calls through it in build without a null check, so it must
  // not be null when an instrument is built.
  std::shared_ptr<const ProvideInstrument> instrument_provider_;
};

// Gives the meter of an instrumentation scope, with optional attributes of the scope.
class ProvideMeter {
 public:
  virtual ~ProvideMeter() = default;
  virtual void fmt_debug(base::DebugFormatter& f) const = 0;
  // The meter comes back by value and holds its own share of the instrument provider. Callers pass
  // null attributes when the scope has none.
  virtual Meter get_meter(std::string_view scope, const Attributes* attributes) const = 0;
};

}  // namespace nxr_trelk_observability::meter

namespace nxr_trelk_observability::instruments {

// Picks the provider method at compile time from the interface type: for
// InstrumentBuilder<Histogram>, only the create_histogram call is compiled in. It can be called
// only on a temporary or moved builder, because the settings are given away.
template <class I>
std::shared_ptr<const I> InstrumentBuilder<I>::build() && {
  // Moving the builder into the call's parameter empties provider_. This local copy keeps the
  // provider alive until the call returns, even if the builder held the last handle.
  auto provider = provider_;
  if constexpr (std::is_same_v<I, Histogram>) {
    return provider->create_histogram(std::move(*this));
  } else if constexpr (std::is_same_v<I, MonotonicCounter>) {
    return provider->create_monotonic_counter(std::move(*this));
  } else {
    // The last branch would otherwise accept any other type; the assertion stops the build for an
    // interface without a provider method.
    static_assert(std::is_same_v<I, UpDownCounter>, "no such instrument");
    return provider->create_up_down_counter(std::move(*this));
  }
}

// Here the value type alone decides the kind: double gives a gauge, int64_t an up-down counter and
// uint64_t a monotonic one. Two asynchronous kinds with the same value type could therefore not be
// told apart.
template <class M>
std::shared_ptr<const AsyncMeasure<M>> AsyncInstrumentBuilder<M>::build() && {
  // Copied for the same reason as in the synchronous build: the move below takes provider_ along
  // with the callback.
  auto provider = provider_;
  if constexpr (std::is_same_v<M, double>) {
    return provider->create_gauge(std::move(*this));
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return provider->create_async_up_down_counter(std::move(*this));
  } else {
    // Other value types, such as float or int, fail to compile here instead of being converted.
    static_assert(std::is_same_v<M, std::uint64_t>, "no such instrument");
    return provider->create_async_monotonic_counter(std::move(*this));
  }
}

}  // namespace nxr_trelk_observability::instruments
