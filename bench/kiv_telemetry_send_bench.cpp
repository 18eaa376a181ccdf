// What a caller of send_dashboard_page_viewed waits for (the log-in lookup and the hand-off of
// the event to its task, which runs the migration flag's one transaction and spawns the post),
// side by side with the sqlite3 command-line tool running the same flag UPDATE in one
// transaction on the same database. Reported as p50 and p99
// counters (microseconds), and the two in turn in one benchmark with the ratio of their medians.
// The goal: the caller-visible p50 below the tool's.
//
// Both telemetry services are a closed loopback port, so the posts fail in the background.
//
// The commits per event: this program runs itself under `strace -f -c` for one send and for one
// more than a number of sends (the first builds the client), and counts the fsync and fdatasync
// calls the sends add; the tool's commit of one changed row of the same table, under the same
// count, is what one commit costs in syncs. Without strace or sqlite3 there is nothing to count
// or compare with: the program says so and exits non-zero.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_telemetry/lib.hpp"
#include "side_by_side.hpp"

namespace {

constexpr const char* kFlagUpdate =
    "BEGIN; UPDATE state SET value = 'true' WHERE key = 'telemetry.sentMigrateClientIdEvent'; COMMIT;\n";
// One commit of one row of the same table that always changes it (the flag UPDATE above finds
// the row as it would write it, and SQLite then writes nothing): the syncs of one commit.
constexpr const char* kProbeCommit =
    "BEGIN; INSERT OR REPLACE INTO state (key, value) VALUES ('bench.commitProbe', random()); COMMIT;\n";
// The argument that makes this program the traced child: `--traced-sends=N` sends N events
// and ends.
constexpr std::string_view kTracedSends = "--traced-sends=";
constexpr int kCountedSends = 200;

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

// Until the send tasks are done (a minute at most), so that none runs under the exit.
void wait_for_the_sends() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!kiv_telemetry::JOIN_SET().set.is_empty() && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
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

// The tool on `db`, reading its statements from its input (the flag UPDATE unless told otherwise).
base::process::Command flag_update(const std::filesystem::path& db) {
  base::process::Command cmd("sqlite3");
  cmd.args({"-batch", db.string()});
  cmd.stdin_bytes(kFlagUpdate);
  return cmd;
}

std::filesystem::path database() { return data_home() / "orvane-tavi" / "data.sqlite3"; }

// The tool's flag UPDATE, its process start included; nothing when it failed.
std::optional<double> cli_update_micros() {
  const auto start = std::chrono::steady_clock::now();
  auto out = base::process::output_blocking(flag_update(database()));
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  if (!out || !out->status.success()) return std::nullopt;
  return took.count();
}

void BM_Sqlite3CliFlagUpdate(benchmark::State& state) {
  (void)data_home();
  std::vector<double> micros;
  for (auto _ : state) {
    auto took = cli_update_micros();
    if (!took) {
      state.SkipWithError("sqlite3 failed");
      break;
    }
    state.SetIterationTime(*took / 1e6);
    micros.push_back(*took);
  }
  report(state, micros);
}
BENCHMARK(BM_Sqlite3CliFlagUpdate)->UseManualTime()->Iterations(300);

// The two in turn, so that both see the same load: the median of each and ours over the tool's
// (the goal is below 1).
void BM_SendOverSqlite3Cli(benchmark::State& state) {
  (void)data_home();
  std::vector<double> ours, tool;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    base::block_on(kiv_telemetry::send_dashboard_page_viewed("/settings"));
    ours.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    auto took = cli_update_micros();
    if (!took) {
      state.SkipWithError("sqlite3 failed");
      break;
    }
    tool.push_back(*took);
  }
  const double a = kiv_bench::median(ours), b = kiv_bench::median(tool);
  state.counters["ours_p50_us"] = a;
  state.counters["sqlite3_p50_us"] = b;
  state.counters["ratio"] = kiv_bench::ratio(a, b);
}
BENCHMARK(BM_SendOverSqlite3Cli)->UseRealTime()->Iterations(200);

// The fsync and fdatasync calls of `cmd` run under `strace -f -c`; nothing when it did not run.
std::optional<long> syncs_of(const base::process::Command& cmd, std::optional<std::string> input = std::nullopt) {
  const auto summary = data_home() / "strace-summary.txt";
  base::process::Command traced("strace");
  traced.args({"-f", "-c", "-e", "trace=fsync,fdatasync", "-o", summary.string(), cmd.program()});
  for (const auto& a : cmd.arguments()) traced.arg(a);
  if (input) traced.stdin_bytes(std::move(*input));
  auto out = base::process::output_blocking(std::move(traced));
  if (!out || !out->status.success()) return std::nullopt;
  // "% time  seconds  usecs/call  calls  [errors]  syscall": the calls are the fourth column.
  std::ifstream in(summary);
  std::string line;
  long calls = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() >= 5 && (words.back() == "fsync" || words.back() == "fdatasync")) calls += std::stol(words[3]);
  }
  std::filesystem::remove(summary);
  return calls;
}

// This program as the traced child sending `n` events.
base::process::Command traced_sends(int n) {
  base::process::Command cmd(std::filesystem::read_symlink("/proc/self/exe").string());
  cmd.arg(std::string(kTracedSends) + std::to_string(n));
  return cmd;
}

void BM_CommitsPerEvent(benchmark::State& state) {
  (void)data_home();
  double per_event = 0, per_commit = 0;
  for (auto _ : state) {
    auto base_syncs = syncs_of(traced_sends(1));
    auto sends_syncs = syncs_of(traced_sends(1 + kCountedSends));
    auto cli_syncs = syncs_of(flag_update(database()), kProbeCommit);
    if (!base_syncs || !sends_syncs || !cli_syncs) {
      state.SkipWithError("strace did not run");
      break;
    }
    per_event = static_cast<double>(*sends_syncs - *base_syncs) / kCountedSends;
    per_commit = static_cast<double>(*cli_syncs);
  }
  state.counters["syncs_per_event"] = per_event;
  state.counters["syncs_per_sqlite3_commit"] = per_commit;
  state.counters["commits_per_event"] = kiv_bench::ratio(per_event, per_commit);
}
BENCHMARK(BM_CommitsPerEvent)->Iterations(1)->UseRealTime();


}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).starts_with(kTracedSends)) {
    (void)data_home();
    const int n = std::stoi(std::string(std::string_view(argv[1]).substr(kTracedSends.size())));
    for (int i = 0; i < n; ++i) base::block_on(kiv_telemetry::send_dashboard_page_viewed("/settings"));
    // The transactions of the sends run in their tasks: all of them are counted.
    wait_for_the_sends();
    return 0;
  }
  const int status =
      kiv_bench::main_with_peers(argc, argv, {{"sqlite3", "sqlite3", "-version"}, {"strace", "strace", "-V"}});
  wait_for_the_sends();
  return status;
}
