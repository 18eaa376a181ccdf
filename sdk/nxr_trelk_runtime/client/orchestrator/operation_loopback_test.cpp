// Hand-built operations with the default plugins against a python3 server on loopback, over
// plain HTTP with the default HTTP client and over TLS with a client that trusts the test CA.

#include <gtest/gtest.h>

#include <atomic>

#include "base/runtime.hpp"
#include "nxr_trelk_http_client/client.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "nxr_trelk_http_client/testdata/trusting_client.hpp"
#include "nxr_trelk_observability/testdata/recording.hpp"
#include "nxr_trelk_runtime/client/metrics.hpp"
#include "nxr_trelk_runtime/client/orchestrator/operation.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "test_support/env.hpp"
#include "test_support/https_server.hpp"

namespace nxr_trelk_runtime::client::orchestrator::operation {
namespace {

using namespace std::chrono_literals;
using nxr_trelk_runtime_api::client::http::SharedHttpClient;
using nxr_trelk_types::retry::RetryConfig;
using nxr_trelk_types::timeout::TimeoutConfig;

// The modelled error of these operations. It carries nothing but the HTTP status, so a test can
// tell from the error which answer the deserializer turned down.
struct Failure {
  std::uint16_t status;
  std::string message() const { return "failure " + std::to_string(status); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Failure").field("status", status).finish(); }
};
using OrchFailure = OrchestratorError<Failure>;

// The server of one test, plain or TLS, and the HTTP client that reaches it: the defaults' own
// for plain HTTP (with the proxy variables cleared), one trusting the test CA for TLS.
class Peer {
 public:
  // The server is started in the initializer list, so the arguments come from a static function
  // that needs no finished Peer. For plain HTTP client_ stays empty, which operation() reads as
  // "keep the default client".
  explicit Peer(bool tls) : tls_(tls), server_(server_args(tls)) {
    if (tls) client_ = nxr_trelk_http_client::testdata::client_trusting_ca1();
  }

  // The URL has no path. A test gives the path as the operation's input, and the endpoint supplies
  // the scheme, host and port.
  std::string base_url() const { return server_.url("", tls_ ? "https" : "http"); }
  std::string scheme() const { return tls_ ? "https" : "http"; }

  // GET `path` as the body text; any other status fails with that status.
  auto operation() const {
    // Gives back the builder and not a built operation, so that a test can still add its endpoint,
    // retry setting and plugins before build().
    auto builder = Operation<>::builder()
                       .service_name("loopback-service")
                       .operation_name("Fetch")
                       .no_auth()
                       .serializer<std::string>([](std::string path) -> std::expected<Request, base::BoxError> {
                         // Only the path and query are set here, for example "/hits?key=none". The
                         // rest of the address comes from endpoint_url.
                         Request request;
                         (void)request.set_uri(path);
                         return request;
                       })
                       .deserializer<std::string, Failure>([](const Response& r) -> std::expected<std::string, OrchFailure> {
                         // A 500 becomes Failure{500} as an operation error. This is the error a
                         // caller sees through as_service_error() when no retry follows.
                         if (r.status().as_u16() != 200) return std::unexpected(OrchFailure::operation(Failure{r.status().as_u16()}));
                         return std::string(r.body().bytes().value_or(""));
                       });
    if (client_) builder = std::move(builder).http_client(*client_);
    return builder;
  }

  // The requests the server's /sequence route has had under `key`.
  int hits(const std::string& key) const {
    // Asks over an operation of its own, without retries and without the plugins of the test, so
    // counting adds nothing to the sequence under test or to its recorded metrics.
    auto op = operation().endpoint_url(base_url()).no_retry().build();
    auto r = base::block_on(op.invoke("/hits?key=" + key));
    // A failed query gives -1, which no real count can equal, so the comparison in the test fails
    // visibly.
    return r ? std::stoi(*r) : -1;
  }

 private:
  static std::vector<std::string> server_args(bool tls) {
    if (!tls) return {};
    const auto& pki = test_support::pki();
    return {"--cert", pki.cert1.string(), "--key", pki.key1.string()};
  }

  // Declared before server_ and client_, so the variables are already cleared when those are
  // constructed, and are put back after both are gone. Moving it below them would change that
  // order.
  test_support::ScopedEnv env_[6] = {{"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                                     {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                                     {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt}};
  bool tls_;
  nxr_trelk_http_client::testdata::PyServer server_;
  std::optional<SharedHttpClient> client_;
};

class OperationOnLoopback : public ::testing::TestWithParam<bool> {
 protected:
  // googletest makes a new fixture for each test, so each test and scheme has its own server and
  // its sequence keys start unused.
  Peer peer{GetParam()};
};

// Three attempts in all, so at most two retries. The 1 ms initial backoff keeps the real waiting
// short.
RetryConfig three_attempts() { return RetryConfig::standard().with_max_attempts(3).with_initial_backoff(1ms); }

TEST_P(OperationOnLoopback, TwoServerErrorsAreRetriedAndTheCallIsMeasured) {
  auto recording = std::make_shared<nxr_trelk_observability::testdata::Recording>();
  // Installed before the metrics plugin is built and before the call is made, so that the
  // instruments come from the recording provider at whichever point they are looked up.
  nxr_trelk_observability::testdata::ScopedTelemetryProvider installed(
      std::make_shared<nxr_trelk_observability::testdata::RecordingMeterProvider>(recording));
  auto op = peer.operation()
                .endpoint_url(peer.base_url())
                .standard_retry(three_attempts())
                .retry_classifier(retries::classifiers::HttpStatusCodeClassifier())
                .runtime_plugin(*metrics::MetricsRuntimePluginBuilder().with_scope("loopback-test").build())
                .build();
  // Attempts 1 and 2 get 500 and attempt 3 gets 200, which uses the three allowed attempts
  // exactly.
  auto r = base::block_on(op.invoke(std::string("/sequence?key=retry&codes=500,500,200")));
  ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
  EXPECT_EQ(*r, "status 200");
  EXPECT_EQ(peer.hits("retry"), 3);

  // The operation's own names; one record per attempt, one for the call.
  auto attempts = recording->records_of(metrics::ATTEMPT_DURATION);
  ASSERT_EQ(attempts.size(), 3u);
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    // Attempts are numbered from one: the record at index 0 carries 1, the one at index 2 carries
    // 3.
    EXPECT_EQ(*attempts[i].attributes->get("attempt"),
              nxr_trelk_observability::attributes::AttributeValue::I64(static_cast<std::int64_t>(i + 1)));
    EXPECT_EQ(*attempts[i].attributes->get("rpc.service")->as_string(), "loopback-service");
    EXPECT_EQ(*attempts[i].attributes->get("rpc.method")->as_string(), "Fetch");
    EXPECT_GT(attempts[i].value, 0);
  }
  auto calls = recording->records_of(metrics::CALL_DURATION);
  ASSERT_EQ(calls.size(), 1u);
  // The call's duration covers its attempts and the backoffs between them, so it cannot be less
  // than the sum of the three.
  EXPECT_GE(calls[0].value, attempts[0].value + attempts[1].value + attempts[2].value);
}

TEST_P(OperationOnLoopback, NoRetryMakesOneRequestAndGivesTheDeserializersError) {
  struct Case {
    std::string_view name;
    bool standard_first;
  };
  for (const Case c : {Case{"no_retry", false}, Case{"standard_retry then no_retry", true}}) {
    // With this classifier a 500 would be worth a retry, and the next answer would be 200. The
    // call therefore fails only if no_retry really holds.
    auto builder = peer.operation().endpoint_url(peer.base_url()).retry_classifier(retries::classifiers::HttpStatusCodeClassifier());
    // The second case sets a retrying strategy first, to show that the later no_retry replaces it.
    if (c.standard_first) builder = std::move(builder).standard_retry(three_attempts());
    auto op = std::move(builder).no_retry().build();
    // Both cases share one server, so each needs a key of its own. Under a common key the second
    // case would go on at the 200 and the hit count would be 2.
    const std::string key = c.standard_first ? "then-none" : "none";
    auto r = base::block_on(op.invoke("/sequence?key=" + key + "&codes=500,200"));
    ASSERT_FALSE(r) << c.name;
    const auto* service = r.error().as_service_error();
    ASSERT_NE(service, nullptr) << c.name << ": " << base::DisplayErrorContext(r.error());
    EXPECT_EQ(service->err().status, 500) << c.name;
    EXPECT_EQ(service->raw_response().status().as_u16(), 500) << c.name;
    EXPECT_EQ(peer.hits(key), 1) << c.name;
  }
}

TEST_P(OperationOnLoopback, TheSecondEndpointWins) {
  // A port picked as free, so a call sent to the first endpoint would fail to connect instead of
  // reaching another server.
  const std::string nowhere =
      peer.scheme() + "://127.0.0.1:" + std::to_string(nxr_trelk_http_client::testdata::free_port());
  auto op = peer.operation().endpoint_url(nowhere).endpoint_url(peer.base_url()).no_retry().build();
  auto r = base::block_on(op.invoke(std::string("/sequence?key=endpoint&codes=200")));
  ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
  EXPECT_EQ(peer.hits("endpoint"), 1);
}

TEST_P(OperationOnLoopback, ADefaultsOrderPluginIsOverriddenByTheBuilder) {
  // A defaults-order read timeout shorter than the server's delay, then the builder's longer one.
  auto early = [] {
    // Built anew on each call of the lambda, because two operations below each take a plugin of
    // their own.
    Layer layer("early defaults");
    layer.store_put(TimeoutConfig::builder().read_timeout(100ms).build());
    return nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin()
        .with_config(std::move(layer).freeze())
        .with_order(nxr_trelk_runtime_api::client::runtime_plugin::Order::Defaults);
  };
  const std::string path = "/sequence?key=slow&codes=200&delay_ms=400";
  // The plugin is added after timeout_config, so the order of the builder calls does not explain
  // the result: its Defaults order places its 100 ms below the builder's 20 s, and the 400 ms
  // delay fits.
  auto overridden = peer.operation()
                        .endpoint_url(peer.base_url())
                        .no_retry()
                        .timeout_config(TimeoutConfig::builder().read_timeout(20s).build())
                        .runtime_plugin(early())
                        .build();
  auto r = base::block_on(overridden.invoke(path));
  ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
  // The same plugin alone times the request out.
  auto alone = peer.operation().endpoint_url(peer.base_url()).no_retry().runtime_plugin(early()).build();
  // Without a timeout from the builder the 100 ms apply against a 400 ms delay. This shows that
  // the plugin had an effect in the first half and was really overridden.
  auto timed_out = base::block_on(alone.invoke(path));
  ASSERT_FALSE(timed_out);
  EXPECT_NE(base::DisplayErrorContext(timed_out.error()).find("timeout"), std::string::npos)
      << base::DisplayErrorContext(timed_out.error());
}

// Bool() runs each test twice, with false for plain HTTP and true for TLS. The names end in Http
// and Https.
INSTANTIATE_TEST_SUITE_P(Schemes, OperationOnLoopback, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
}  // namespace nxr_trelk_runtime::client::orchestrator::operation
