// One configuration load (`nxr_config::defaults(...).load()`) over a typical pair of shared
// config files of 20 profiles each, with the metadata service switched off, side by side with
// Python's configparser reading and parsing the same two files (a speed anchor, timed inside
// python, so the interpreter's start is not counted).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/runtime.hpp"
#include "python_timing.hpp"
#include "nxr_config/loader.hpp"

namespace {

std::string config_file() {
  std::string out = "[default]\nregion = na-east-1\noutput = json\n\n";
  for (int i = 0; i < 19; ++i) {
    auto n = std::to_string(i);
    out += "[profile p" + n + "]\nregion = us-west-2\noutput = json\nretry_mode = standard\nmax_attempts = 3\nservices = s" + n +
           "\n\n[services s" + n + "]\ngavrel =\n  endpoint_url = http://localhost:4566\n\n";
  }
  return out;
}

std::string credentials_file() {
  std::string out;
  for (int i = 0; i < 20; ++i) {
    auto n = std::to_string(i);
    out += std::string(i == 0 ? "[default]" : "[p" + std::to_string(i - 1) + "]") + "\nnxr_access_key_id = AKID" + n +
           "\nnxr_secret_access_key = secret" + n + "\n\n";
  }
  return out;
}

struct Home {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("nxr_loader_bench_" + std::to_string(::getpid()));
  Home() {
    std::filesystem::create_directories(dir / ".nxr");
    std::ofstream(dir / ".nxr/config", std::ios::binary) << config_file();
    std::ofstream(dir / ".nxr/credentials", std::ios::binary) << credentials_file();
  }
  ~Home() { std::filesystem::remove_all(dir); }
};

void BM_Load(benchmark::State& state) {
  Home home;
  auto env = nxr_config::provider_config::Env::fake({{"HOME", home.dir.string()}, {"NXR_KV7_METADATA_DISABLED", "true"}});
  for (auto _ : state) {
    auto config = base::block_on(
        nxr_config::defaults(nxr_config::loader::BehaviorVersion::v2025_08_07()).env(env).fs(nxr_config::provider_config::Fs::real()).load());
    benchmark::DoNotOptimize(config);
  }
}
// The load runs on the runtime's worker threads, so CPU time is counted for the whole process.
BENCHMARK(BM_Load)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_PythonConfigparser(benchmark::State& state) {
  Home home;
  const std::string script =
      "import configparser,sys,time\n"
      "s=time.perf_counter()\n"
      "for f in sys.argv[1:]:\n"
      " c=configparser.ConfigParser(strict=False,interpolation=None)\n"
      " c.read_string(open(f).read())\n"
      "print(time.perf_counter()-s)";
  for (auto _ : state) {
    double seconds = python_seconds(script, {(home.dir / ".nxr/config").string(), (home.dir / ".nxr/credentials").string()});
    if (seconds < 0) {
      state.SkipWithError("python3 failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_PythonConfigparser)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
