/*
 * One Recording is shared by pointer along the whole chain: the provider passes it to each meter,
 * the meter to each histogram, and the test keeps its own reference to read from. Creating a
 * histogram adds an InstrumentInfo and recording on it adds a Recorded, both under the Recording's
 * mutex. Readers get copies, so a test can inspect results while other threads still record. The
 * guards work on a different lock, the one of the process-wide slot, and have to be destroyed in
 * reverse order of creation when they are nested.
 */
#pragma once
// A meter provider that keeps every histogram it makes and every value recorded on them, and a
// guard that installs a provider in the process-wide slot for the life of the guard, for the
// tests of the code that records metrics.
//
//   auto recording = std::make_shared<Recording>();
//   ScopedTelemetryProvider installed(std::make_shared<RecordingMeterProvider>(recording));
//   ... recording->records() ...

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nxr_trelk_observability/global.hpp"
#include "nxr_trelk_observability/meter.hpp"
#include "nxr_trelk_observability/noop.hpp"

namespace nxr_trelk_observability::testdata {

using attributes::Attributes;
using context::Context;

// One entry per create_histogram call. Asking twice for the same name gives two entries, and the
// other instrument kinds leave none.
struct InstrumentInfo {
  std::string scope;
  std::string name;
  std::optional<std::string> units;
  std::optional<std::string> description;
};

// Carries the instrument's name but not its scope, so equally named histograms from two scopes
// cannot be told apart here.
struct Recorded {
  std::string instrument;
  double value = 0;
  // Empty when the caller passed a null pointer, which differs from passing an empty attribute
  // set.
  std::optional<Attributes> attributes;
};

struct Recording {
  // Returns a copy made under the lock. A reference would let the caller read the vector while
  // another thread appends to it.
  std::vector<InstrumentInfo> instruments() const {
    std::lock_guard lock(mutex);
    return instruments_;
  }
  std::vector<Recorded> records() const {
    std::lock_guard lock(mutex);
    return records_;
  }
  // The recordings of one instrument.
  std::vector<Recorded> records_of(std::string_view instrument) const {
    std::vector<Recorded> out;
    // records() takes and releases the lock itself and returns a copy. The loop therefore runs
    // unlocked, and moving elements out leaves records_ intact. Locking here as well would
    // deadlock, since the mutex is not recursive.
    for (auto& r : records()) {
      if (r.instrument == instrument) out.push_back(std::move(r));
    }
    return out;
  }

  // Guards both vectors below. It is mutable so that the const readers can lock it.
  mutable std::mutex mutex;
  std::vector<InstrumentInfo> instruments_;
  std::vector<Recorded> records_;
};

// Holds a share of the Recording, so a histogram cached by the code under test can still record
// after the provider and meter are gone.
class RecordingHistogram final : public instruments::Histogram {
 public:
  RecordingHistogram(std::shared_ptr<Recording> recording, std::string name)
      : recording_(std::move(recording)), name_(std::move(name)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.debug_tuple("RecordingHistogram").field(name_).finish(); }
  void record(double value, const Attributes* attributes, const Context*) const override {
    std::lock_guard lock(recording_->mutex);
    // The attributes are copied because the pointer is only borrowed for the call. The method is
    // const, yet it can append since only the pointer to the Recording is const, not what it
    // points to.
    recording_->records_.push_back(Recorded{name_, value, attributes ? std::optional(*attributes) : std::nullopt});
  }

 private:
  std::shared_ptr<Recording> recording_;
  std::string name_;
};

// Histograms record; the other instruments are the no-op ones.
class RecordingMeter final : public meter::ProvideInstrument {
 public:
  RecordingMeter(std::shared_ptr<Recording> recording, std::string scope)
      : recording_(std::move(recording)), scope_(std::move(scope)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("RecordingMeter"); }
  std::shared_ptr<const instruments::AsyncMeasure<double>> create_gauge(instruments::AsyncInstrumentBuilder<double> b) const override {
    return noop_.create_gauge(std::move(b));
  }
  std::shared_ptr<const instruments::UpDownCounter> create_up_down_counter(
      instruments::InstrumentBuilder<instruments::UpDownCounter> b) const override {
    return noop_.create_up_down_counter(std::move(b));
  }
  std::shared_ptr<const instruments::AsyncMeasure<std::int64_t>> create_async_up_down_counter(
      instruments::AsyncInstrumentBuilder<std::int64_t> b) const override {
    return noop_.create_async_up_down_counter(std::move(b));
  }
  std::shared_ptr<const instruments::MonotonicCounter> create_monotonic_counter(
      instruments::InstrumentBuilder<instruments::MonotonicCounter> b) const override {
    return noop_.create_monotonic_counter(std::move(b));
  }
  std::shared_ptr<const instruments::AsyncMeasure<std::uint64_t>> create_async_monotonic_counter(
      instruments::AsyncInstrumentBuilder<std::uint64_t> b) const override {
    return noop_.create_async_monotonic_counter(std::move(b));
  }
  std::shared_ptr<const instruments::Histogram> create_histogram(
      instruments::InstrumentBuilder<instruments::Histogram> b) const override {
    {
      // The inner block limits the lock to the append, so the mutex is free again before the
      // histogram is allocated. The builder is read here and once more below, hence it is not
      // moved from.
      std::lock_guard lock(recording_->mutex);
      recording_->instruments_.push_back(InstrumentInfo{scope_, b.get_name(), b.get_units(), b.get_description()});
    }
    return std::make_shared<const RecordingHistogram>(recording_, b.get_name());
  }

 private:
  std::shared_ptr<Recording> recording_;
  std::string scope_;
  // Serves the instruments that are not recorded; their values never reach the Recording.
  noop::NoopMeter noop_;
};

class RecordingMeterProvider final : public meter::ProvideMeter {
 public:
  explicit RecordingMeterProvider(std::shared_ptr<Recording> recording) : recording_(std::move(recording)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("RecordingMeterProvider"); }
  // Each call makes a new meter, but all of them write to the same Recording. The scope is copied
  // into a string because the view may not outlive the call, and the scope's attributes are not
  // kept.
  meter::Meter get_meter(std::string_view scope, const Attributes*) const override {
    return meter::Meter(std::make_shared<const RecordingMeter>(recording_, std::string(scope)));
  }

 private:
  std::shared_ptr<Recording> recording_;
};

// Installs `meter_provider` in the process-wide slot; the previous provider comes back when the
// guard goes away.
class ScopedTelemetryProvider {
 public:
  explicit ScopedTelemetryProvider(std::shared_ptr<const meter::ProvideMeter> meter_provider) {
    auto& global = global::GLOBAL_TELEMETRY_PROVIDER();
    std::unique_lock lock(global.lock);
    // The swap happens under the writer lock, so code that reads the slot under its lock sees
    // either the old provider or the new one. previous_ starts as a default no-op provider and is
    // overwritten here.
    previous_ = std::exchange(global.value, provider::GlobalTelemetryProvider(
                                                std::make_shared<const provider::TelemetryProvider>(std::move(meter_provider))));
  }
  ~ScopedTelemetryProvider() {
    auto& global = global::GLOBAL_TELEMETRY_PROVIDER();
    std::unique_lock lock(global.lock);
    // Restores whatever was installed when this guard was made. With guards A then B, destroying B
    // brings back A's provider, and destroying A brings back the original one.
    global.value = std::move(previous_);
  }
  // A copy would restore the previous provider a second time, possibly over one installed in
  // between.
  ScopedTelemetryProvider(const ScopedTelemetryProvider&) = delete;
  ScopedTelemetryProvider& operator=(const ScopedTelemetryProvider&) = delete;

 private:
  provider::GlobalTelemetryProvider previous_;
};

// Holds the process-wide slot's lock as a writer for the life of the guard.
class HeldWriteLock {
 public:
  // Blocks until the lock is free. While this guard lives, the same thread must not create or
  // destroy a ScopedTelemetryProvider, because that takes the same non-recursive lock.
  HeldWriteLock() : lock_(global::GLOBAL_TELEMETRY_PROVIDER().lock) {}

 private:
  std::unique_lock<std::shared_mutex> lock_;
};

}  // namespace nxr_trelk_observability::testdata
