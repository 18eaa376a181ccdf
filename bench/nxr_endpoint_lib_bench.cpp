// Resolving a region against the built-in partition table: a region on an explicit list (no
// pattern runs) and an unlisted one (the patterns run in order), with RE2 beside the same
// resolution written over std::regex with the same patterns.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "nxr_endpoint_lib/deployment.hpp"
#include "nxr_endpoint_lib/partition.hpp"

namespace {

using nxr_endpoint_lib::partition::DiagnosticCollector;
using nxr_endpoint_lib::partition::PartitionResolver;

const PartitionResolver& table() {
  static const PartitionResolver t = *PartitionResolver::new_from_json(nxr_endpoint_lib::deployment::PARTITIONS_JSON);
  return t;
}

// The same lookup order over std::regex: lists, then patterns, then "nxr".
struct StdRegexTable {
  struct Partition {
    std::string id;
    std::regex pattern;
    std::unordered_map<std::string, bool> regions;
    std::string dns_suffix;
  };
  std::vector<Partition> partitions;

  StdRegexTable() {
    for (const auto& p : table().partitions()) {
      Partition q{p.id, std::regex(p.region_regex.pattern()), {}, p.outputs.dns_suffix};
      for (const auto& [name, _] : p.regions) q.regions.emplace(name, true);
      partitions.push_back(std::move(q));
    }
  }
  const std::string* resolve(const std::string& region) const {
    for (const auto& p : partitions) {
      if (!p.regions.empty() && p.regions.contains(region)) return &p.dns_suffix;
    }
    for (const auto& p : partitions) {
      if (std::regex_search(region, p.pattern)) return &p.dns_suffix;
    }
    for (const auto& p : partitions) {
      if (p.id == "nxr") return &p.dns_suffix;
    }
    return nullptr;
  }
};

void BM_Re2(benchmark::State& state, const char* region) {
  const auto& t = table();
  DiagnosticCollector diagnostics;
  for (auto _ : state) {
    auto p = t.resolve_partition(region, diagnostics);
    benchmark::DoNotOptimize(p);
  }
}

void BM_StdRegex(benchmark::State& state, const char* region) {
  static const StdRegexTable t;
  const std::string r = region;
  for (auto _ : state) benchmark::DoNotOptimize(t.resolve(r));
}

BENCHMARK_CAPTURE(BM_Re2, listed, "eu-west-1");
BENCHMARK_CAPTURE(BM_StdRegex, listed, "eu-west-1");
BENCHMARK_CAPTURE(BM_Re2, unlisted, "na-gov-north-7");
BENCHMARK_CAPTURE(BM_StdRegex, unlisted, "na-gov-north-7");

}  // namespace

BENCHMARK_MAIN();
