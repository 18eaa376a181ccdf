// One whole call through the orchestrator (configuration, serialization, the retry decision,
// one attempt with 12 interceptors whose hooks do nothing, a connector answering 200 at once,
// deserialization), side by side with a plain loop of the same 19 x 12 virtual hook calls; and
// a 1 MiB request body over 3 attempts, counting the body bytes that reach the connector from
// another buffer than the serializer's (a deep copy).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "nxr_trelk_runtime/client/orchestrator.hpp"
#include "nxr_trelk_runtime/testdata/operation.hpp"

namespace {
// Allocations counted per thread, each in a cache line of its own (one shared counter would
// itself be the contended line the 8-thread run measures).
struct alignas(64) AllocationCount {
  std::atomic<std::uint64_t> n{0};
};
constexpr std::size_t kCountSlots = 64;
AllocationCount g_counts[kCountSlots];
std::atomic<std::size_t> g_next_slot{0};
thread_local const std::size_t t_slot = g_next_slot.fetch_add(1, std::memory_order_relaxed) % kCountSlots;

std::uint64_t allocations() {
  std::uint64_t total = 0;
  for (const auto& c : g_counts) total += c.n.load(std::memory_order_relaxed);
  return total;
}
}  // namespace

void* operator new(std::size_t n) {
  g_counts[t_slot].n.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace nxr_trelk_runtime::testdata::operation;
using nxr_trelk_runtime::client::orchestrator::invoke;

template <int N>
struct Empty final : interceptors::Intercept {
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Empty"); }
  std::string_view name() const override { return "Empty"; }
};

// Answers 200 at once; counts body bytes that do not come from `origin`.
struct BodyCheck {
  const std::uint8_t* origin = nullptr;
  std::atomic<std::uint64_t> copied{0};
};
class Answer200 final : public http::HttpConnector {
 public:
  explicit Answer200(std::shared_ptr<BodyCheck> check) : check_(std::move(check)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Answer200"); }
  http::HttpConnectorFuture call(Request request) const override {
    if (check_ && check_->origin) {
      const auto& bytes = request.body().retained_bytes();
      if (!bytes || bytes->data() != check_->origin) check_->copied += request.body().bytes().value_or("").size();
    }
    return std::expected<Response, ConnectorError>(Response(*nxr_trelk_runtime_api::http::StatusCode::try_from(200), SdkBody("ok")));
  }

 private:
  std::shared_ptr<BodyCheck> check_;
};
class Client final : public http::HttpClient {
 public:
  explicit Client(std::shared_ptr<BodyCheck> check) : check_(std::move(check)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Client"); }
  http::SharedHttpConnector http_connector(const http::HttpConnectorSettings&, const RuntimeComponents&) const override {
    return http::SharedHttpConnector(std::make_shared<const Answer200>(check_));
  }

 private:
  std::shared_ptr<BodyCheck> check_;
};

RuntimeComponentsBuilder& with_twelve(RuntimeComponentsBuilder& b) {
  b.push_interceptor(Empty<0>{}).push_interceptor(Empty<1>{}).push_interceptor(Empty<2>{});
  b.push_interceptor(Empty<3>{}).push_interceptor(Empty<4>{}).push_interceptor(Empty<5>{});
  b.push_interceptor(Empty<0>{}).push_interceptor(Empty<1>{}).push_interceptor(Empty<2>{});
  b.push_interceptor(Empty<3>{}).push_interceptor(Empty<4>{}).push_interceptor(Empty<5>{});
  return b;
}

// The operation's plugins without the fixture's two hook recorders (they log every hook into
// a growing list under a lock): only the bench's own interceptors run.
runtime_plugin::RuntimePlugins without_recorders(Operation& op) {
  return runtime_plugin::RuntimePlugins()
      .with_client_plugin(runtime_plugin::StaticRuntimePlugin().with_runtime_components(RuntimeComponentsBuilder("client")))
      .with_operation_plugin(runtime_plugin::StaticRuntimePlugin()
                                 .with_config(std::move(op.layer).freeze())
                                 .with_runtime_components(std::move(op.components)));
}

runtime_plugin::RuntimePlugins& shared_plugins() {
  static runtime_plugin::RuntimePlugins plugins = [] {
    Operation op;
    with_twelve(op.components);
    op.components.set_http_client(Client(nullptr));
    op.components.set_retry_strategy(nxr_trelk_runtime_api::client::retries::SharedRetryStrategy(
        std::make_shared<const ScriptedStrategy>(std::make_shared<StrategyRecord>())));
    return without_recorders(op);
  }();
  return plugins;
}

constexpr int kBatch = 200;

base::awaitable<int> calls(const runtime_plugin::RuntimePlugins& plugins, int n) {
  int ok = 0;
  for (int i = 0; i < n; ++i) {
    auto call = invoke("svc", "Op", Input::erase(std::string("hello")), plugins);
    auto r = co_await std::move(call);
    ok += r.has_value();
  }
  co_return ok;
}

// The CPU time of the whole process: the calls run on the runtime's workers, not on the thread
// the benchmark measures, and on a loaded machine CPU time is steadier than wall time.
double process_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void BM_Invoke(benchmark::State& state) {
  const auto& plugins = shared_plugins();
  std::uint64_t before = allocations();
  const double cpu_before = process_cpu_ns();
  for (auto _ : state) benchmark::DoNotOptimize(base::block_on(calls(plugins, kBatch)));
  state.SetItemsProcessed(state.iterations() * kBatch);
  // The allocation count and the CPU time are process-wide: shared out over the threads of the run.
  const double calls_in_run = static_cast<double>(state.iterations() * kBatch * state.threads());
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(allocations() - before) / calls_in_run, benchmark::Counter::kAvgThreads);
  state.counters["process_cpu_ns_per_call"] =
      benchmark::Counter((process_cpu_ns() - cpu_before) / calls_in_run, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_Invoke)->UseRealTime()->Threads(1)->Threads(8);

// The same hooks as plain virtual calls over the same interceptors.
void BM_PlainHookLoop(benchmark::State& state) {
  RuntimeComponentsBuilder b("plain");
  with_twelve(b);
  std::vector<const interceptors::Intercept*> list;
  for (const auto& i : b.interceptors()) list.push_back(&i.interceptor());
  for (auto _ : state) {
    int n = 0;
    for (int h = 0; h < 19; ++h) {
      for (const auto* i : list) n += i->name().size() > 0;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainHookLoop)->Threads(1)->Threads(8);

// 1 MiB body, 503 twice then 200 through the scripted strategy: bytes that reached the
// connector from a copy.
void BM_Invoke1MiBOverThreeAttempts(benchmark::State& state) {
  auto check = std::make_shared<BodyCheck>();
  std::string big(1 << 20, 'x');
  base::Bytes body(std::move(big));
  check->origin = body.data();
  struct Serializer final : ser_de::SerializeRequest {
    explicit Serializer(base::Bytes b) : body(std::move(b)) {}
    base::Bytes body;
    void fmt_debug(base::DebugFormatter& f) const override { f.write("Serializer"); }
    std::expected<Request, base::BoxError> serialize_input(Input, ConfigBag&) const override {
      Request r{SdkBody(body)};
      (void)r.set_uri("/op");
      return r;
    }
  };
  Operation op;
  op.layer.store_put(ser_de::SharedRequestSerializer(Serializer(body)));
  op.components.set_http_client(Client(check));
  auto strategy = std::make_shared<StrategyRecord>();
  op.components.set_retry_strategy(ScriptedStrategy(strategy));
  auto plugins = without_recorders(op);
  for (auto _ : state) {
    {
      std::lock_guard lock(strategy->mutex);
      strategy->retries = {ShouldAttempt::yes(), ShouldAttempt::yes()};
    }
    benchmark::DoNotOptimize(base::block_on(calls(plugins, 1)));
  }
  state.counters["bytes_copied_per_call"] = benchmark::Counter(static_cast<double>(check->copied.load()) / state.iterations());
}
BENCHMARK(BM_Invoke1MiBOverThreeAttempts);

}  // namespace

BENCHMARK_MAIN();
