// The providers' own client configuration: ns per ProviderConfig::client_config on a loaded set
// of 20 profiles, beside a copy of one shared handle (the floor: the sections are shared, never
// copied).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/runtime.hpp"
#include "nxr_config/provider_config.hpp"

namespace {

using nxr_config::provider_config::ProviderConfig;

// Builds a config whose text comes from memory: twenty profiles are written to an in-memory file
// system, which the config then reads as its one config file, with p7 chosen through the fake
// environment.
ProviderConfig loaded_twenty_profiles() {
  std::string text;
  for (int i = 0; i < 20; ++i) {
    text += "[profile p" + std::to_string(i) + "]\nregion = na-east-" + std::to_string(i) +
            "\nretry_mode = standard\nmax_attempts = 3\nsource_profile = base\n";
  }
  auto fs = nxr_config::provider_config::Fs::in_memory();
  // The text must be in place before profile() below reads /cfg.
  base::block_on(fs.write("/cfg", text));
  auto config = ProviderConfig::default_()
                    .with_env(nxr_config::provider_config::Env::fake({{"NXR_PROFILE", "p7"}}))
                    .with_fs(fs)
                    .with_profile_config(nxr_config::provider_config::EnvConfigFiles({nxr_runtime::env_config::file::EnvConfigFile::file_path(
                                             nxr_runtime::env_config::file::EnvConfigFileKind::Config, "/cfg")}),
                                         std::nullopt);
  // Runs the load once and drops the answer, so that reading and parsing the twenty sections falls
  // in the set-up and not in a timed loop.
  base::block_on(config.profile());
  return config;
}

void BM_ClientConfig(benchmark::State& state) {
  ProviderConfig config = loaded_twenty_profiles();
  for (auto _ : state) {
    auto c = config.client_config();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ClientConfig);

void BM_SharedHandleCopy(benchmark::State& state) {
  ProviderConfig config = loaded_twenty_profiles();
  // The load is awaited outside the loop, which leaves the copy and release of what profile()
  // returned as the timed work.
  auto sections = base::block_on(config.profile());
  for (auto _ : state) {
    auto copy = sections;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SharedHandleCopy);

}  // namespace

BENCHMARK_MAIN();
