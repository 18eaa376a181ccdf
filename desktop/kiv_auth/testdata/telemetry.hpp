#pragma once
// A recording telemetry emitter for the tests of kiv_auth: installed as the process's emitter on
// first use (once per process; not beside kiv_telemetry's own), it keeps every event it is given.
//
//   kiv_auth::testdata::Telemetry events;     // forgets earlier events, and again at the end
//   ... events.take()                          // the events so far, oldest first

#include <mutex>
#include <vector>

#include "kiv_telemetry_core/lib.hpp"

namespace kiv_auth::testdata {

class RecordingEmitter final : public kiv_telemetry_core::TelemetryEmitter {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<kiv_telemetry_core::Event> events;
  };
  explicit RecordingEmitter(Shared* shared) : shared_(shared) {}
  base::awaitable<void> send(kiv_telemetry_core::Event event) const override {
    std::lock_guard lock(shared_->mutex);
    shared_->events.push_back(std::move(event));
    co_return;
  }
  kiv_telemetry_core::AnyRef as_any() const override { return kiv_telemetry_core::AnyRef::of(*this); }

  static Shared& installed() {
    static auto* shared = new Shared;
    static const bool done = [] {
      kiv_telemetry_core::init_global_telemetry_emitter(RecordingEmitter(shared));
      return true;
    }();
    (void)done;
    return *shared;
  }

 private:
  Shared* shared_;
};

class Telemetry {
 public:
  Telemetry() { clear(); }
  ~Telemetry() { clear(); }
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  std::vector<kiv_telemetry_core::Event> events() const {
    auto& s = RecordingEmitter::installed();
    std::lock_guard lock(s.mutex);
    return s.events;
  }

 private:
  static void clear() {
    auto& s = RecordingEmitter::installed();
    std::lock_guard lock(s.mutex);
    s.events.clear();
  }
};

}  // namespace kiv_auth::testdata
