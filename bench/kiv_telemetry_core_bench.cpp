// One event handed to the process-wide emitter with send_event, side by side with the plain
// virtual call of the same counting emitter through an atomic pointer. The goal: send_event at
// most twice the plain call.

#include <benchmark/benchmark.h>

#include <atomic>

#include "base/runtime.hpp"
#include "kiv_telemetry_core/lib.hpp"

namespace {

using kiv_telemetry_core::Event;
using kiv_telemetry_core::EventType;

class CountingEmitter final : public kiv_telemetry_core::TelemetryEmitter {
 public:
  base::awaitable<void> send(Event) const override {
    count.fetch_add(1, std::memory_order_relaxed);
    co_return;
  }
  kiv_telemetry_core::AnyRef as_any() const override { return kiv_telemetry_core::AnyRef::of(*this); }
  mutable std::atomic<std::uint64_t> count{0};
};

const CountingEmitter& installed() {
  static const CountingEmitter* emitter = [] {
    kiv_telemetry_core::init_global_telemetry_emitter(std::make_unique<CountingEmitter>());
    return kiv_telemetry_core::EMITTER()->as_any().downcast<CountingEmitter>();
  }();
  return *emitter;
}

void BM_SendEvent(benchmark::State& state) {
  (void)installed();
  base::block_on([](benchmark::State& st) -> base::awaitable<void> {
    for (auto _ : st) {
      auto sending = kiv_telemetry_core::send_event(Event{std::nullopt, std::nullopt, EventType::UserLoggedIn{}});
      co_await std::move(sending);
    }
  }(state));
}
BENCHMARK(BM_SendEvent);

void BM_PlainVirtualCall(benchmark::State& state) {
  static CountingEmitter plain;
  static std::atomic<const kiv_telemetry_core::TelemetryEmitter*> cell{&plain};
  base::block_on([](benchmark::State& st) -> base::awaitable<void> {
    for (auto _ : st) {
      auto sending = cell.load(std::memory_order_acquire)->send(Event{std::nullopt, std::nullopt, EventType::UserLoggedIn{}});
      co_await std::move(sending);
    }
  }(state));
}
BENCHMARK(BM_PlainVirtualCall);

}  // namespace

BENCHMARK_MAIN();
