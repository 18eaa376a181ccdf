// The configuration bag's lookups, side by side with the plain anchor of a stack of
// `unordered_map<type_index, any>` layers holding the same items.
//
// The bag's bag: one head layer and 12 frozen layers, each holding two filler items; the looked
// up value lives at the head (hit at the head) or in the first pushed layer (hit at depth 12);
// a miss asks for a type no layer holds. The append walk visits one item in each of the 13
// layers. "EmptyLayers" repeats the depth-12 miss over layers that hold nothing, which the bag
// passes over without a probe.

#include <benchmark/benchmark.h>

#include <any>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "nxr_trelk_types/config_bag.hpp"

namespace {

using namespace nxr_trelk_types::config_bag;

template <int N>
struct Filler {
  using Storer = StoreReplace<Filler>;
  int v = N;
  void fmt_debug(base::DebugFormatter& f) const { f.value(v); }
};

struct Target {
  using Storer = StoreReplace<Target>;
  int v = 0;
  void fmt_debug(base::DebugFormatter& f) const { f.value(v); }
};

struct Absent {
  using Storer = StoreReplace<Absent>;
  void fmt_debug(base::DebugFormatter& f) const { f.write("Absent"); }
};

struct Feature {
  using Storer = StoreAppend<Feature>;
  int v = 0;
  void fmt_debug(base::DebugFormatter& f) const { f.value(v); }
};

constexpr int kDepth = 12;

template <int N>
void fill(Layer& layer) {
  layer.store_put(Filler<N>{});
  layer.store_put(Filler<N + 100>{});
}

ConfigBag make_bag(bool target_at_head, bool empty_layers = false) {
  ConfigBag bag = ConfigBag::base();
  for (int i = 0; i < kDepth; ++i) {
    Layer layer("frozen");
    if (!empty_layers) {
      fill<1>(layer);
      layer.store_append(Feature{i});
    }
    if (i == 0 && !target_at_head && !empty_layers) layer.store_put(Target{7});
    bag.push_layer(std::move(layer));
  }
  fill<2>(bag.interceptor_state());
  bag.interceptor_state().store_append(Feature{99});
  if (target_at_head) bag.interceptor_state().store_put(Target{7});
  return bag;
}

using AnchorLayer = std::unordered_map<std::type_index, std::any>;

std::vector<AnchorLayer> make_anchor(bool target_at_head, bool empty_layers = false) {
  std::vector<AnchorLayer> layers;  // the oldest first, the head last
  for (int i = 0; i <= kDepth; ++i) {
    AnchorLayer layer;
    bool head = i == kDepth;
    if (!empty_layers || head) {
      layer[typeid(Filler<1>)] = Filler<1>{};
      layer[typeid(Filler<101>)] = Filler<101>{};
      layer[typeid(std::vector<Feature>)] = std::vector<Feature>{Feature{i}};
    }
    if ((i == 0 && !target_at_head && !empty_layers) || (head && target_at_head)) layer[typeid(Target)] = Target{7};
    layers.push_back(std::move(layer));
  }
  return layers;
}

template <class T>
const T* anchor_lookup(const std::vector<AnchorLayer>& layers) {
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    auto hit = it->find(typeid(T));
    if (hit != it->end()) return std::any_cast<T>(&hit->second);
  }
  return nullptr;
}

void BM_Bag_ReplaceHitAtHead(benchmark::State& state) {
  ConfigBag bag = make_bag(true);
  for (auto _ : state) benchmark::DoNotOptimize(bag.load<Target>());
}
BENCHMARK(BM_Bag_ReplaceHitAtHead);

void BM_Anchor_ReplaceHitAtHead(benchmark::State& state) {
  auto layers = make_anchor(true);
  for (auto _ : state) benchmark::DoNotOptimize(anchor_lookup<Target>(layers));
}
BENCHMARK(BM_Anchor_ReplaceHitAtHead);

void BM_Bag_ReplaceHitAtDepth12(benchmark::State& state) {
  ConfigBag bag = make_bag(false);
  for (auto _ : state) benchmark::DoNotOptimize(bag.load<Target>());
}
BENCHMARK(BM_Bag_ReplaceHitAtDepth12);

void BM_Anchor_ReplaceHitAtDepth12(benchmark::State& state) {
  auto layers = make_anchor(false);
  for (auto _ : state) benchmark::DoNotOptimize(anchor_lookup<Target>(layers));
}
BENCHMARK(BM_Anchor_ReplaceHitAtDepth12);

void BM_Bag_ReplaceMissAtDepth12(benchmark::State& state) {
  ConfigBag bag = make_bag(false);
  for (auto _ : state) benchmark::DoNotOptimize(bag.load<Absent>());
}
BENCHMARK(BM_Bag_ReplaceMissAtDepth12);

void BM_Anchor_ReplaceMissAtDepth12(benchmark::State& state) {
  auto layers = make_anchor(false);
  for (auto _ : state) benchmark::DoNotOptimize(anchor_lookup<Absent>(layers));
}
BENCHMARK(BM_Anchor_ReplaceMissAtDepth12);

void BM_Bag_ReplaceMissOverEmptyLayers(benchmark::State& state) {
  ConfigBag bag = make_bag(false, true);
  for (auto _ : state) benchmark::DoNotOptimize(bag.load<Absent>());
}
BENCHMARK(BM_Bag_ReplaceMissOverEmptyLayers);

void BM_Anchor_ReplaceMissOverEmptyLayers(benchmark::State& state) {
  auto layers = make_anchor(false, true);
  for (auto _ : state) benchmark::DoNotOptimize(anchor_lookup<Absent>(layers));
}
BENCHMARK(BM_Anchor_ReplaceMissOverEmptyLayers);

void BM_Bag_AppendWalk(benchmark::State& state) {
  ConfigBag bag = make_bag(false);
  for (auto _ : state) {
    int sum = 0;
    for (const Feature& f : bag.load<Feature>()) sum += f.v;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Bag_AppendWalk);

void BM_Anchor_AppendWalk(benchmark::State& state) {
  auto layers = make_anchor(false);
  for (auto _ : state) {
    int sum = 0;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
      auto hit = it->find(typeid(std::vector<Feature>));
      if (hit == it->end()) continue;
      const auto& list = *std::any_cast<std::vector<Feature>>(&hit->second);
      for (auto f = list.rbegin(); f != list.rend(); ++f) sum += f->v;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Anchor_AppendWalk);

}  // namespace

BENCHMARK_MAIN();
