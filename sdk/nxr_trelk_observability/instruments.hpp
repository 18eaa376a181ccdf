#pragma once
// The instruments a meter makes: histograms, counters that only go up, counters that go both
// ways, and the asynchronous measures (gauges, asynchronous counters) whose values a callback
// reports. Every instrument is shared by its users and may be used from any thread.
//
//   auto histogram = meter.create_histogram("trelk.client.call.duration").set_units("s").build();
//   histogram->record(0.25, &attributes, nullptr);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/debug.hpp"
#include "nxr_trelk_observability/attributes.hpp"

namespace nxr_trelk_observability::meter {
class ProvideInstrument;
}

namespace nxr_trelk_observability::instruments {

using attributes::Attributes;
using context::Context;

// Records a distribution of values.
class Histogram {
 public:
  virtual ~Histogram() = default;
  virtual void fmt_debug(base::DebugFormatter& f) const = 0;
  virtual void record(double value, const Attributes* attributes, const Context* context) const = 0;
};

// A count that only grows.
class MonotonicCounter {
 public:
  virtual ~MonotonicCounter() = default;
  virtual void fmt_debug(base::DebugFormatter& f) const = 0;
  virtual void add(std::uint64_t value, const Attributes* attributes, const Context* context) const = 0;
};

// A count that grows and shrinks.
class UpDownCounter {
 public:
  virtual ~UpDownCounter() = default;
  virtual void fmt_debug(base::DebugFormatter& f) const = 0;
  virtual void add(std::int64_t value, const Attributes* attributes, const Context* context) const = 0;
};

// The measure of an asynchronous instrument: its callback records through it; `stop` ends the
// callbacks.
template <class T>
class AsyncMeasure {
 public:
  using Value = T;
  virtual ~AsyncMeasure() = default;
  virtual void fmt_debug(base::DebugFormatter& f) const = 0;
  virtual void record(T value, const Attributes* attributes, const Context* context) const = 0;
  virtual void stop() const = 0;
};

// The settings of one instrument: its name, an optional description and optional units. Made
// by a meter (`Meter::create_histogram` and the like); `build` asks the meter's instrument
// provider for the instrument. `I` is the instrument interface built.
template <class I>
class InstrumentBuilder {
 public:
  InstrumentBuilder(std::shared_ptr<const meter::ProvideInstrument> provider, std::string name)
      : provider_(std::move(provider)), name_(std::move(name)) {}

  InstrumentBuilder set_description(std::string description) && {
    description_ = std::move(description);
    return std::move(*this);
  }
  InstrumentBuilder set_units(std::string units) && {
    units_ = std::move(units);
    return std::move(*this);
  }
  const std::string& get_name() const { return name_; }
  const std::optional<std::string>& get_description() const { return description_; }
  const std::optional<std::string>& get_units() const { return units_; }

  // Defined in meter.hpp.
  std::shared_ptr<const I> build() &&;

 private:
  std::shared_ptr<const meter::ProvideInstrument> provider_;
  std::string name_;
  std::optional<std::string> description_;
  std::optional<std::string> units_;
};

// The settings of an asynchronous instrument: those of InstrumentBuilder and the callback that
// reports the measurements, with values of type `M`.
template <class M>
class AsyncInstrumentBuilder {
 public:
  using Callback = std::function<void(const AsyncMeasure<M>&)>;

  AsyncInstrumentBuilder(std::shared_ptr<const meter::ProvideInstrument> provider, std::string name, Callback callback)
      : provider_(std::move(provider)), name_(std::move(name)), callback_(std::move(callback)) {}

  AsyncInstrumentBuilder set_description(std::string description) && {
    description_ = std::move(description);
    return std::move(*this);
  }
  AsyncInstrumentBuilder set_units(std::string units) && {
    units_ = std::move(units);
    return std::move(*this);
  }
  const std::string& get_name() const { return name_; }
  const std::optional<std::string>& get_description() const { return description_; }
  const std::optional<std::string>& get_units() const { return units_; }
  const Callback& callback() const { return callback_; }

  // Defined in meter.hpp.
  std::shared_ptr<const AsyncMeasure<M>> build() &&;

 private:
  std::shared_ptr<const meter::ProvideInstrument> provider_;
  std::string name_;
  std::optional<std::string> description_;
  std::optional<std::string> units_;
  Callback callback_;
};

}  // namespace nxr_trelk_observability::instruments
