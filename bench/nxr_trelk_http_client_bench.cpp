// The SDK connector on loopback, each beside its anchor in the same run:
//   - full TLS 1.3 handshakes per second against `openssl s_server`, beside `openssl s_time -new`
//     on the same server (connections per real second, as the counter "s_time_per_s");
//   - sequential keep-alive GETs of 1 KiB and 1 MiB against nginx-light, beside a libcurl easy
//     handle reusing its connection on the same server, and the 1 KiB GET of both in turn with
//     the ratio of their times (BM_ConnectorOverCurl);
//   - HTTP/2 GETs of 1 KiB with 1, 10 and 100 streams in flight on one connection against
//     nghttpd, beside h2load (-c 1 -m <streams>) on the same server: requests per second and the
//     p50 and p99 latencies and the processor time per request (of this whole process, of
//     h2load's), as counters, and both in turn with the ratios of their medians
//     (BM_H2ConnectorOverH2load). A latency of ours runs from the call to the whole response;
//     h2load's log starts its requests later, when their HEADERS go out (after the rest of the
//     read they were asked in has been handled), so its latencies are given on our span too:
//     from the end of the response that let the request go (h2load asks for the next one as
//     soon as a stream ends) to its own end. The p50 ratio compares those; h2load's own p50 is
//     "h2load_logged_p50_us".

#include <benchmark/benchmark.h>
#include <curl/curl.h>


#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "base/time.hpp"
#include "nxr_trelk_http_client/client.hpp"
#include "nxr_trelk_http_client/client/tls_connector.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/https_server.hpp"
#include "test_support/port_peer.hpp"
#include "test_support/tempdir.hpp"
#include "allocation_count.hpp"
#include "openssl_s_time.hpp"
#include "side_by_side.hpp"

namespace {

using namespace nxr_trelk_http_client::client;
namespace sdk_http = nxr_trelk_runtime_api::http;

// ---- Handshakes ----------------------------------------------------------------------------

nxr_trelk_http_client::testdata::SServer& handshake_server() {
  static nxr_trelk_http_client::testdata::SServer server(std::vector<std::string>{"-tls1_3", "-no_ticket"});
  return server;
}

void BM_TlsHandshake(benchmark::State& state) {
  auto& server = handshake_server();
  tls::TlsContext context;
  context.trust_store.native_roots_enabled = false;
  context.trust_store.custom_certs.push_back({test_support::TempDir::read(test_support::pki().ca1)});
  auto config = *tls::create_tls_client_config(context);
  tls::HttpsConnector https(tcp::TcpConnector(tcp::TcpSettings{}), config, {"http/1.1"});
  auto uri = *base::Url::parse("https://127.0.0.1:" + std::to_string(server.port()) + "/");
  for (auto _ : state) {
    auto conn = base::block_on(https.connect(uri));
    if (!conn) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  state.counters["handshakes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TlsHandshake)->UseRealTime()->MinTime(2.0);

// `openssl s_time -new` for three seconds on the same server: its connections per real second.
void BM_OpensslSTime(benchmark::State& state) {
  auto& server = handshake_server();
  double rate = 0;
  for (auto _ : state) {
    auto measured = kiv_bench::openssl_s_time_rate(server.port());
    if (!measured) {
      state.SkipWithError("s_time did not run");
      break;
    }
    rate = *measured;
  }
  state.counters["s_time_per_s"] = rate;
}
BENCHMARK(BM_OpensslSTime)->Iterations(1)->UseRealTime();

// ---- Keep-alive GETs -----------------------------------------------------------------------

struct Nginx {
  test_support::TempDir dir;
  test_support::PortPeer peer{[this](int port) { return command(port); }};

  base::process::Command command(int port) const {
    std::filesystem::create_directories(dir / "www");
    std::filesystem::create_directories(dir / "tmp");
    dir.write("www/1k", std::string(1024, 'a'));
    dir.write("www/1m", std::string(1024 * 1024, 'b'));
    std::string d = dir.path().string();
    auto conf = dir.write("nginx.conf", "daemon off; master_process off; worker_processes 1; pid " + d +
                                            "/nginx.pid; error_log " + d + "/error.log;\n"
                                            "events { worker_connections 64; }\n"
                                            "http { access_log off; keepalive_requests 10000000; keepalive_timeout 300s;"
                                            " client_body_temp_path " + d + "/tmp; proxy_temp_path " + d + "/tmp;"
                                            " fastcgi_temp_path " + d + "/tmp; uwsgi_temp_path " + d + "/tmp;"
                                            " scgi_temp_path " + d + "/tmp;\n"
                                            " server { listen 127.0.0.1:" + std::to_string(port) + "; root " + d +
                                            "/www; } }\n");
    base::process::Command cmd("/usr/sbin/nginx");
    cmd.args({"-c", conf.string(), "-p", d});
    cmd.set_stdin(base::process::Stdio::Null).set_stdout(base::process::Stdio::Null);
    return cmd;
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + std::string(path);
  }
};

Nginx& nginx() {
  static Nginx server;
  return server;
}

base::awaitable<std::size_t> get_once(const Connector& connector, const std::string& url) {
  sdk_http::Request r;
  (void)r.set_uri(url);
  auto calling = connector.call(std::move(r)).get();
  auto response = co_await std::move(calling);
  if (!response) co_return 0;
  auto body = response->take_body();
  std::size_t n = 0;
  for (;;) {
    auto pulling = body.next();
    auto chunk = co_await std::move(pulling);
    if (!chunk || !*chunk) break;
    n += (*chunk)->size();
  }
  co_return n;
}

// The loop runs inside one task of the runtime, as a service call's attempts do.
base::awaitable<void> get_loop(benchmark::State& state, const Connector& connector, std::string url, std::size_t want) {
  for (auto _ : state) {
    auto getting = get_once(connector, url);
    if (co_await std::move(getting) != want) {
      state.SkipWithError("short body");
      break;
    }
  }
}

void BM_ConnectorGet(benchmark::State& state) {
  auto& server = nginx();
  Connector connector = ConnectorBuilder().build();
  std::string url = server.url(state.range(0) == 1 ? "/1k" : "/1m");
  std::size_t want = state.range(0) == 1 ? 1024 : 1024 * 1024;
  const auto before = bench::allocations();
  base::block_on(get_loop(state, connector, url, want));
  bench::report_allocations(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * want));
}
BENCHMARK(BM_ConnectorGet)->Arg(1)->Arg(1024)->UseRealTime();

std::size_t count_bytes(char*, std::size_t size, std::size_t n, void* total) {
  *static_cast<std::size_t*>(total) += size * n;
  return size * n;
}

void BM_CurlGet(benchmark::State& state) {
  auto& server = nginx();
  CURL* curl = curl_easy_init();
  std::string url = server.url(state.range(0) == 1 ? "/1k" : "/1m");
  std::size_t want = state.range(0) == 1 ? 1024 : 1024 * 1024;
  std::size_t got = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, count_bytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  for (auto _ : state) {
    got = 0;
    if (curl_easy_perform(curl) != CURLE_OK || got != want) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * want));
}
BENCHMARK(BM_CurlGet)->Arg(1)->Arg(1024)->UseRealTime();

// The two side by side on the 1 KiB GET: rounds of `kGets` of ours, then as many of libcurl's,
// in turn, so that both see the same load; the median time per GET of each over the rounds and
// ours over libcurl's (the goal is at most 1.05).
void BM_ConnectorOverCurl(benchmark::State& state) {
  constexpr int kRounds = 9;
  constexpr int kGets = 2000;
  auto& server = nginx();
  Connector connector = ConnectorBuilder().build();
  const std::string url = server.url("/1k");
  CURL* curl = curl_easy_init();
  std::size_t got = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, count_bytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  std::vector<double> ours, peer;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = std::chrono::steady_clock::now();
      bool ok = base::block_on([&]() -> base::awaitable<bool> {
        for (int i = 0; i < kGets; ++i) {
          auto getting = get_once(connector, url);
          if (co_await std::move(getting) != 1024) co_return false;
        }
        co_return true;
      }());
      auto t1 = std::chrono::steady_clock::now();
      for (int i = 0; i < kGets && ok; ++i) {
        got = 0;
        ok = curl_easy_perform(curl) == CURLE_OK && got == 1024;
      }
      auto t2 = std::chrono::steady_clock::now();
      if (!ok) {
        state.SkipWithError("a GET failed");
        break;
      }
      ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / kGets);
      peer.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / kGets);
    }
  }
  curl_easy_cleanup(curl);
  const double a = kiv_bench::median(ours), b = kiv_bench::median(peer);
  state.counters["ours_us"] = a;
  state.counters["curl_us"] = b;
  state.counters["ratio"] = kiv_bench::ratio(a, b);
}
BENCHMARK(BM_ConnectorOverCurl)->Iterations(1)->UseRealTime();

// ---- HTTP/2 streams ------------------------------------------------------------------------

nxr_trelk_http_client::testdata::Nghttpd& nghttpd() {
  static nxr_trelk_http_client::testdata::Nghttpd server;
  return server;
}

constexpr const char* kH2Path = "/1k.bin";
constexpr std::size_t kH2Size = nxr_trelk_http_client::testdata::Nghttpd::kSmallSize;

// Requests per concurrency: enough for stable percentiles, few enough for a loaded machine.
std::size_t h2_requests(std::int64_t streams) { return streams == 1 ? 2000 : streams == 10 ? 5000 : 10000; }

// One run of requests: its rate and latencies.
struct H2Run {
  double req_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  double cpu_us = 0;  // processor time per request
  double logged_p50_us = 0;  // h2load's: from its log's own start of each request
};

H2Run h2_run(std::vector<double> micros, double seconds, double cpu_us) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  const double n = static_cast<double>(micros.size());
  return H2Run{seconds > 0 ? n / seconds : 0, at(0.50), at(0.99), n > 0 ? cpu_us / n : 0};
}

void run_counters(benchmark::State& state, const H2Run& r) {
  state.counters["req_per_s"] = r.req_per_s;
  state.counters["p50_us"] = r.p50_us;
  state.counters["p99_us"] = r.p99_us;
  state.counters["cpu_us"] = r.cpu_us;
  if (r.logged_p50_us > 0) state.counters["logged_p50_us"] = r.logged_p50_us;
}

// The connector for the server's private CA, its connection opened by one GET.
std::optional<Connector> h2_connector() {
  tls::TlsContext context;
  context.trust_store.native_roots_enabled = false;
  context.trust_store.custom_certs.push_back({test_support::TempDir::read(test_support::pki().ca1)});
  Connector connector = ConnectorBuilder().tls_provider(context).build();
  if (base::block_on(get_once(connector, nghttpd().url(kH2Path))) != kH2Size) return std::nullopt;
  return connector;
}

// `streams` workers share one connection, each sending its share of `total` requests in turn;
// nothing when a request failed.
std::optional<H2Run> h2_connector_run(const Connector& connector, std::size_t streams, std::size_t total) {
  const std::string url = nghttpd().url(kH2Path);
  const double cpu0 = kiv_bench::cpu_us(RUSAGE_SELF);
  auto started = std::chrono::steady_clock::now();
  auto results = base::block_on([&]() -> base::awaitable<std::vector<std::vector<double>>> {
    std::vector<base::JoinHandle<std::vector<double>>> workers;
    for (std::size_t w = 0; w < streams; ++w) {
      std::size_t share = total / streams;
      workers.push_back(base::spawn_joinable([](const Connector& c, std::string u, std::size_t n,
                                                std::size_t size) -> base::awaitable<std::vector<double>> {
        std::vector<double> own;
        own.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          auto t0 = std::chrono::steady_clock::now();
          auto getting = get_once(c, u);
          if (co_await std::move(getting) != size) co_return std::vector<double>{};
          own.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        co_return own;
      }(connector, url, share, kH2Size)));
    }
    std::vector<std::vector<double>> out;
    for (auto& w : workers) {
      auto joining = w.join();
      auto r = co_await std::move(joining);
      out.push_back(r ? std::move(*r) : std::vector<double>{});
    }
    co_return out;
  }());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double cpu = kiv_bench::cpu_us(RUSAGE_SELF) - cpu0;
  std::vector<double> micros;
  for (auto& r : results) micros.insert(micros.end(), r.begin(), r.end());
  if (micros.size() != (total / streams) * streams) return std::nullopt;
  return h2_run(std::move(micros), seconds, cpu);
}

// h2load's latencies from the request that asks: one log entry per request, each its start
// and its duration. The first `streams` requests are asked at the start of the run; each later
// one when a stream ends, so the k-th request sent after them was asked at the k-th end.
std::vector<double> asked_latencies(std::vector<std::pair<double, double>> starts_ends, std::size_t streams) {
  if (starts_ends.empty()) return {};
  std::sort(starts_ends.begin(), starts_ends.end());
  std::vector<double> ends;
  ends.reserve(starts_ends.size());
  for (const auto& [start, end] : starts_ends) ends.push_back(end);
  std::sort(ends.begin(), ends.end());
  const double first = starts_ends.front().first;
  std::vector<double> out;
  out.reserve(starts_ends.size());
  for (std::size_t j = 0; j < starts_ends.size(); ++j) {
    const double asked = j < streams ? first : std::min(ends[j - streams], starts_ends[j].first);
    out.push_back(starts_ends[j].second - asked);
  }
  return out;
}

// h2load with the same streams on one connection; its request log gives the latencies.
std::optional<H2Run> h2load_run(std::size_t streams, std::size_t total) {
  test_support::TempDir dir;
  auto log = dir / "requests.log";
  base::process::Command cmd("/usr/bin/h2load");
  cmd.args({"-n", std::to_string(total), "-c", "1", "-m", std::to_string(streams), "--log-file", log.string(),
            nghttpd().url(kH2Path)});
  const double cpu0 = kiv_bench::cpu_us(RUSAGE_CHILDREN);
  auto out = base::block_on(base::process::output(cmd));
  const double cpu = kiv_bench::cpu_us(RUSAGE_CHILDREN) - cpu0;
  if (!out || !out->status.success()) return std::nullopt;
  // "<start µs>\t<status>\t<duration µs>" per request.
  std::vector<double> micros;
  std::vector<std::pair<double, double>> starts_ends;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double start = 0, status = 0, duration = 0;
    if (fields >> start >> status >> duration && status == 200) {
      micros.push_back(duration);
      starts_ends.emplace_back(start, start + duration);
    }
  }
  std::string text(out->stdout_bytes.begin(), out->stdout_bytes.end());
  std::smatch m;
  double seconds = 0;
  if (std::regex_search(text, m, std::regex(R"(finished in ([0-9.]+)(ms|s))"))) {
    seconds = std::stod(m[1].str()) / (m[2].str() == "ms" ? 1000.0 : 1.0);
  }
  if (micros.size() < total) return std::nullopt;
  const double logged_p50 = h2_run(std::move(micros), seconds, cpu).p50_us;
  H2Run run = h2_run(asked_latencies(std::move(starts_ends), streams), seconds, cpu);
  run.logged_p50_us = logged_p50;
  return run;
}

void BM_H2Connector(benchmark::State& state) {
  auto connector = h2_connector();
  if (!connector) {
    state.SkipWithError("no HTTP/2 answer");
    return;
  }
  H2Run run;
  const auto before = bench::allocations();
  for (auto _ : state) {
    auto r = h2_connector_run(*connector, static_cast<std::size_t>(state.range(0)), h2_requests(state.range(0)));
    if (!r) {
      state.SkipWithError("a request failed");
      break;
    }
    run = *r;
  }
  run_counters(state, run);
  state.counters["allocs"] = static_cast<double>(bench::allocations() - before) / static_cast<double>(h2_requests(state.range(0)));
}
BENCHMARK(BM_H2Connector)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->UseRealTime();

void BM_H2load(benchmark::State& state) {
  H2Run run;
  for (auto _ : state) {
    auto r = h2load_run(static_cast<std::size_t>(state.range(0)), h2_requests(state.range(0)));
    if (!r) {
      state.SkipWithError("h2load requests failed");
      break;
    }
    run = *r;
  }
  run_counters(state, run);
}
BENCHMARK(BM_H2load)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->UseRealTime();

// The two side by side: three rounds of ours, then h2load, at the same streams; the medians of
// each and the ratios (the goals: req_per_s_ratio at least 1, p50_ratio at most 1).
void BM_H2ConnectorOverH2load(benchmark::State& state) {
  auto connector = h2_connector();
  if (!connector) {
    state.SkipWithError("no HTTP/2 answer");
    return;
  }
  const auto streams = static_cast<std::size_t>(state.range(0));
  const std::size_t total = h2_requests(state.range(0));
  std::vector<double> ours_rate, ours_p50, ours_cpu, peer_rate, peer_p50, peer_logged_p50, peer_cpu;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      auto ours = h2_connector_run(*connector, streams, total);
      auto peer = h2load_run(streams, total);
      if (!ours || !peer) {
        state.SkipWithError(!ours ? "a request failed" : "h2load requests failed");
        return;
      }
      ours_rate.push_back(ours->req_per_s);
      ours_p50.push_back(ours->p50_us);
      ours_cpu.push_back(ours->cpu_us);
      peer_rate.push_back(peer->req_per_s);
      peer_p50.push_back(peer->p50_us);
      peer_logged_p50.push_back(peer->logged_p50_us);
      peer_cpu.push_back(peer->cpu_us);
    }
  }
  const double a = kiv_bench::median(ours_rate), b = kiv_bench::median(peer_rate), c = kiv_bench::median(ours_p50), d = kiv_bench::median(peer_p50);
  state.counters["ours_req_per_s"] = a;
  state.counters["h2load_req_per_s"] = b;
  state.counters["req_per_s_ratio"] = kiv_bench::ratio(a, b);
  state.counters["ours_p50_us"] = c;
  state.counters["h2load_p50_us"] = d;
  state.counters["h2load_logged_p50_us"] = kiv_bench::median(peer_logged_p50);
  state.counters["p50_ratio"] = kiv_bench::ratio(c, d);
  state.counters["ours_cpu_us"] = kiv_bench::median(ours_cpu);
  state.counters["h2load_cpu_us"] = kiv_bench::median(peer_cpu);
}
BENCHMARK(BM_H2ConnectorOverH2load)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kiv_bench::main_with_peers(argc, argv,
                                    {{"/usr/bin/openssl", "openssl", "version"},
                                     {"/usr/sbin/nginx", "nginx-light", "-v"},
                                     {"/usr/sbin/nghttpd", "nghttp2-server", "--version"},
                                     {"/usr/bin/h2load", "nghttp2-client", "--version"}});
}
