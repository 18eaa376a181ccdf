// The retry decision of the standard strategy on 8 threads sharing one strategy and one
// bucket (each decision takes a retry's permits), side by side with a raw atomic fetch_sub of
// the same cost on the same threads.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "nxr_trelk_runtime/client/retries/strategy/standard.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace {

using namespace nxr_trelk_runtime::client::retries;
using namespace nxr_trelk_runtime::client::retries::strategy::standard;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::retries::RequestAttempts;
using nxr_trelk_runtime_api::client::retries::classifiers::ClassifyRetry;
using nxr_trelk_runtime_api::client::retries::classifiers::RetryAction;
using Orch = nxr_trelk_runtime_api::client::orchestrator::OrchestratorError<nxr_trelk_runtime_api::client::interceptors::context::Error>;

struct AlwaysServerError final : ClassifyRetry {
  void fmt_debug(base::DebugFormatter& f) const override { f.write("AlwaysServerError"); }
  RetryAction classify_retry(const InterceptorContext&) const override { return RetryAction::server_error(); }
  std::string_view name() const override { return "AlwaysServerError"; }
};
struct Leaf {
  std::string message() const { return "leaf"; }
  void fmt_debug(base::DebugFormatter& f) const { f.write("Leaf"); }
};

struct Shared {
  StandardRetryStrategy strategy;
  RuntimeComponents components = *nxr_trelk_runtime_api::testdata::complete("bench").with_retry_classifier(AlwaysServerError{}).build();
  // Enough permits never to run dry while measuring.
  TokenBucket bucket{std::size_t{1} << 50};
  nxr_trelk_types::config_bag::FrozenLayer layer = [this] {
    nxr_trelk_types::config_bag::Layer l("client");
    l.store_put(nxr_trelk_types::retry::RetryConfig::standard().with_use_static_exponential_base(true));
    l.store_put(RetryPartition("bench"));
    l.store_put(bucket);
    return std::move(l).freeze();
  }();
};
Shared& shared() {
  static Shared s;
  return s;
}

void BM_ShouldAttemptRetry(benchmark::State& state) {
  Shared& s = shared();
  auto bag = nxr_trelk_types::config_bag::ConfigBag::base();
  bag.push_shared_layer(s.layer);
  bag.interceptor_state().store_put(RequestAttempts(1));
  InterceptorContext ctx(Input::erase(0));
  ctx.fail(Orch::other(Leaf{}));
  for (auto _ : state) benchmark::DoNotOptimize(s.strategy.should_attempt_retry(ctx, s.components, bag));
}
BENCHMARK(BM_ShouldAttemptRetry)->Threads(8)->UseRealTime();

std::atomic<std::int64_t> g_counter{std::int64_t{1} << 50};

void BM_Anchor_AtomicFetchSub(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_counter.fetch_sub(5, std::memory_order_acq_rel));
}
BENCHMARK(BM_Anchor_AtomicFetchSub)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
