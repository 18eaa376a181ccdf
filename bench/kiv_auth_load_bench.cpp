// The log-in's token load of a valid stored token (the secret-store read, the JSON form read,
// the region check and the expiry test), beside the bare path: sqlite3_prepare/step of the same
// row on a connection of its own plus nlohmann::json::parse of its text. One and eight tasks (a
// loop in a runtime task per benchmark thread; the bare path in the thread itself); p50 and p99
// per load (microseconds) and allocations per iteration as counters.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "allocation_count.hpp"
#include "base/runtime.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_auth/scope.hpp"
#include "test_support/tempdir.hpp"

namespace {

using kiv_auth::mavrin_id::MavrinIdToken;

struct Fixture {
  test_support::TempDir dir;
  std::filesystem::path db;
  std::optional<kiv_auth::SecretStore> store;
  Fixture() {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    store.emplace(base::block_on(kiv_auth::SecretStore::new_()).value());
    db = dir / "orvane-tavi" / "data.sqlite3";
    MavrinIdToken t;
    t.access_token = kiv_auth::Secret(std::string(900, 'a'));  // an access token's usual size
    t.expires_at = kiv_auth::OffsetDateTime::now_utc().plus_seconds(24 * 3600);
    t.refresh_token = kiv_auth::Secret(std::string(400, 'r'));
    t.region = "na-east-1";
    t.oauth_flow = kiv_auth::mavrin_id::OAuthFlow::DeviceCode;
    t.scopes = kiv_auth::scope::scopes();
    (void)base::block_on(t.save(*store));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Per-load times of all threads, reported by thread 0 at the end.
struct Samples {
  std::mutex mutex;
  std::vector<double> micros;
  int reported = 0;
};

void report(benchmark::State& state, Samples& samples, std::vector<double>& mine, std::uint64_t allocs_before) {
  {
    std::lock_guard lock(samples.mutex);
    samples.micros.insert(samples.micros.end(), mine.begin(), mine.end());
    ++samples.reported;
  }
  if (state.thread_index() != 0) return;
  bench::report_allocations(state, allocs_before);
}

void finish(benchmark::State& state, Samples& samples) {
  if (state.thread_index() != 0) return;
  for (;;) {  // every thread's samples are in
    std::lock_guard lock(samples.mutex);
    if (samples.reported == state.threads()) break;
  }
  std::lock_guard lock(samples.mutex);
  samples.reported = 0;
  auto& m = samples.micros;
  std::sort(m.begin(), m.end());
  auto pct = [&](double p) { return m.empty() ? 0.0 : m[std::min(m.size() - 1, std::size_t(p * double(m.size())))]; };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  m.clear();
}

Samples g_load_samples;
Samples g_bare_samples;

// One task per benchmark thread, loading in a loop on the runtime.
base::awaitable<void> load_loop(benchmark::State& state, const kiv_auth::SecretStore& store, std::vector<double>& mine) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto token = co_await MavrinIdToken::load(store);
    mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!token || !*token) state.SkipWithError("no token");
    benchmark::DoNotOptimize(token);
  }
}

void BM_LoadValidToken(benchmark::State& state) {
  auto& f = fixture();
  std::vector<double> mine;
  const auto before = bench::allocations();
  base::block_on(load_loop(state, *f.store, mine));
  report(state, g_load_samples, mine, before);
  finish(state, g_load_samples);
}
BENCHMARK(BM_LoadValidToken)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareSqliteAndJson(benchmark::State& state) {
  auto& f = fixture();
  sqlite3* conn = nullptr;
  sqlite3_open_v2(f.db.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::vector<double> mine;
  const auto before = bench::allocations();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn, "SELECT value FROM auth_kv WHERE key = ?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, "sayloom:odic:token", -1, SQLITE_STATIC);
    nlohmann::json doc;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      doc = nlohmann::json::parse(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0))));
    }
    sqlite3_finalize(stmt);
    mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (doc.is_null()) state.SkipWithError("no row");
    benchmark::DoNotOptimize(doc);
  }
  sqlite3_close(conn);
  report(state, g_bare_samples, mine, before);
  finish(state, g_bare_samples);
}
BENCHMARK(BM_BareSqliteAndJson)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
