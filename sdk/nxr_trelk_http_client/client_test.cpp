/*
 * Sends requests through the connectors to local servers and proxies and checks pooling, timeouts,
 * TLS, proxy choice, error kinds and HTTP/2 from the outside. get builds a request, exchange runs
 * it and reads the body to its end, and send blocks on that; the result is an Outcome. Whether two
 * requests shared a connection is told by the client's port, either echoed by the server or read
 * from a capture slot placed on the request. For HTTP/2, a scripted server also reports what it
 * saw. Error mapping, the proxy header, the connector cache and connection metadata are tested by
 * direct calls.
 */
#include "nxr_trelk_http_client/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/sync.hpp"
#include "base/task.hpp"
#include "base/time.hpp"
#include "nxr_trelk_async/future/timeout.hpp"
#include "nxr_trelk_http_client/legacy_client.hpp"
#include "nxr_trelk_runtime_api/client/connection.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"

namespace nxr_trelk_http_client::client {
namespace {

namespace sdk_http = nxr_trelk_runtime_api::http;
using nxr_trelk_runtime_api::client::connection::CaptureTrelkConnection;
using nxr_trelk_types::retry::ErrorKind;
using namespace std::chrono_literals;
using testdata::PyServer;

tls::TlsContext trusting_ca1() {
  tls::TlsContext c;
  // With the native roots off, the test CA is the only trust anchor, so results do not depend on
  // the certificates installed on the machine.
  c.trust_store.native_roots_enabled = false;
  c.trust_store.custom_certs.push_back({test_support::TempDir::read(test_support::pki().ca1)});
  return c;
}

// Either limit may be nullopt; the optional setters take it as it is, so one helper serves tests
// that set both limits, one or none.
HttpConnectorSettings timeouts(std::optional<std::chrono::nanoseconds> connect, std::optional<std::chrono::nanoseconds> read) {
  auto b = HttpConnectorSettings::builder();
  b.set_connect_timeout(connect);
  b.set_read_timeout(read);
  return std::move(b).build();
}

// The method and body can be replaced, so uploads use this helper too. set_uri accepts a bare path
// such as "/only/a/path"; it is the connector that refuses it later.
sdk_http::Request get(const std::string& url, std::string method = "GET", std::string body = "") {
  sdk_http::Request r(nxr_trelk_types::body::SdkBody(std::move(body)));
  EXPECT_TRUE(r.set_uri(url));
  r.set_method(*sdk_http::Method::from_text(method));
  return r;
}

// error is set when the call gave no response, and then status stays 0 and both texts stay empty.
// body_error is for a failure after the head: status and the part of the body already read are
// kept beside it.
struct Outcome {
  std::optional<ConnectorError> error;
  int status = 0;
  std::string body;
  std::string body_error;
};

// The connector is held by reference across suspensions, so it must outlive the coroutine; the
// request is taken by value and lives in the coroutine's frame.
base::awaitable<Outcome> exchange(const HttpConnector& connector, sdk_http::Request request) {
  Outcome out;
  auto calling = connector.call(std::move(request)).get();
  auto r = co_await std::move(calling);
  if (!r) {
    out.error.emplace(std::move(r).error());
    co_return out;
  }
  out.status = r->status().as_u16();
  auto body = r->take_body();
  for (;;) {
    auto pulling = body.next();
    auto chunk = co_await std::move(pulling);
    if (!chunk) break;
    // A chunk has two layers: an empty optional is the normal end of the body, while a present
    // chunk without a value is a failure. Both end the loop, but only the second fills body_error.
    if (!*chunk) {
      out.body_error = base::error_chain(base::Error::from(chunk->error()));
      break;
    }
    out.body += std::string((*chunk)->view());
  }
  co_return out;
}

Outcome send(const HttpConnector& connector, sdk_http::Request request) {
  return base::block_on(exchange(connector, std::move(request)));
}

int peer_port(const Outcome& o) {
  auto at = o.body.find("\"peer_port\": ");
  // 13 is the length of the searched text, from its opening quote to the space after the colon.
  // stoi stops at the first character that is not a digit, so the rest of the JSON does no harm. A
  // body without the field gives -1.
  return at == std::string::npos ? -1 : std::stoi(o.body.substr(at + 13));
}

std::size_t count(const base::log::ScopedCapture& logs, std::string_view message) {
  std::size_t n = 0;
  // The comparison adds 0 or 1. The whole message must match; fields of the record are not looked
  // at.
  for (const auto& r : logs.records()) n += r.message == message;
  return n;
}

std::string chain_of(const ConnectorError& e) { return base::error_chain(base::Error::from(e)); }

TEST(PooledConnector, KeepsOneConnectionAliveAndClosesPoisonedOnes) {
  PyServer server;
  Connector connector = ConnectorBuilder().build();
  std::set<int> ports;
  for (int i = 0; i < 10; ++i) {
    // send returns only after the body has been read to its end, so the connection is idle again
    // before the next request asks for one.
    Outcome o = send(connector, get(server.url("/echo")));
    ASSERT_FALSE(o.error) << chain_of(*o.error);
    EXPECT_EQ(o.status, 200);
    ports.insert(peer_port(o));
  }
  // Ten requests leave one distinct client port, which means that one connection carried them all.
  EXPECT_EQ(ports.size(), 1u);
  EXPECT_EQ(send(connector, get(server.url("/connections"))).body, "1");

  // The capture slot of a request gives its connection; poisoning it retires the connection.
  CaptureTrelkConnection capture;
  auto request = get(server.url("/echo"));
  // The request is moved away with the extension, while this capture stays here to be read; the
  // two must therefore refer to one shared slot.
  request.add_extension(capture);
  Outcome before = send(connector, std::move(request));
  auto metadata = capture.get();
  ASSERT_TRUE(metadata);
  EXPECT_FALSE(metadata->is_proxied());
  ASSERT_TRUE(metadata->remote_addr());
  EXPECT_EQ(metadata->remote_addr()->to_string(), "127.0.0.1:" + std::to_string(server.port()));
  // The server's peer port is the client's local port, so both sides must name the same number.
  EXPECT_EQ(metadata->local_addr()->port, peer_port(before));
  // The response has been read by now, so the connection is idle and would otherwise be picked for
  // the next request.
  metadata->poison();
  Outcome after = send(connector, get(server.url("/echo")));
  EXPECT_NE(peer_port(after), peer_port(before));
  // The count covers the retired connection and its replacement; this request itself travels on
  // the replacement.
  EXPECT_EQ(send(connector, get(server.url("/connections"))).body, "2");
}

TEST(PooledConnector, IdleConnectionsEndWithTheOverrideOrTheServer) {
  PyServer server;
  Connector connector = ConnectorBuilder().pool_idle_timeout(PoolIdleTimeout{200ms}).build();
  int first = peer_port(send(connector, get(server.url("/echo"))));
  // 500ms is well past the 200ms idle limit, so the pooled connection must not be handed out
  // again.
  std::this_thread::sleep_for(500ms);
  int second = peer_port(send(connector, get(server.url("/echo"))));
  EXPECT_NE(first, second);

  // The server closes a connection after answering: the next request opens another one.
  Connector keep = ConnectorBuilder().build();
  Outcome closing = send(keep, get(server.url("/close-after")));
  EXPECT_EQ(closing.body, "ok");
  // The pause lets the server's close reach the client before the next request, which should then
  // find no usable connection.
  std::this_thread::sleep_for(400ms);
  // The request has a body, so the check below also shows that the payload arrives on the new
  // connection.
  Outcome next = send(keep, get(server.url("/echo"), "POST", "payload"));
  ASSERT_FALSE(next.error) << chain_of(*next.error);
  EXPECT_NE(next.body.find("\"body\": \"payload\""), std::string::npos) << next.body;
}

TEST(PooledConnector, TimeoutsAndFailuresBecomeConnectorErrorsOfTheirKind) {
  PyServer server;
  PyServer no_tls({"--no-tls-accept"});
  // The two connectors have opposite limits: 100ms to connect and 2s to read here, the reverse in
  // the next one. Only the limit under test is short, so the error text shows which timeout fired.
  Connector connect_limited = ConnectorBuilder().connector_settings(timeouts(100ms, 2s)).build();
  Connector limited = ConnectorBuilder().connector_settings(timeouts(2s, 100ms)).build();

  // Setting up an https connection falls under the connect limit, so a server that does not
  // complete it must not be charged to the read timeout.
  Outcome connect = send(connect_limited, get(no_tls.url("/", "https")));
  ASSERT_TRUE(connect.error);
  EXPECT_TRUE(connect.error->is_timeout());
  EXPECT_NE(chain_of(*connect.error).find("HTTP connect timeout occurred after 100ms"), std::string::npos)
      << chain_of(*connect.error);

  Outcome read = send(limited, get(server.url("/silent")));
  ASSERT_TRUE(read.error);
  EXPECT_TRUE(read.error->is_timeout());
  EXPECT_NE(chain_of(*read.error).find("HTTP read timeout occurred after 100ms"), std::string::npos);

  // The read timeout ends with the response head.
  Outcome slow = send(limited, get(server.url("/slow-body?ms=60")));
  ASSERT_FALSE(slow.error) << chain_of(*slow.error);
  EXPECT_EQ(slow.body, "hello");

  Outcome refused = send(limited, get("http://127.0.0.1:" + std::to_string(testdata::free_port()) + "/"));
  ASSERT_TRUE(refused.error);
  // A failed connection attempt is io, unlike the timeouts above, although both happen before any
  // response.
  EXPECT_TRUE(refused.error->is_io()) << chain_of(*refused.error);

  // A body cut short: the body fails, and that failure is an incomplete message.
  Outcome shorter = send(limited, get(server.url("/short")));
  // The head arrived, so the call itself succeeds; the failure is found in body_error only.
  ASSERT_FALSE(shorter.error);
  EXPECT_NE(shorter.body_error.find("connection closed before message completed"), std::string::npos);

  // A request that cannot be converted is the caller's fault; nothing is sent.
  Outcome relative = send(limited, get("/only/a/path"));
  ASSERT_TRUE(relative.error);
  EXPECT_TRUE(relative.error->is_user());
}

TEST(PooledConnector, SpeaksTlsWithTheTrustStoreAndReusesTheConnection) {
  test_support::TlsServer server;
  Connector connector = ConnectorBuilder().tls_provider(trusting_ca1()).build();
  std::set<int> ports;
  for (int i = 0; i < 3; ++i) {
    // The host name is passed here so that the URL says localhost, while the /big request further
    // down uses the server's default host. Both have to pass certificate checking.
    Outcome o = send(connector, get(server.url("/echo", "localhost")));
    ASSERT_FALSE(o.error) << chain_of(*o.error);
    EXPECT_EQ(o.status, 200);
    ports.insert(peer_port(o));
  }
  EXPECT_EQ(ports.size(), 1u);
  // A TLS record holds at most 16384 bytes of data, so this 1 MiB body needs at least 64 records
  // and tests reassembly across them.
  Outcome big = send(connector, get(server.url("/big?n=1048576")));
  EXPECT_EQ(big.body.size(), 1048576u);

  // Native roots are off and the list of custom certificates is empty, so this context trusts
  // nothing and the handshake has to fail.
  Connector untrusting = ConnectorBuilder().tls_provider(tls::TlsContext{{false, {}}}).build();
  Outcome refused = send(untrusting, get(server.url("/echo")));
  ASSERT_TRUE(refused.error);
  // A certificate failure happens while connecting and is reported as io; the exact cause is found
  // only in the chain.
  EXPECT_TRUE(refused.error->is_io());
  EXPECT_NE(chain_of(*refused.error).find("invalid peer certificate: unable to get local issuer certificate"),
            std::string::npos)
      << chain_of(*refused.error);
}

// The proxied flag of the connection a request used.
std::optional<bool> proxied_flag(const HttpConnector& connector, sdk_http::Request request, Outcome* out = nullptr) {
  CaptureTrelkConnection capture;
  request.add_extension(capture);
  Outcome o = send(connector, std::move(request));
  // The outcome is handed over before the capture is examined, so the caller can see the error
  // even when no connection was recorded.
  if (out != nullptr) *out = std::move(o);
  auto m = capture.get();
  // No recorded connection gives nullopt, which equals neither true nor false in the expectations,
  // so a request that never connected cannot pass as a direct one.
  if (!m) return std::nullopt;
  return m->is_proxied();
}

TEST(ProxyPaths, TunnelsAndForwardsThroughTinyproxy) {
  test_support::TlsServer tls_server;
  PyServer http_server;
  testdata::Tinyproxy proxy(std::pair<std::string, std::string>{"kiv", "secret"});
  Connector with_auth = ConnectorBuilder()
                            .tls_provider(trusting_ca1())
                            .proxy_config(std::move(*proxy::ProxyConfig::all(proxy.url())).with_basic_auth("kiv", "secret"))
                            .build();
  Outcome tunnelled;
  EXPECT_EQ(proxied_flag(with_auth, get(tls_server.url("/echo", "localhost")), &tunnelled), true);
  ASSERT_FALSE(tunnelled.error) << chain_of(*tunnelled.error);
  EXPECT_EQ(tunnelled.status, 200);
  // The credentials went on the CONNECT request, not on the request inside the tunnel.
  EXPECT_EQ(tunnelled.body.find("proxy-authorization"), std::string::npos);

  Outcome forwarded;
  // A plain http request goes to the proxy without a tunnel, yet its connection still counts as
  // proxied.
  EXPECT_EQ(proxied_flag(with_auth, get(http_server.url("/echo")), &forwarded), true);
  ASSERT_FALSE(forwarded.error) << chain_of(*forwarded.error);
  EXPECT_EQ(forwarded.status, 200);

  // The proxy still demands credentials, but this configuration has none.
  Connector without = ConnectorBuilder().tls_provider(trusting_ca1()).proxy_config(*proxy::ProxyConfig::all(proxy.url())).build();
  Outcome refused = send(without, get(tls_server.url("/echo", "localhost")));
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->is_io());
  // tinyproxy refuses with "HTTP/1.0 407", which the tunnel rules read as unsuccessful; only an
  // HTTP/1.1 407 is "proxy authorization required" (the scripted replies of tunnel_test).
  EXPECT_NE(chain_of(*refused.error).find("CONNECT tunnel failed: tunnel error: unsuccessful"), std::string::npos)
      << chain_of(*refused.error);
  // Without a tunnel, the proxy's 407 is an ordinary response and reaches the caller as a status.
  // For https above, the same refusal prevents the connection and becomes an error.
  EXPECT_EQ(send(without, get(http_server.url("/echo"))).status, 407);
}

TEST(ProxyPaths, CredentialsWithReservedCharactersReachTheProxyIntact) {
  test_support::TlsServer tls_server;
  // The proxy gets the expected user and password as arguments, in the same raw form as the client
  // configuration below, so any escaping on the way would make them differ.
  PyServer proxy({"kiv", "p@ss:w/rd%"}, "connect_proxy.py");
  auto config = std::move(*proxy::ProxyConfig::https("http://127.0.0.1:" + std::to_string(proxy.port())))
                    .with_basic_auth("kiv", "p@ss:w/rd%");
  Connector connector = ConnectorBuilder().tls_provider(trusting_ca1()).proxy_config(std::move(config)).build();
  Outcome o = send(connector, get(tls_server.url("/echo", "localhost")));
  ASSERT_FALSE(o.error) << chain_of(*o.error);
  EXPECT_EQ(o.status, 200);
}

TEST(ProxyPaths, TheEnvironmentChoosesThePathPerScheme) {
  test_support::TlsServer tls_server;
  PyServer http_server;
  testdata::Tinyproxy proxy;
  auto env_of = [](std::map<std::string, std::string> vars) {
    // The lookup keeps its own copy of the map, since it is called after env_of has returned. The
    // variables of the test process are neither read nor changed by it.
    return proxy::EnvLookup([vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional(it->second);
    });
  };
  auto build = [&](proxy::ProxyConfig config, std::map<std::string, std::string> vars) {
    return ConnectorBuilder().tls_provider(trusting_ca1()).proxy_config(std::move(config)).proxy_env(env_of(vars)).build();
  };
  // Only the https variable is set, so the http request must go direct; the false below means
  // connected without a proxy, not failed.
  Connector only_https = build(proxy::ProxyConfig::from_env(), {{"https_proxy", proxy.url()}});
  EXPECT_EQ(proxied_flag(only_https, get(tls_server.url("/echo", "localhost"))), true);
  EXPECT_EQ(proxied_flag(only_https, get(http_server.url("/echo"))), false);
  // REQUEST_METHOD is what a CGI process has in its environment. With it set, the upper-case
  // variable must not lead the request to a proxy.
  Connector cgi = build(proxy::ProxyConfig::from_env(), {{"HTTPS_PROXY", proxy.url()}, {"REQUEST_METHOD", "GET"}});
  EXPECT_EQ(proxied_flag(cgi, get(tls_server.url("/echo", "localhost"))), false);
  // A disabled configuration does not consult the environment, even though ALL_PROXY would cover
  // both schemes.
  Connector disabled = build(proxy::ProxyConfig::disabled(), {{"ALL_PROXY", proxy.url()}});
  EXPECT_EQ(proxied_flag(disabled, get(tls_server.url("/echo", "localhost"))), false);
  EXPECT_EQ(proxied_flag(disabled, get(http_server.url("/echo"))), false);
}

TEST(DowncastError, WalksTheErrorChain) {
  using pool::PoolError;
  using pool::ProtocolError;
  auto io = [] { return base::BoxError(base::IoError::from_kind(base::IoErrorKind::ConnectionReset)); };
  struct Case {
    std::string what;
    // A factory rather than a stored error: downcast_error takes the error over, and the case list
    // is const, so nothing could be moved out of it.
    std::function<base::BoxError()> make;
    ConnectorError::Kind kind;
    // Empty unless a case sets it. Only the incomplete message is expected to carry an error kind,
    // and the other rows check that none is attached.
    std::optional<ErrorKind> other = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"timeout with an I/O error below",
       [&] {
         // The outer PoolError alone would mean io, as the "pool connect" row shows; the timeout
         // found below it in the chain must win.
         return base::BoxError(PoolError(PoolError::Kind::Connect, base::BoxError(HttpTimeoutError(kConnectTimeoutKind, 3100ms))));
       },
       ConnectorError::Kind::Timeout},
      {"user", [] { return base::BoxError(PoolError(PoolError::Kind::SendRequest, base::BoxError(ProtocolError(ProtocolError::Kind::User, "body")))); },
       ConnectorError::Kind::User},
      {"closed", [] { return base::BoxError(ProtocolError(ProtocolError::Kind::ChannelClosed, "closed")); },
       ConnectorError::Kind::Io},
      {"canceled", [] { return base::BoxError(ProtocolError(ProtocolError::Kind::Canceled, "canceled")); },
       ConnectorError::Kind::Io},
      {"protocol error over I/O", [&] { return base::BoxError(ProtocolError(ProtocolError::Kind::Io, "write", io())); },
       ConnectorError::Kind::Io},
      {"incomplete", [] { return base::BoxError(ProtocolError(ProtocolError::Kind::IncompleteMessage, "cut")); },
       ConnectorError::Kind::Other, ErrorKind::TransientError},
      {"pool connect", [&] { return base::BoxError(PoolError(PoolError::Kind::Connect, base::BoxError::msg("no"))); },
       ConnectorError::Kind::Io},
      {"something else", [] { return base::BoxError::msg("odd"); }, ConnectorError::Kind::Other},
  };
  for (const Case& c : cases) {
    ConnectorError e = downcast_error(c.make());
    EXPECT_EQ(e.kind(), c.kind) << c.what;
    EXPECT_EQ(e.as_other(), c.other) << c.what;
  }
  // The unit follows the size of the value: 3100ms is printed as 3.1s, while 100ms stays in
  // milliseconds.
  EXPECT_EQ(HttpTimeoutError(kConnectTimeoutKind, 3100ms).message(), "HTTP connect timeout occurred after 3.1s");
  EXPECT_EQ(HttpTimeoutError(kReadTimeoutKind, 100ms).message(), "HTTP read timeout occurred after 100ms");

  // An inner ConnectorError passes unchanged.
  ConnectorError inner = ConnectorError::user(base::BoxError::msg("inner"));
  ConnectorError passed = downcast_error(base::BoxError(std::move(inner)));
  // The kind stays user. If the error were classified again by its text alone, it would come out
  // as other, like the "odd" row.
  EXPECT_TRUE(passed.is_user());
  EXPECT_EQ(passed.connection().kind(), nxr_trelk_runtime_api::client::result::ConnectionStatus::Kind::Unknown);

  // An unrecognised protocol error: other, after one WARN.
  base::log::ScopedCapture logs(base::log::Level::Warn);
  ConnectorError parse = downcast_error(base::BoxError(ProtocolError(ProtocolError::Kind::Parse, "garbage")));
  EXPECT_TRUE(parse.is_other());
  // Other without an error kind, unlike the incomplete message, which is marked as transient.
  EXPECT_FALSE(parse.as_other());
  EXPECT_EQ(count(logs, "unrecognized error from the HTTP client"), 1u);

  // The older client: only its own error at the top is classified as a protocol error.
  ConnectorError nested = downcast_error(
      base::BoxError(PoolError(PoolError::Kind::SendRequest, base::BoxError(ProtocolError(ProtocolError::Kind::User, "x")))),
      Generation::Legacy);
  // The "user" row has the same nesting and gives user for the default generation. The legacy one
  // does not look below the PoolError for a protocol error.
  EXPECT_TRUE(nested.is_other());
}

TEST(ProxyAuthHeader, OnlyPlainHttpThroughAnAuthenticatedProxy) {
  auto with_auth = std::move(*proxy::ProxyConfig::all("http://proxy.test:3128")).with_basic_auth("u", "p").into_proxy_matcher();
  auto without = proxy::ProxyConfig::all("http://proxy.test:3128")->into_proxy_matcher();
  auto request = [](std::string url, std::optional<std::string> own = std::nullopt) {
    pool::Request r;
    r.uri = *base::Url::parse(url);
    // With own set, the request already has a proxy-authorization header before the function under
    // test sees it.
    if (own) r.headers.emplace_back("proxy-authorization", *own);
    return r;
  };
  auto header = [](const pool::Request& r) -> std::optional<std::string> {
    // Returns the first match only, so a duplicate header would go unnoticed here; the size check
    // on r3 covers that.
    for (const auto& [n, v] : r.headers)
      if (n == "proxy-authorization") return v;
    return std::nullopt;
  };
  auto r1 = request("http://example.com/");
  add_proxy_auth_header(r1, with_auth);
  // "dTpw" is the base64 form of "u:p".
  EXPECT_EQ(header(r1), "Basic dTpw");
  auto r2 = request("https://example.com/");
  add_proxy_auth_header(r2, with_auth);
  // For https, the credentials belong on the CONNECT request; a header set here would travel
  // through the tunnel to the destination.
  EXPECT_EQ(header(r2), std::nullopt);
  auto r3 = request("http://example.com/", "Basic mine");
  add_proxy_auth_header(r3, with_auth);
  // One header in total: the caller's value is neither replaced nor joined by a second one.
  EXPECT_EQ(r3.headers.size(), 1u);
  EXPECT_EQ(header(r3), "Basic mine");
  auto r4 = request("http://example.com/");
  add_proxy_auth_header(r4, without);
  EXPECT_EQ(header(r4), std::nullopt);
  auto r5 = request("http://example.com/");
  add_proxy_auth_header(r5, std::nullopt);
  EXPECT_EQ(header(r5), std::nullopt);
}

TEST(PooledHttpClient, OneConnectorPerTimeoutPair) {
  std::atomic<int> built{0};
  auto client = Builder().build_with_connector_fn([&](std::optional<HttpConnectorSettings>, const RuntimeComponents*) {
    ++built;
    // The delay keeps the first build running while the other threads ask for the same timeout
    // pair, so a cache that built outside its lock would be likely to build more than once.
    std::this_thread::sleep_for(20ms);
    return ConnectorBuilder().build();
  });
  auto components = nxr_trelk_runtime_api::testdata::complete("test").build();
  ASSERT_TRUE(components);
  auto bag = nxr_trelk_types::config_bag::ConfigBag::base();
  ASSERT_TRUE(client.validate_base_client_config(
      nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder("test"), bag));
  // Validation builds a connector to prove that it can be built, but the cache is still empty
  // afterwards.
  EXPECT_EQ(built.load(), 1);
  // The cast is unchecked; it relies on build_with_connector_fn having made a PooledHttpClient.
  auto& pooled = static_cast<const PooledHttpClient&>(client.inner());
  EXPECT_EQ(pooled.cached_connectors(), 0u);

  std::vector<std::thread> threads;
  std::vector<const HttpConnector*> seen(4);
  for (int i = 0; i < 4; ++i) {
    // Each thread writes only its own element of seen, and the vector is read after the joins, so
    // it needs no lock.
    threads.emplace_back([&, i] { seen[i] = &client.http_connector(timeouts(1s, 2s), *components).inner(); });
  }
  for (auto& t : threads) t.join();
  // One build came from validation and one from the four threads together, which all asked for the
  // pair 1s and 2s.
  EXPECT_EQ(built.load(), 2);
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_NE(&client.http_connector(timeouts(1s, 3s), *components).inner(), seen[0]);
  // The first connector keeps its address after a second pair has been added: references handed
  // out earlier must survive growth of the cache.
  EXPECT_EQ(&client.http_connector(timeouts(1s, 2s), *components).inner(), seen[0]);
  // The pairs (1s, 2s) and (1s, 3s) have one entry each; the repeated lookup added nothing.
  EXPECT_EQ(pooled.cached_connectors(), 2u);
  EXPECT_EQ(client.connector_metadata()->version(), "1.x");
}

TEST(ConnectionMetadata, BeforeAssignmentAndAfterTheConnectionIsGone) {
  auto slot = std::make_shared<pool::CaptureSlot>();
  // Nothing has been put into the slot, so there is no metadata at all. This differs from the last
  // step, where a connection was set and then went away.
  EXPECT_FALSE(extract_trelk_connection(slot));
  {
    // The state lives only inside this block. The check after it depends on neither the slot nor
    // the metadata keeping the connection alive.
    auto state = std::make_shared<pool::ConnState>(conn::Connected{true, conn::SocketAddr{"127.0.0.1", 1}, std::nullopt, false});
    slot->set(state);
    auto m = extract_trelk_connection(slot);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->is_proxied());
    // Poisoning through the metadata must reach the shared state, not a copy of it.
    m->poison();
    EXPECT_TRUE(state->is_poisoned());
  }
  base::log::ScopedCapture logs(base::log::Level::Trace);
  // Metadata can still be extracted once the connection is gone, and poisoning it then does no
  // more than log.
  extract_trelk_connection(slot)->poison();
  EXPECT_TRUE(logs.contains("no connection existed to poison"));
}

TEST(LegacyClient, SameStackOlderConfiguration) {
  using namespace legacy_client;
  auto a = default_client();
  auto b = default_client();
  EXPECT_EQ(a.connector_metadata()->version(), "0.x");
  // Both calls give the same pointer, so the default stack is shared, whereas the two clients
  // below still have connectors of their own.
  EXPECT_EQ(default_connector::https().get(), default_connector::https().get());
  auto components = nxr_trelk_runtime_api::testdata::complete("test").build();
  auto connector_a = a.http_connector(timeouts(std::nullopt, std::nullopt), *components);
  auto connector_b = b.http_connector(timeouts(std::nullopt, std::nullopt), *components);
  EXPECT_NE(&connector_a.inner(), &connector_b.inner());

  Outcome relative = send(connector_a.inner(), get("/only/a/path"));
  ASSERT_TRUE(relative.error);
  // The pooled connector reports the same bare path as a user error; here it is other, without an
  // error kind.
  EXPECT_TRUE(relative.error->is_other());
  EXPECT_FALSE(relative.error->as_other());

  PyServer server;
  Outcome o = send(connector_a.inner(), get(server.url("/echo")));
  ASSERT_FALSE(o.error) << chain_of(*o.error);
  EXPECT_EQ(o.body.find("proxy-authorization"), std::string::npos);
}

// ---- HTTP/2 -------------------------------------------------------------------------------

Connector h2_connector(std::optional<HttpConnectorSettings> settings = std::nullopt,
                       std::optional<nxr_trelk_async::rt::sleep::SharedAsyncSleep> sleep = std::nullopt) {
  // Nothing here asks for HTTP/2. The TLS setup is that of the earlier tests, so the protocol is
  // left to be settled with the server.
  ConnectorBuilder b = ConnectorBuilder().tls_provider(trusting_ca1());
  b.set_connector_settings(std::move(settings));
  b.set_sleep_impl(std::move(sleep));
  return b.build();
}

// Sleeps that end only when the test says so: each permit added ends the one waiting longest.
class SleepUntilReleased final : public nxr_trelk_async::rt::sleep::AsyncSleep {
 public:
  explicit SleepUntilReleased(std::shared_ptr<base::Semaphore> release) : release_(std::move(release)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("SleepUntilReleased"); }
  // The duration is ignored. The coroutine gets its own share of the semaphore, so a running sleep
  // does not depend on this object staying alive.
  nxr_trelk_async::rt::sleep::Sleep sleep(std::chrono::nanoseconds) const override {
    return nxr_trelk_async::rt::sleep::Sleep(wait(release_));
  }

 private:
  static base::awaitable<void> wait(std::shared_ptr<base::Semaphore> release) {
    auto acquiring = release->acquire();
    auto permit = co_await std::move(acquiring);
    permit.forget();  // spent: it ends this sleep only
  }
  std::shared_ptr<base::Semaphore> release_;
};

struct Captured {
  Outcome outcome;
  // Stays -1 when no connection was recorded or its local address is unknown.
  int local_port = -1;
};

// A request that records the connection it went on (its local port).
base::awaitable<Captured> exchange_captured(const HttpConnector& connector, sdk_http::Request request) {
  CaptureTrelkConnection capture;
  request.add_extension(capture);
  Captured c;
  auto exchanging = exchange(connector, std::move(request));
  c.outcome = co_await std::move(exchanging);
  // Read after the exchange, when the connection has been chosen and the body consumed; a failed
  // request may still have a port.
  if (auto m = capture.get(); m && m->local_addr()) c.local_port = m->local_addr()->port;
  co_return c;
}

// `n` requests at once; their outcomes in order.
std::vector<Captured> concurrently(const HttpConnector& connector, std::size_t n,
                                   const std::function<sdk_http::Request(std::size_t)>& make) {
  // The lambda is a coroutine, so its captures live in the closure object and not in the frame.
  // That temporary lasts until block_on returns, which keeps the references valid for all the
  // tasks.
  return base::block_on([&]() -> base::awaitable<std::vector<Captured>> {
    std::vector<base::JoinHandle<Captured>> tasks;
    // All tasks are spawned before the first join, so the requests overlap. Joining in the same
    // order keeps result i with request i.
    for (std::size_t i = 0; i < n; ++i) tasks.push_back(base::spawn_joinable(exchange_captured(connector, make(i))));
    std::vector<Captured> out;
    for (auto& t : tasks) {
      auto joining = t.join();
      auto r = co_await std::move(joining);
      // A task that could not be joined gives an empty Captured, which has no error but status 0
      // and an empty body, so callers must check more than the error.
      out.push_back(r ? std::move(*r) : Captured{});
    }
    co_return out;
  }());
}

Captured exchange_on_one(const HttpConnector& connector, sdk_http::Request request) {
  return base::block_on(exchange_captured(connector, std::move(request)));
}

// A request body that gives `chunks` chunks of 16 KiB, counting the pulls.
class CountingBody final : public nxr_trelk_types::body::HttpBody {
 public:
  // With `fail_at`, the pull after that many chunks fails.
  CountingBody(std::size_t chunks, std::shared_ptr<std::atomic<std::size_t>> pulls,
               std::optional<std::size_t> fail_at = std::nullopt)
      : left_(chunks), total_(chunks), pulls_(std::move(pulls)), fail_at_(fail_at) {}
  base::awaitable<std::optional<std::expected<nxr_trelk_types::body::Frame, base::BoxError>>> next_frame() override {
    // total_ - left_ is the number of chunks already given. With fail_at 3, three pulls succeed
    // and the fourth fails, and the failing pull is not counted.
    if (fail_at_ && total_ - left_ == *fail_at_) {
      co_return std::expected<nxr_trelk_types::body::Frame, base::BoxError>(
          std::unexpect, base::BoxError::msg("the disk went away"));
    }
    if (left_ == 0) co_return std::nullopt;
    --left_;
    // Counted only when a chunk is handed out, so the pull that finds the end does not add to the
    // number.
    pulls_->fetch_add(1);
    co_return nxr_trelk_types::body::Frame(base::Bytes(std::string(16 * 1024, 'u')));
  }
  bool is_end_stream() const override { return left_ == 0; }
  nxr_trelk_types::body::SizeHint size_hint() const override {
    // The exact size of what is left: 64 chunks start at 1048576 bytes, and each pull takes off
    // 16384. A body set to fail still announces the full size.
    return nxr_trelk_types::body::SizeHint::exact(left_ * 16 * 1024);
  }
  std::size_t total() const { return total_; }

 private:
  std::size_t left_;
  std::size_t total_;
  // Shared with the test, which reads it while the request is running and after the body itself is
  // gone.
  std::shared_ptr<std::atomic<std::size_t>> pulls_;
  std::optional<std::size_t> fail_at_;
};

// The body is made on demand instead of being held in memory. The request takes it over, so the
// caller watches progress through its own share of pulls.
sdk_http::Request streaming_post(const std::string& url, std::size_t chunks,
                                 std::shared_ptr<std::atomic<std::size_t>> pulls,
                                 std::optional<std::size_t> fail_at = std::nullopt) {
  sdk_http::Request r(
      nxr_trelk_types::body::SdkBody::from_body(std::make_unique<CountingBody>(chunks, std::move(pulls), fail_at)));
  EXPECT_TRUE(r.set_uri(url));
  r.set_method(*sdk_http::Method::from_text("POST"));
  return r;
}

TEST(Http2, ManyConcurrentRequestsShareOneConnectionAndLargeBodiesTravelBothWays) {
  testdata::Nghttpd server;
  Connector connector = h2_connector();
  auto results = concurrently(connector, 50, [&](std::size_t) { return get(server.url("/hello.txt")); });
  std::set<int> ports;
  for (const auto& r : results) {
    ASSERT_FALSE(r.outcome.error) << chain_of(*r.outcome.error);
    EXPECT_EQ(r.outcome.status, 200);
    EXPECT_EQ(r.outcome.body, "hello over h2");
    ports.insert(r.local_port);
  }
  // The fifty requests start before a connection exists, so they must wait for the first one
  // instead of each opening its own.
  EXPECT_EQ(ports.size(), 1u);

  // 8 MiB down, 8 MiB up and echoed, on the same connection.
  auto big = exchange_on_one(connector, get(server.url("/big.bin")));
  ASSERT_FALSE(big.outcome.error) << chain_of(*big.outcome.error);
  EXPECT_EQ(big.outcome.body.size(), testdata::Nghttpd::kBigSize);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of data.
  EXPECT_TRUE(big.outcome.body == testdata::pattern(testdata::Nghttpd::kBigSize));
  EXPECT_EQ(big.local_port, *ports.begin());
  // 3145733 bytes: 192 pieces of 16384 and a remainder of 5, so the upload does not end on a frame
  // boundary.
  std::string upload = testdata::pattern(3 * 1024 * 1024 + 5);
  auto echoed = exchange_on_one(connector, get(server.url("/echo"), "POST", upload));
  ASSERT_FALSE(echoed.outcome.error) << chain_of(*echoed.outcome.error);
  EXPECT_EQ(echoed.outcome.status, 200);
  EXPECT_TRUE(echoed.outcome.body == upload);
  EXPECT_EQ(echoed.local_port, *ports.begin());

  // A streaming upload is pulled chunk by chunk and arrives whole.
  auto pulls = std::make_shared<std::atomic<std::size_t>>(0);
  auto streamed = exchange_on_one(connector, streaming_post(server.url("/echo"), 256, pulls));
  ASSERT_FALSE(streamed.outcome.error) << chain_of(*streamed.outcome.error);
  EXPECT_EQ(streamed.outcome.body.size(), 256u * 16 * 1024);
  // One pull for each chunk: nothing was skipped or asked for twice.
  EXPECT_EQ(pulls->load(), 256u);

  // A body that fails part-way is the caller's error; the connection carries on.
  auto failing = exchange_on_one(connector, streaming_post(server.url("/echo"), 64, pulls, 3));
  ASSERT_TRUE(failing.outcome.error);
  EXPECT_TRUE(failing.outcome.error->is_user()) << chain_of(*failing.outcome.error);
  EXPECT_NE(chain_of(*failing.outcome.error).find("the disk went away"), std::string::npos);
  auto after = exchange_on_one(connector, get(server.url("/hello.txt")));
  ASSERT_FALSE(after.outcome.error) << chain_of(*after.outcome.error);
  // The same port as at the start: only the failed stream was given up.
  EXPECT_EQ(after.local_port, *ports.begin());
}


// Reads what is left of a response body to its end; the number of bytes read.
std::size_t bytes_left_in(sdk_http::SdkBody& body) {
  std::size_t n = 0;
  base::block_on([&]() -> base::awaitable<void> {
    for (;;) {
      auto pulling = body.next();
      auto chunk = co_await std::move(pulling);
      // A failed chunk ends the count just as the end of the body does, so a failure shows up as a
      // total that is too small.
      if (!chunk || !*chunk) break;
      n += (*chunk)->size();
    }
  }());
  return n;
}

TEST(Http2, AStalledReaderDoesNotHoldUpTheOtherStreams) {
  testdata::Nghttpd server;
  Connector connector = h2_connector();
  // The head of a large body arrives, and nobody reads the body.
  auto stalled = base::block_on([&]() -> base::awaitable<std::expected<sdk_http::Response, ConnectorError>> {
    auto calling = connector.call(get(server.url("/big.bin"))).get();
    // Returns as soon as the head is there. The response keeps its unread body, and with it the
    // open stream.
    co_return co_await std::move(calling);
  }());
  ASSERT_TRUE(stalled);
  std::this_thread::sleep_for(200ms);  // its stream window fills up
  // The client announces 2097152 bytes per stream and 5242880 for the connection, as the settings
  // test below shows. The unread stream can hold at most the first amount, which leaves 3145728
  // for these two bodies.
  for (int i = 0; i < 2; ++i) {
    auto big = exchange_on_one(connector, get(server.url("/big.bin")));
    ASSERT_FALSE(big.outcome.error) << chain_of(*big.outcome.error);
    EXPECT_EQ(big.outcome.body.size(), testdata::Nghttpd::kBigSize);
  }
  // The stalled body can still be read to its end.
  auto body = stalled->take_body();
  EXPECT_EQ(bytes_left_in(body), testdata::Nghttpd::kBigSize);
}

TEST(Http2, PoisoningStopsNewStreamsWhileThoseInFlightFinish) {
  testdata::Nghttpd server;
  Connector connector = h2_connector();
  CaptureTrelkConnection capture;
  auto request = get(server.url("/big.bin"));
  request.add_extension(capture);
  auto in_flight = base::block_on([&]() -> base::awaitable<std::expected<sdk_http::Response, ConnectorError>> {
    auto calling = connector.call(std::move(request)).get();
    co_return co_await std::move(calling);
  }());
  // The head has arrived but the body has not been read, so this stream is still in use when the
  // connection is poisoned.
  ASSERT_TRUE(in_flight);
  auto metadata = capture.get();
  ASSERT_TRUE(metadata && metadata->local_addr());
  metadata->poison();
  auto next = exchange_on_one(connector, get(server.url("/hello.txt")));
  ASSERT_FALSE(next.outcome.error) << chain_of(*next.outcome.error);
  // The new request must avoid the poisoned connection even though it is still open for the first
  // body.
  EXPECT_NE(next.local_port, metadata->local_addr()->port);
  auto body = in_flight->take_body();
  // The full size proves that poisoning did not cut the running stream.
  EXPECT_EQ(bytes_left_in(body), testdata::Nghttpd::kBigSize);
}

TEST(Http2, EightThreadsShareOneConnector) {
  testdata::Nghttpd server;
  Connector connector = h2_connector();
  // The threads count successes instead of asserting, and the total is checked once they have all
  // been joined.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Even rounds fetch a fixed text and odd ones echo the thread's own number, so a response
        // delivered to the wrong stream would be noticed.
        Outcome o = i % 2 == 0 ? send(connector, get(server.url("/hello.txt")))
                               : send(connector, get(server.url("/echo"), "POST", "thread " + std::to_string(t)));
        if (!o.error && o.status == 200 &&
            o.body == (i % 2 == 0 ? std::string("hello over h2") : "thread " + std::to_string(t))) {
          ++ok;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads with 10 requests each.
  EXPECT_EQ(ok.load(), 80);
}

// What the scripted server saw, as the JSON text of its /report.
std::string report(const HttpConnector& connector, const PyServer& server) {
  // The report is fetched through the connector under test, so it normally shares the connection
  // it describes, and it opens a new one if the last was retired.
  Outcome o = send(connector, get(server.url("/report", "https")));
  EXPECT_FALSE(o.error);
  return o.body;
}

TEST(Http2ScriptedServer, OurSettingsAndOneWindowUpdateAndNoPing) {
  PyServer server(testdata::h2_server_args(), "h2_server.py");
  Connector connector = h2_connector();
  Outcome o = send(connector, get(server.url("/ok", "https")));
  ASSERT_FALSE(o.error) << chain_of(*o.error);
  EXPECT_EQ(o.body, "ok");
  std::string seen = report(connector, server);
  // ENABLE_PUSH (2), INITIAL_WINDOW_SIZE (4), MAX_FRAME_SIZE (5), MAX_HEADER_LIST_SIZE (6).
  for (std::string setting : {"\"2\": 0", "\"4\": 2097152", "\"5\": 16384", "\"6\": 16384"}) {
    EXPECT_NE(seen.find(setting), std::string::npos) << setting << " in " << seen;
  }
  // Settings change only the windows of streams. The connection's window starts at 65,535 and can
  // grow only through a WINDOW_UPDATE, and exactly one is expected.
  EXPECT_NE(seen.find("\"window_updates\": [5177345]"), std::string::npos) << seen;  // 5,242,880 - 65,535
  EXPECT_NE(seen.find("\"pings\": 0"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"connections\": 1"), std::string::npos) << seen;
}

TEST(Http2ScriptedServer, GoawayAndRefusedStreamAreIoOtherResetsAreOtherWithOneWarn) {
  PyServer server(testdata::h2_server_args(), "h2_server.py");
  Connector connector = h2_connector();
  struct Case {
    std::string path;
    bool io;
    std::string text;
  };
  // REFUSED_STREAM says that the request was not processed, so it can count as io. INTERNAL_ERROR
  // gives no such assurance and stays other.
  for (const Case& c : {Case{"/reset?code=7", true, "stream reset by the peer: REFUSED_STREAM (7)"},
                        Case{"/reset?code=2", false, "stream reset by the peer: INTERNAL_ERROR (2)"},
                        Case{"/goaway", true, "connection going away: NO_ERROR (0)"}}) {
    // A new capture for each case, so the number of warnings belongs to this request alone.
    base::log::ScopedCapture logs(base::log::Level::Warn);
    Outcome o = send(connector, get(server.url(c.path, "https")));
    ASSERT_TRUE(o.error) << c.path;
    EXPECT_EQ(o.error->is_io(), c.io) << c.path << ": " << chain_of(*o.error);
    EXPECT_NE(chain_of(*o.error).find(c.text), std::string::npos) << chain_of(*o.error);
    auto warns = logs.records();
    if (c.io) {
      EXPECT_TRUE(warns.empty()) << c.path;
    } else {
      EXPECT_TRUE(o.error->is_other());
      EXPECT_FALSE(o.error->as_other());
      ASSERT_EQ(warns.size(), 1u);
      EXPECT_EQ(warns[0].message, "unrecognized error from the HTTP client");
      EXPECT_NE(warns[0].field("message").find("unrecognized error"), std::string::npos);
      EXPECT_NE(warns[0].field("err").find(c.text), std::string::npos) << warns[0].field("err");
    }
  }
  // The GOAWAY retired the connection: the next request opens another.
  EXPECT_NE(report(connector, server).find("\"connections\": 2"), std::string::npos);
}

TEST(Http2ScriptedServer, TheHundredAndFirstStreamWaitsForThePeersSettings) {
  PyServer server(testdata::h2_server_args({"--withhold-ms", "1500"}), "h2_server.py");
  Connector connector = h2_connector();
  // One request more than the client opens before it knows the peer's limit; the server holds back
  // its settings for 1500ms.
  auto results = concurrently(connector, 101, [&](std::size_t) { return get(server.url("/hold", "https")); });
  for (const auto& r : results) {
    ASSERT_FALSE(r.outcome.error) << chain_of(*r.outcome.error);
    EXPECT_EQ(r.outcome.body, "held");
  }
  std::string seen = report(connector, server);
  EXPECT_NE(seen.find("\"streams_before_settings\": 100"), std::string::npos) << seen;
  // The extra request waits for the settings instead of opening a second connection.
  EXPECT_NE(seen.find("\"connections\": 1"), std::string::npos) << seen;
}

TEST(Http2ScriptedServer, ACancelledAttemptResetsItsStreamAndTheConnectionGoesOn) {
  PyServer server(testdata::h2_server_args(), "h2_server.py");
  // The read timeout runs out when the test releases it, once the server has the request: a
  // timeout that ran out while the connection was still being set up would cancel a request
  // that never went out, and nothing would be reset. No other request of this connector times out.
  auto release = std::make_shared<base::Semaphore>();
  // The 300ms only switches the read timeout on; the injected sleep ignores the duration and ends
  // when a permit arrives.
  Connector connector = h2_connector(timeouts(std::nullopt, 300ms),
                                     nxr_trelk_async::rt::sleep::SharedAsyncSleep(SleepUntilReleased(release)));
  auto hanging = base::spawn_joinable(exchange(connector, get(server.url("/hang", "https"))));
  bool arrived = false;
  for (auto deadline = base::now() + 30s; !arrived && base::now() < deadline;) {
    // Polling goes over the same connection. Each report has finished before the next step, so its
    // own timeout is no longer waiting when the permit is added.
    arrived = report(connector, server).find("\"/hang\"") != std::string::npos;
    if (!arrived) std::this_thread::sleep_for(5ms);
  }
  // A single permit ends a single sleep, the one that belongs to /hang.
  release->add_permits(1);
  // Joined before any ASSERT can leave the test, because the task still refers to the connector
  // declared above.
  auto joined = base::block_on(hanging.join());
  ASSERT_TRUE(arrived) << "the server never saw the request";
  ASSERT_TRUE(joined);
  const Outcome& hung = *joined;
  ASSERT_TRUE(hung.error);
  EXPECT_TRUE(hung.error->is_timeout()) << chain_of(*hung.error);
  Outcome ok = send(connector, get(server.url("/ok", "https")));
  ASSERT_FALSE(ok.error) << chain_of(*ok.error);
  std::string seen = report(connector, server);
  EXPECT_NE(seen.find("\"resets\": [[\"/hang\", 8]]"), std::string::npos) << seen;  // CANCEL
  // The reports and /ok ran on the connection of the cancelled request, so only its stream was
  // reset.
  EXPECT_NE(seen.find("\"connections\": 1"), std::string::npos) << seen;
}

TEST(Http2ScriptedServer, AnUploadIsPulledAsThePeersWindowOpens) {
  PyServer server(testdata::h2_server_args(), "h2_server.py");
  Connector connector = h2_connector();
  auto pulls = std::make_shared<std::atomic<std::size_t>>(0);
  Outcome o;
  // The thread writes o, which is not read until after the join; only the atomic counter is read
  // while the upload runs.
  std::thread upload([&] { o = send(connector, streaming_post(server.url("/upload-stall", "https"), 64, pulls)); });
  // The server gives no window back for a second: about its 64 KiB window is pulled.
  std::this_thread::sleep_for(600ms);
  std::size_t early = pulls->load();
  upload.join();
  // A window of 65535 bytes holds three whole chunks of 16384 and most of a fourth. The upper
  // bound leaves room for a little read ahead but not for the whole body of 64.
  EXPECT_GE(early, 3u);
  EXPECT_LE(early, 6u);
  ASSERT_FALSE(o.error) << chain_of(*o.error);
  // The server answers with the number of bytes it received, here 1048576.
  EXPECT_EQ(o.body, std::to_string(64 * 16 * 1024));
  EXPECT_EQ(pulls->load(), 64u);
}

TEST(Http2ScriptedServer, AHeaderListOverTheLimitFailsItsStreamOnly) {
  PyServer server(testdata::h2_server_args(), "h2_server.py");
  Connector connector = h2_connector();
  base::log::ScopedCapture logs(base::log::Level::Warn);
  Outcome big = send(connector, get(server.url("/big-headers", "https")));
  ASSERT_TRUE(big.error);
  // The limit is the MAX_HEADER_LIST_SIZE of 16384 that the client announces. Going over it is
  // neither io nor a timeout.
  EXPECT_TRUE(big.error->is_other());
  EXPECT_NE(chain_of(*big.error).find("response header list is larger than 16384 bytes"), std::string::npos)
      << chain_of(*big.error);
  Outcome ok = send(connector, get(server.url("/ok", "https")));
  ASSERT_FALSE(ok.error) << chain_of(*ok.error);
  // /ok and the report use the connection of the failed request, so its state stayed usable after
  // the oversized headers.
  EXPECT_NE(report(connector, server).find("\"connections\": 1"), std::string::npos);
}

TEST(Http2ScriptedServer, AProtocolErrorTheClientFindsIsReportedAsSuchAndIsNotTransient) {
  PyServer server(testdata::h2_server_args(), "h2_server.py");
  Connector connector = h2_connector();
  struct Case {
    std::string query;
    std::string text;  // in the caller's error chain
  };
  const std::string window = "http2 connection error: WINDOW_UPDATE: Flow control error; GOAWAY sent with FLOW_CONTROL_ERROR (3)";
  const std::string data0 = "http2 connection error: DATA: stream_id == 0; GOAWAY sent with PROTOCOL_ERROR (1)";
  const std::string oversized = "http2 connection error: too large frame size; GOAWAY sent with FRAME_SIZE_ERROR (6)";
  // The connection stays open after the frame, or the server closes it at once: the read half
  // then ends before the GOAWAY could be written.
  for (const Case& c : {Case{"frame=window", window}, Case{"frame=window&close=1", window}, Case{"frame=data0", data0},
                        Case{"frame=data0&close=1", data0}, Case{"frame=oversized", oversized},
                        Case{"frame=oversized&close=1", oversized}}) {
    SCOPED_TRACE(c.query);
    base::log::ScopedCapture logs(base::log::Level::Warn);
    // Each of these requests breaks its connection, so the next round has to start on a new one.
    Outcome o = send(connector, get(server.url("/break?" + c.query, "https")));
    ASSERT_TRUE(o.error);
    std::string chain = chain_of(*o.error);
    EXPECT_NE(chain.find(c.text), std::string::npos) << chain;
    // In the close=1 cases the connection also ends early. The violation found first must remain
    // the reported cause and not be replaced by the end of the stream.
    EXPECT_EQ(chain.find("connection closed before message completed"), std::string::npos) << chain;
    // Neither io nor an error kind: the retry classifier does not take it for a transient fault.
    EXPECT_TRUE(o.error->is_other()) << chain;
    EXPECT_FALSE(o.error->as_other()) << chain;
    EXPECT_EQ(count(logs, "unrecognized error from the HTTP client"), 1u);
  }
  // After the response head, the body read fails with the same reason.
  for (std::string_view query : {"frame=window&head=1", "frame=data0&head=1&close=1"}) {
    Outcome o = send(connector, get(server.url("/break?" + std::string(query), "https")));
    // The head was delivered before the bad frame, so the call succeeds and only the body can
    // report the failure.
    ASSERT_FALSE(o.error) << query << ": " << chain_of(*o.error);
    EXPECT_EQ(o.status, 200);
    // Only the common prefix is checked, because the two queries break different rules and so have
    // different texts.
    EXPECT_NE(o.body_error.find("http2 connection error: "), std::string::npos) << query << ": " << o.body_error;
    EXPECT_EQ(o.body_error.find("connection closed before message completed"), std::string::npos) << o.body_error;
  }
  // Every broken connection was given up: a healthy request opens a fresh one.
  Outcome ok = send(connector, get(server.url("/ok", "https")));
  ASSERT_FALSE(ok.error) << chain_of(*ok.error);
  EXPECT_EQ(ok.body, "ok");
}

TEST(Http2, AnIdleConnectionExpiresAfterTheIdleTimeout) {
  testdata::Nghttpd server;
  Connector connector = ConnectorBuilder().tls_provider(trusting_ca1()).pool_idle_timeout(PoolIdleTimeout{200ms}).build();
  auto first = exchange_on_one(connector, get(server.url("/hello.txt")));
  ASSERT_FALSE(first.outcome.error) << chain_of(*first.outcome.error);
  auto again = exchange_on_one(connector, get(server.url("/hello.txt")));
  // The second request follows at once, within the 200ms limit, and must reuse the connection.
  // This shows that the later change of port comes from the idle time.
  EXPECT_EQ(again.local_port, first.local_port);
  std::this_thread::sleep_for(600ms);
  auto later = exchange_on_one(connector, get(server.url("/hello.txt")));
  ASSERT_FALSE(later.outcome.error) << chain_of(*later.outcome.error);
  // After 600ms without a stream the old connection is past its limit, so the request succeeds on
  // a new one.
  EXPECT_NE(later.local_port, first.local_port);
}

}  // namespace
}  // namespace nxr_trelk_http_client::client
