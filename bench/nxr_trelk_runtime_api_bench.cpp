// One call's components: applying eight client and operation plugins (twelve interceptors
// among them), merging and building, side by side with copying the same shared handles into a
// vector, the least such a step could cost.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace {

using namespace nxr_trelk_runtime_api::client;
using namespace runtime_plugin;
using nxr_trelk_runtime_api::testdata::complete;
using nxr_trelk_runtime_api::testdata::Named;

RuntimePlugins make_plugins() {
  auto plugins = RuntimePlugins().with_client_plugin(StaticRuntimePlugin().with_order(Order::Defaults).with_runtime_components(complete("defaults")));
  int interceptor = 0;
  for (int p = 0; p < 6; ++p) {
    runtime_components::RuntimeComponentsBuilder b("client plugin");
    b.push_interceptor(Named("I" + std::to_string(interceptor++)));
    b.push_interceptor(Named("I" + std::to_string(interceptor++)));
    nxr_trelk_types::config_bag::Layer layer("client layer");
    plugins = std::move(plugins).with_client_plugin(
        StaticRuntimePlugin().with_runtime_components(std::move(b)).with_config(std::move(layer).freeze()));
  }
  plugins = std::move(plugins).with_operation_plugin(StaticRuntimePlugin().with_config(nxr_trelk_types::config_bag::Layer("operation").freeze()));
  return plugins;
}

void BM_ApplyMergeBuild(benchmark::State& state) {
  RuntimePlugins plugins = make_plugins();
  for (auto _ : state) {
    auto bag = nxr_trelk_types::config_bag::ConfigBag::base();
    runtime_components::RuntimeComponentsBuilder merged("merged orchestrator components");
    merged.merge_from(*plugins.apply_client_configuration(bag));
    merged.merge_from(*plugins.apply_operation_configuration(bag));
    auto components = std::move(merged).build();
    benchmark::DoNotOptimize(components);
  }
}
BENCHMARK(BM_ApplyMergeBuild);

// The anchor: the same number of handles (the six required components and twelve interceptors,
// plus the eight plugin handles and seven layers) copied into vectors.
void BM_Anchor_CopyHandles(benchmark::State& state) {
  std::vector<std::shared_ptr<const void>> handles;
  for (int i = 0; i < 6 + 12 + 8 + 7; ++i) handles.push_back(std::make_shared<int>(i));
  for (auto _ : state) {
    std::vector<std::shared_ptr<const void>> copy(handles.begin(), handles.end());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Anchor_CopyHandles);

}  // namespace

BENCHMARK_MAIN();
