// The SDK connector on loopback, each beside its anchor in the same run:
//   - full TLS 1.3 handshakes per second against `openssl s_server`, beside `openssl s_time -new`
//     on the same server (connections per real second, as the counter "s_time_per_s");
//   - sequential keep-alive GETs of 1 KiB and 1 MiB against nginx-light, beside a libcurl easy
//     handle reusing its connection on the same server.

#include <benchmark/benchmark.h>
#include <curl/curl.h>


#include <fstream>
#include <thread>
#include <regex>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "nxr_trelk_http_client/client.hpp"
#include "nxr_trelk_http_client/client/tls_connector.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace nxr_trelk_http_client::client;
namespace sdk_http = nxr_trelk_runtime_api::http;

// A child process stopped with the fixture.
struct Peer {
  std::optional<base::process::Child> child;
  explicit Peer(base::process::Command cmd) {
    cmd.set_stdin(base::process::Stdio::Null).set_stdout(base::process::Stdio::Null).set_stderr(base::process::Stdio::Null);
    auto c = cmd.spawn();
    if (c) child.emplace(std::move(*c));
  }
  ~Peer() {
    if (child) {
      (void)child->kill();
      (void)child->wait_blocking();
    }
  }
};

// ---- Handshakes ----------------------------------------------------------------------------

using nxr_trelk_http_client::testdata::free_port;
using nxr_trelk_http_client::testdata::wait_listening;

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
    base::process::Command cmd("/usr/bin/openssl");
    cmd.args({"s_time", "-connect", "127.0.0.1:" + std::to_string(server.port()), "-new", "-time", "3"});
    auto out = base::block_on(base::process::output(cmd));
    if (!out) {
      state.SkipWithError("s_time did not run");
      break;
    }
    std::string text(out->stdout_bytes.begin(), out->stdout_bytes.end());
    std::smatch m;
    // "1234 connections in 3 real seconds, ..." 
    if (std::regex_search(text, m, std::regex(R"((\d+) connections in (\d+) real seconds)"))) {
      rate = std::stod(m[1].str()) / std::stod(m[2].str());
    }
  }
  state.counters["s_time_per_s"] = rate;
}
BENCHMARK(BM_OpensslSTime)->Iterations(1)->UseRealTime();

// ---- Keep-alive GETs -----------------------------------------------------------------------

struct Nginx {
  test_support::TempDir dir;
  int port = free_port();
  std::optional<Peer> peer;
  Nginx() {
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
    peer.emplace(std::move(cmd));
    wait_listening(port);
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port) + std::string(path); }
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
  base::block_on(get_loop(state, connector, url, want));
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

}  // namespace

BENCHMARK_MAIN();
