// What a caller of send_dashboard_page_viewed waits for (the log-in lookup, the migration flag's
// one transaction, the spawn of the post), side by side with the sqlite3 command-line tool
// running the same flag UPDATE in one transaction on the same database. Reported as p50 and p99
// counters (microseconds). The goal: the caller-visible p50 below the tool's.
//
// Both telemetry services are a closed loopback port, so the posts fail in the background. The
// commits per event: run the first benchmark under `strace -f -c -e trace=fdatasync,fsync`.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_telemetry/lib.hpp"

namespace {

// A private data directory, removed when the program ends.
struct TempHome {
  std::filesystem::path path;
  ~TempHome() {
    // The database may still be closing its files while this runs.
    for (int i = 0; i < 5 && std::filesystem::exists(path); ++i) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      if (ec) ::usleep(20'000);
    }
  }
};

const std::filesystem::path& data_home() {
  static const TempHome home{[] {
    char templ[] = "/tmp/kiv-telemetry-bench-XXXXXX";
    std::filesystem::path d = ::mkdtemp(templ);
    ::setenv("XDG_DATA_HOME", d.c_str(), 1);
    ::setenv(std::string(kiv_telemetry::METRICS_TEST_ENDPOINT_VARIABLE).c_str(), "http://127.0.0.1:9", 1);
    ::setenv(std::string(kiv_telemetry::PELVANE_TEST_ENDPOINT_VARIABLE).c_str(), "http://127.0.0.1:9", 1);
    ::unsetenv("TAVI_DISABLE_TELEMETRY");
    // The database exists and the flag is set, as after the first send.
    (void)kiv_settings::state::set_value(kiv_telemetry::MIGRATE_FLAG_KEY, true);
    return d;
  }()};
  return home.path;
}

void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_SendDashboardPageViewed(benchmark::State& state) {
  (void)data_home();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    base::block_on(kiv_telemetry::send_dashboard_page_viewed("/settings"));
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / 1e6);
    micros.push_back(took.count());
  }
  report(state, micros);
}
BENCHMARK(BM_SendDashboardPageViewed)->UseManualTime()->Iterations(2000);

void BM_Sqlite3CliFlagUpdate(benchmark::State& state) {
  const auto db = data_home() / "orvane-tavi" / "data.sqlite3";
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    base::process::Command cmd("sqlite3");
    cmd.args({"-batch", db.string()});
    cmd.stdin_bytes("BEGIN; UPDATE state SET value = 'true' WHERE key = 'telemetry.sentMigrateClientIdEvent'; COMMIT;\n");
    auto out = base::process::output_blocking(std::move(cmd));
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    if (!out || !out->status.success()) {
      state.SkipWithError("sqlite3 failed");
      break;
    }
    state.SetIterationTime(took.count() / 1e6);
    micros.push_back(took.count());
  }
  report(state, micros);
}
BENCHMARK(BM_Sqlite3CliFlagUpdate)->UseManualTime()->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
