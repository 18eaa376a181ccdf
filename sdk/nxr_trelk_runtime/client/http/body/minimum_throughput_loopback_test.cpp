// The download guard on a real connection: the pooled connector against a python3 server that
// trickles its body.

#include <gtest/gtest.h>

#include <thread>

#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_trelk_http_client/client.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "nxr_trelk_runtime/client/http/body/minimum_throughput.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_trelk_runtime::client::http::body::minimum_throughput {
namespace {

using namespace std::chrono_literals;
namespace sdk_http = nxr_trelk_runtime_api::http;

// The body of GET `url` read through the guard (1 B/s, 5 s grace, 1 s window), pausing
// `pause` before the first read: its text, or the chain of the error that ended it.
base::awaitable<std::string> guarded_get(const nxr_trelk_http_client::client::Connector& connector, std::string url,
                                         base::Duration pause) {
  sdk_http::Request r;
  (void)r.set_uri(url);
  auto calling = connector.call(std::move(r)).get();
  auto response = co_await std::move(calling);
  if (!response) co_return "connector error";
  MinimumThroughputBodyOptions options(Throughput::new_bytes_per_second(1), 5s, 1s);
  SdkBody body = SdkBody::from_body(std::make_unique<MinimumThroughputDownloadBody>(
      SharedTimeSource(), SharedAsyncSleep(nxr_trelk_async::rt::sleep::RuntimeSleep{}), response->take_body(), options));
  if (pause > base::Duration::zero()) {
    auto pausing = base::sleep(pause);
    co_await std::move(pausing);
  }
  std::string text;
  for (;;) {
    auto pulling = body.next();
    auto chunk = co_await std::move(pulling);
    if (!chunk) break;
    if (!*chunk) co_return base::error_chain(base::Error::from(chunk->error()));
    text += std::string((*chunk)->view());
  }
  co_return text;
}

TEST(MinimumThroughputOnLoopback, TrickleStallAndPause) {
  nxr_trelk_http_client::testdata::PyServer server;
  auto connector = nxr_trelk_http_client::client::ConnectorBuilder().build();
  std::string stalled, trickled, paused;
  // The three run side by side (about 7 s in all).
  std::thread a([&] { stalled = base::block_on(guarded_get(connector, server.url("/slow-body?ms=7000"), {})); });
  std::thread b([&] { trickled = base::block_on(guarded_get(connector, server.url("/slow-body?ms=500"), {})); });
  std::thread c([&] { paused = base::block_on(guarded_get(connector, server.url("/slow-body?ms=50"), 3s)); });
  a.join();
  b.join();
  c.join();
  EXPECT_NE(stalled.find("minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed"),
            std::string::npos)
      << stalled;
  EXPECT_EQ(trickled, "hello");
  EXPECT_EQ(paused, "hello");
}

// The upload record starts before the connection exists, but the check counts only the time in
// which the body could be sent: a TLS set-up slower than the window and the grace period
// (1 s + 5 s) fails no upload.
base::awaitable<std::string> upload_after_slow_accept(const nxr_trelk_http_client::client::Connector& connector,
                                                      std::string url) {
  sdk_http::Request r(SdkBody(std::string("payload")));
  (void)r.set_uri(url);
  r.set_method(*sdk_http::Method::from_text("POST"));
  SharedTimeSource time;
  UploadThroughput record(1s, time.now());  // as the interceptor makes it before transmitting
  MinimumThroughputBodyOptions options(Throughput::new_bytes_per_second(1), 5s, 1s);
  auto checked = MaybeUploadThroughputCheckFuture::create_inner(
      connector.call(std::move(r)), SharedAsyncSleep(nxr_trelk_async::rt::sleep::RuntimeSleep{}), time, record, options);
  auto waiting = std::move(checked).get();
  auto outcome = co_await std::move(waiting);
  if (outcome) co_return "status " + std::to_string(outcome->status().as_u16());
  co_return base::error_chain(base::Error::from(outcome.error()));
}

TEST(MinimumThroughputOnLoopback, ASlowTlsAcceptFailsNoUpload) {
  const auto& pki = test_support::pki();
  nxr_trelk_http_client::client::tls::TlsContext trust;
  trust.trust_store.native_roots_enabled = false;
  trust.trust_store.custom_certs.push_back({test_support::TempDir::read(pki.ca1)});
  auto connector = nxr_trelk_http_client::client::ConnectorBuilder().tls_provider(trust).build();
  nxr_trelk_http_client::testdata::PyServer three({"--cert", pki.cert1.string(), "--key", pki.key1.string(),
                                                   "--handshake-delay-ms", "3000"});
  nxr_trelk_http_client::testdata::PyServer eight({"--cert", pki.cert1.string(), "--key", pki.key1.string(),
                                                   "--handshake-delay-ms", "8000"});
  std::string fast, slow;
  std::thread a([&] { fast = base::block_on(upload_after_slow_accept(connector, three.url("/echo", "https"))); });
  std::thread b([&] { slow = base::block_on(upload_after_slow_accept(connector, eight.url("/echo", "https"))); });
  a.join();
  b.join();
  EXPECT_EQ(fast, "status 200");
  EXPECT_EQ(slow, "status 200");
}

}  // namespace
}  // namespace nxr_trelk_runtime::client::http::body::minimum_throughput
