// Cost of log events that the level filter rejects, with the filter of a running process
// installed (error for every target, debug for one module), against an event that passes.
//
// The "allocs" counter is the number of heap allocations per event.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "kiv_log/lib.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::string_view log_target = "kiv_settings::sqlite";

void report_allocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

// An event of a module the filter leaves at error level, at debug level: the filter's
// most verbose level is debug, so the call site's cached verdict decides.
void BM_RejectedByTarget(benchmark::State& state) {
  auto before = g_allocations.load();
  for (auto _ : state) {
    KIV_DEBUG({{"key", 42}}, "opened {} connections", 3);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_RejectedByTarget);

// An event more verbose than any directive: rejected by the global level alone.
void BM_RejectedByLevel(benchmark::State& state) {
  auto before = g_allocations.load();
  for (auto _ : state) {
    KIV_TRACE({{"key", 42}}, "opened {} connections", 3);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_RejectedByLevel);

// A call with a target known only at run time: the filter's directives are consulted.
void BM_RejectedRuntimeTarget(benchmark::State& state) {
  auto before = g_allocations.load();
  std::string_view target = "kiv_settings::sqlite::pool";
  for (auto _ : state) {
    benchmark::DoNotOptimize(base::log::enabled(target, base::log::Level::Debug));
  }
  report_allocations(state, before);
}
BENCHMARK(BM_RejectedRuntimeTarget);

// For comparison: an event that passes, formatted and handed to a sink that discards it.
class NullSink final : public base::log::Sink {
 public:
  void write(const base::log::Event& event) override { benchmark::DoNotOptimize(base::log::format_plain(event)); }
};

void BM_AcceptedFormatted(benchmark::State& state) {
  auto id = base::log::add_sink(std::make_shared<NullSink>(),
                                std::make_shared<base::log::LevelFilter>(base::log::Level::Info));
  auto before = g_allocations.load();
  for (auto _ : state) {
    KIV_INFO({{"key", 42}}, "opened {} connections", 3);
  }
  report_allocations(state, before);
  base::log::remove_sink(id);
}
BENCHMARK(BM_AcceptedFormatted);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TAVI_LOG_LEVEL", "error,kiv_desktop::webview=debug", 1);
  auto guard = kiv_log::initialize_logging(std::nullopt);
  if (!guard) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
