// A page's history query of 100,000 rows to the JSON text of its reply, beside the sqlite3 tool
// printing the same rows as JSON (`sqlite3 -json`, a separate process, its start included).
// Without the tool there is nothing to compare with: the program says so and exits non-zero.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop_api/requests/history.hpp"
#include "kiv_settings/state.hpp"
#include "side_by_side.hpp"
#include "test_support/tempdir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kQuery = "SELECT * FROM history ORDER BY id";

struct Fixture {
  test_support::TempDir dir;
  std::filesystem::path db;
  Fixture() {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    (void)kiv_settings::state::all();  // opens and migrates the program's database
    db = dir / "orvane-tavi" / "data.sqlite3";
    base::process::Command cmd("sqlite3");
    cmd.args({"-batch", db.string()});
    cmd.stdin_bytes(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO history (command, shell, pid, session_id, cwd, start_time, hostname, exit_code, end_time, duration) "
        "SELECT 'git commit -m ' || i, 'zsh', i, 'sess-' || (i % 7), '/home/u/src/' || (i % 100), 1700000000 + i, "
        "'host', i % 3, 1700000000 + i + 2, 2 FROM n;");
    (void)base::process::output_blocking(std::move(cmd));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_HistoryRequestToJson(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    ::kiv::HistoryQueryRequest r;
    r.set_query(kQuery);
    auto reply = base::block_on(kiv_desktop_api::requests::history::query(std::move(r)));
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_HistoryRequestToJson)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3CliJson(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    base::process::Command cmd("sqlite3");
    cmd.args({"-batch", "-json", f.db.string(), kQuery});
    auto out = base::process::output_blocking(std::move(cmd));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Sqlite3CliJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two side by side, one of each in turn so that both see the same load: the median of each
// over the iterations, and ours over the tool's (the goal is at most 1.5).
void BM_RequestOverSqlite3Cli(benchmark::State& state) {
  auto& f = fixture();
  std::vector<double> ours, tool;
  for (auto _ : state) {
    auto start = Clock::now();
    ::kiv::HistoryQueryRequest r;
    r.set_query(kQuery);
    auto reply = base::block_on(kiv_desktop_api::requests::history::query(std::move(r)));
    benchmark::DoNotOptimize(reply);
    auto middle = Clock::now();
    base::process::Command cmd("sqlite3");
    cmd.args({"-batch", "-json", f.db.string(), kQuery});
    auto out = base::process::output_blocking(std::move(cmd));
    benchmark::DoNotOptimize(out);
    auto end = Clock::now();
    ours.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
    tool.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
  }
  const double a = kiv_bench::median(ours), b = kiv_bench::median(tool);
  state.counters["ours_ms"] = a;
  state.counters["sqlite3_ms"] = b;
  state.counters["ratio"] = kiv_bench::ratio(a, b);
}
BENCHMARK(BM_RequestOverSqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);

}  // namespace

int main(int argc, char** argv) { return kiv_bench::main_with_peers(argc, argv, {{"sqlite3", "sqlite3", "-version"}}); }
