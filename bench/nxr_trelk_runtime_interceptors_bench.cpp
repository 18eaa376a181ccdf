// The hook runners over 12 interceptors whose hooks do nothing, all 19 hooks in the order a call
// runs them (each runner makes a handle per interceptor and asks its enable check, which looks
// the interceptor's switch up in the bag), side by side with a plain loop of the same 19 virtual
// calls over the same interceptors.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "nxr_trelk_runtime/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace {

using namespace nxr_trelk_runtime::client::interceptors;
using nxr_trelk_runtime_api::client::interceptors::Intercept;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;

template <int N>
struct Empty final : Intercept {
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Empty"); }
  std::string_view name() const override { return "Empty"; }
};

struct Setting {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<Setting>;
  void fmt_debug(base::DebugFormatter& f) const { f.write("Setting"); }
};

struct Call {
  RuntimeComponents components;
  ConfigBag bag = ConfigBag::base();
  InterceptorContext ctx{Input::erase(std::string("input"))};

  static RuntimeComponents make() {
    auto b = nxr_trelk_runtime_api::testdata::complete("bench");
    // Twelve interceptors of six types, so that the enable checks look up several keys.
    b.push_interceptor(Empty<0>{}).push_interceptor(Empty<1>{}).push_interceptor(Empty<2>{});
    b.push_interceptor(Empty<3>{}).push_interceptor(Empty<4>{}).push_interceptor(Empty<5>{});
    b.push_interceptor(Empty<0>{}).push_interceptor(Empty<1>{}).push_interceptor(Empty<2>{});
    b.push_interceptor(Empty<3>{}).push_interceptor(Empty<4>{}).push_interceptor(Empty<5>{});
    return *std::move(b).build();
  }
  Call() : components(make()) {
    ctx.set_request(nxr_trelk_runtime_api::http::Request());
    nxr_trelk_types::config_bag::Layer client("client");
    client.store_put(Setting{});
    bag.push_layer(std::move(client));
  }
};

void BM_Runners_AllHooks(benchmark::State& state) {
  Call c;
  auto list = c.components.interceptors();
  for (auto _ : state) {
    bool ok = Interceptors(list).read_before_execution(false, c.ctx, c.bag).has_value();
    ok &= Interceptors(list).modify_before_serialization(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).read_before_serialization(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).read_after_serialization(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).modify_before_retry_loop(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).read_before_attempt(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).modify_before_signing(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).read_before_signing(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).read_after_signing(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).modify_before_transmit(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).read_before_transmit(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).read_after_transmit(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).modify_before_deserialization(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).read_before_deserialization(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).read_after_deserialization(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).modify_before_attempt_completion(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).read_after_attempt(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).modify_before_completion(c.ctx, c.components, c.bag).has_value();
    ok &= Interceptors(list).read_after_execution(c.ctx, c.components, c.bag).has_value();
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * 19 * 12);
}
BENCHMARK(BM_Runners_AllHooks);

void BM_Anchor_PlainVirtualCalls(benchmark::State& state) {
  Call c;
  std::vector<const Intercept*> list;
  for (const auto& i : c.components.interceptors()) list.push_back(&i.interceptor());
  using namespace nxr_trelk_runtime_api::client::interceptors::context::wrappers;
  auto& ctx = c.ctx;
  auto& rc = c.components;
  auto& bag = c.bag;
  for (auto _ : state) {
    bool ok = true;
    for (const Intercept* i : list) {
      ok &= i->read_before_execution(ctx, bag).has_value();
      ok &= i->modify_before_serialization(ctx, rc, bag).has_value();
      ok &= i->read_before_serialization(ctx, rc, bag).has_value();
      ok &= i->read_after_serialization(ctx, rc, bag).has_value();
      ok &= i->modify_before_retry_loop(ctx, rc, bag).has_value();
      ok &= i->read_before_attempt(ctx, rc, bag).has_value();
      ok &= i->modify_before_signing(ctx, rc, bag).has_value();
      ok &= i->read_before_signing(ctx, rc, bag).has_value();
      ok &= i->read_after_signing(ctx, rc, bag).has_value();
      ok &= i->modify_before_transmit(ctx, rc, bag).has_value();
      ok &= i->read_before_transmit(ctx, rc, bag).has_value();
      ok &= i->read_after_transmit(ctx, rc, bag).has_value();
      ok &= i->modify_before_deserialization(ctx, rc, bag).has_value();
      ok &= i->read_before_deserialization(ctx, rc, bag).has_value();
      ok &= i->read_after_deserialization(ctx, rc, bag).has_value();
      ok &= i->modify_before_attempt_completion(ctx, rc, bag).has_value();
      ok &= i->read_after_attempt(ctx, rc, bag).has_value();
      ok &= i->modify_before_completion(ctx, rc, bag).has_value();
      ok &= i->read_after_execution(ctx, rc, bag).has_value();
    }
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * 19 * 12);
}
BENCHMARK(BM_Anchor_PlainVirtualCalls);

}  // namespace

BENCHMARK_MAIN();
