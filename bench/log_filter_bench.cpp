// Cost of log events that the level filter rejects, with the filter of a running process
// installed (error for every target, debug for one module), against an event that passes.
//
// The "allocs" counter is the number of heap allocations per event.

#include <benchmark/benchmark.h>

#include "allocation_count.hpp"
#include "kiv_log/lib.hpp"

namespace {

constexpr std::string_view log_target = "kiv_settings::sqlite";

// An event of a module the filter leaves at error level, at debug level: the filter's
// most verbose level is debug, so the call site's cached verdict decides.
void BM_RejectedByTarget(benchmark::State& state) {
  auto before = bench::allocations();
  for (auto _ : state) {
    KIV_DEBUG({{"key", 42}}, "opened {} connections", 3);
  }
  bench::report_allocations(state, before);
}
BENCHMARK(BM_RejectedByTarget);

// An event more verbose than any directive: rejected by the global level alone.
void BM_RejectedByLevel(benchmark::State& state) {
  auto before = bench::allocations();
  for (auto _ : state) {
    KIV_TRACE({{"key", 42}}, "opened {} connections", 3);
  }
  bench::report_allocations(state, before);
}
BENCHMARK(BM_RejectedByLevel);

// A call with a target known only at run time: the filter's directives are consulted.
void BM_RejectedRuntimeTarget(benchmark::State& state) {
  auto before = bench::allocations();
  std::string_view target = "kiv_settings::sqlite::pool";
  for (auto _ : state) {
    benchmark::DoNotOptimize(base::log::enabled(target, base::log::Level::Debug));
  }
  bench::report_allocations(state, before);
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
  auto before = bench::allocations();
  for (auto _ : state) {
    KIV_INFO({{"key", 42}}, "opened {} connections", 3);
  }
  bench::report_allocations(state, before);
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
