// The telemetry metrics client: what its configuration holds, the plugins it assembles, and
// PostMetrics end to end against a loopback fake that checks the signature with its own code.
#include "orvn_fennick_telemetry_client/client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_credential_types/provider/credentials.hpp"
#include "nxr_runtime/testdata/signing.hpp"
#include "nxr_runtime/user_agent.hpp"
#include "nxr_trelk_http_client/testdata/trusting_client.hpp"
#include "nxr_trelk_runtime/client/orchestrator/auth.hpp"
#include "nxr_trelk_runtime/testdata/channel_body.hpp"
#include "nxr_trelk_runtime/testdata/recording_sleep.hpp"
#include "orvn_fennick_telemetry_client/testdata/fake_metrics.hpp"
#include "test_support/wait.hpp"

namespace orvn_fennick_telemetry_client {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_types::retry::RetryConfig;
using nxr_types::region::Region;
using nxr_types::region::SigningRegion;
using testdata::FakeMetrics;
using types::MetricDatum;
using types::NxrProduct;
using types::Unit;
using Endpoint = config::endpoint::Endpoint;

// A resolver that gives one endpoint and records the parameters of every call.
class RecordingResolver final : public config::endpoint::ResolveEndpoint {
 public:
  explicit RecordingResolver(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("RecordingResolver"); }
  // Records the call before answering, and always answers with a ready future holding a copy of
  // the one endpoint. The inner block releases the lock before the future is built.
  config::endpoint::EndpointFuture resolve_endpoint(const config::endpoint::Params& params) const override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(::base::debug_string(params));
    }
    return config::endpoint::EndpointFuture(std::expected<Endpoint, ::base::BoxError>(endpoint_));
  }
  // Returns a copy taken under the lock, so a test can inspect it while calls may still arrive.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  Endpoint endpoint_;
  // Mutable because the resolver interface is const, yet each call has to be recorded.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

// The extra header marks the endpoint, so a request seen by the fake proves that the resolver's
// endpoint was used whole. The result of build() is dereferenced unchecked, so the URL must be
// valid.
std::shared_ptr<RecordingResolver> resolver_for(const std::string& url) {
  return std::make_shared<RecordingResolver>(*Endpoint::builder().url(url).header("x-test-endpoint", "kept").build());
}

// Includes a session token so that the signed request has to carry a security token header as
// well.
nxr_credential_types::provider::credentials::SharedCredentialsProvider test_credentials() {
  return nxr_credential_types::provider::credentials::SharedCredentialsProvider(
      nxr_credential_types::credentials_impl::Credentials(nxr_runtime::testdata::kAccessKey, nxr_runtime::testdata::kSecret,
                                                          std::string("SESSION-TOKEN"), std::nullopt, "test"));
}

// Common starting point for the tests that send. It returns the builder rather than the finished
// config so that a test can still replace the resolver, the sleep or the timeouts. The 1 ms
// initial backoff keeps retries quick in real time; the region and app name are checked again in
// the captured requests.
config::Builder signed_builder(std::shared_ptr<const config::endpoint::ResolveEndpoint> resolver) {
  return config::Builder()
      .behavior_version(BehaviorVersion::latest())
      .app_name(nxr_types::app_name::AppName::new_("tavi").value())
      .region(Region::from_static("us-east-1"))
      .credentials_provider(test_credentials())
      .endpoint_resolver(std::move(resolver))
      .http_client(nxr_trelk_http_client::testdata::client_trusting_ca1())
      .retry_config(RetryConfig::standard().with_initial_backoff(1ms));
}

MetricDatum test_datum() {
  return *MetricDatum::builder().metric_name("sayloomterminal_test").unit(Unit::Kind::None).value(1.0).build();
}

// Sends one datum and blocks until the final outcome, retries included, so the fake's request
// count is settled when this returns.
operation::post_metrics::PostMetricsResult post(const client::Client& client) {
  return ::base::block_on(
      client.post_metrics().nxr_product(NxrProduct::Kind::SayloomTerminal).client_id("c").metric_data(test_datum()).send());
}

// Gives the values stored under a header name, or an empty vector when it is absent, which lets a
// test tell a missing header from an empty one. The name is compared exactly, so it must be
// spelled in lower case as the fake records it.
std::vector<std::string> header(const json& request, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : request["headers"].items()) {
    if (k == name) out.push_back(v.get<std::string>());
  }
  return out;
}

// Separates what the service fixes, its id, version and signing name, from what depends on the
// caller's region.
TEST(FennickConfig, BuildStoresTheServiceEntries) {
  auto plain = config::Builder().behavior_version(BehaviorVersion::latest()).build();
  EXPECT_EQ(plain.config().name(), "orvn_fennick_telemetry_client::config::Config");
  const auto* api = plain.config().load<nxr_runtime::user_agent::ApiMetadata>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->service_id, "fennicktelemetry");
  EXPECT_EQ(api->version, "1.0.0");
  ASSERT_NE(plain.config().load<nxr_types::SigningName>(), nullptr);
  EXPECT_EQ(plain.config().load<nxr_types::SigningName>()->as_str(), "gateway-api");
  // Without a region there is no signing region entry at all, rather than an empty one.
  EXPECT_EQ(plain.config().load<SigningRegion>(), nullptr);
  // No time source was given to the builder, so this one comes from build().
  EXPECT_TRUE(plain.time_source());

  auto regional = config::Builder().behavior_version(BehaviorVersion::latest()).region(Region::from_static("us-east-1")).build();
  ASSERT_NE(regional.config().load<SigningRegion>(), nullptr);
  EXPECT_EQ(regional.config().load<SigningRegion>()->as_str(), "us-east-1");
  // The retry partition is the fixed name, whatever the region.
  EXPECT_EQ(nxr_runtime::generated_client::retry_partition_name(config::SERVICE_TRAITS, regional.config()),
            "fennicktelemetry");
}

// Cuts a debug text down to its type name: "Name { x: 1 }" gives "Name". With none of the
// delimiters present, find_first_of returns npos and the whole text is kept.
std::string head(const std::string& debug) { return debug.substr(0, debug.find_first_of(" ({")); }

TEST(FennickClient, PluginsAndTheServicePlugin) {
  // Nothing is sent in this test, so the endpoint needs no listener.
  auto client = client::Client::from_conf(signed_builder(resolver_for("http://127.0.0.1:9")).build());
  std::vector<std::string> heads;
  for (const auto& p : client.runtime_plugins().client_plugins()) heads.push_back(head(::base::debug_string(p)));
  EXPECT_EQ(std::find(heads.begin(), heads.end(), "MetricsRuntimePlugin"), heads.end());
  auto service = std::find(heads.begin(), heads.end(), "ServiceRuntimePlugin");
  ASSERT_NE(service, heads.end());
  // The heads were pushed in plugin order, so the position found there is also the plugin's index.
  const auto& plugin = client.runtime_plugins().client_plugins()[static_cast<std::size_t>(service - heads.begin())];
  // No layer: no orchestration marker, so the endpoint is resolved before the auth scheme.
  EXPECT_FALSE(plugin.config());
  const auto components = plugin.runtime_components(RuntimeComponentsBuilder("current"));
  std::vector<std::string> names;
  for (const auto& i : components.get().interceptors()) names.emplace_back(i.name());
  // The whole vector is compared, so an added, missing or reordered interceptor fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"ConnectionPoisoningInterceptor", "ServiceClockSkewInterceptor",
                                             "RequestInfoInterceptor", "UserAgentInterceptor", "InvocationIdInterceptor",
                                             "RecursionDetectionInterceptor"}));
  EXPECT_NE(::base::debug_string(client.runtime_plugins()).find("fennicktelemetry"), std::string::npos);

  // The call's plugins: the operation's classifiers after the service's, and "nxr4" alone.
  auto plugins = nxr_runtime::json_operation::operation_runtime_plugins<operation::post_metrics::PostMetricsOp>(
      client.runtime_plugins(), client.config(), std::nullopt);
  // One bag takes both the client's and the operation's configuration, in the order a call applies
  // them.
  nxr_trelk_types::config_bag::ConfigBag bag = nxr_trelk_types::config_bag::ConfigBag::base();
  auto call_components = plugins.apply_client_configuration(bag);
  ASSERT_TRUE(call_components) << call_components.error().to_string();
  auto operation = plugins.apply_operation_configuration(bag);
  ASSERT_TRUE(operation) << operation.error().to_string();
  // Merging the operation's components into the client's puts its classifiers last; swapping the
  // two would change the order expected below.
  call_components->merge_from(std::move(*operation));
  std::vector<std::string> classifiers;
  for (const auto& c : call_components->retry_classifiers()) classifiers.emplace_back(c.name());
  EXPECT_EQ(classifiers, (std::vector<std::string>{"HTTP Status Code", "Retryable Trelk Errors", "Errors Modeled As Retryable",
                                                   "NXR Error Code"}));
  ASSERT_TRUE(call_components->auth_scheme_option_resolver());
  // The absence of "noAuth" matters as much as the presence of "nxr4": a call must not be able to
  // go out unsigned.
  EXPECT_EQ(::base::debug_string(*call_components->auth_scheme_option_resolver()).find("noAuth"), std::string::npos);
  EXPECT_NE(::base::debug_string(*call_components->auth_scheme_option_resolver()).find("nxr4"), std::string::npos)
      << ::base::debug_string(*call_components->auth_scheme_option_resolver());
}

// The builder itself accepts the missing version here; the exception is expected from the
// statement that creates the client.
TEST(FennickClient, WithoutABehaviorVersionTheCallerGetsTheProgrammingError) {
  try {
    (void)client::Client::from_conf(config::Builder().build());
    // FAIL() records the failure and returns from the test; it does not throw, so the handler
    // below cannot swallow it.
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    // Compares just the beginning, leaving the rest of the message free to change.
    EXPECT_TRUE(std::string_view(e.what()).starts_with("Invalid client configuration: A behavior major version must be set"))
        << e.what();
  }
}

// One signed post, over HTTP and over HTTPS with the private CA, under the endpoint's path.
TEST(FennickOnLoopback, PostMetricsIsSignedForTheGatewayUnderTheEndpointsPath) {
  // Each round makes its own fake, resolver and client, so the counts of one request and one
  // resolver call start afresh.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    FakeMetrics fake({}, {.tls = tls});
    // The endpoint has a path of its own, and the operation's is appended to it: "/prod" and
    // "/metrics" give "/prod/metrics". Replacing the path instead would lose the prefix.
    auto resolver = resolver_for(fake.url() + "/prod");
    auto client = client::Client::from_conf(signed_builder(resolver).build());
    auto sent = post(client);
    ASSERT_TRUE(sent) << ::base::DisplayErrorContext(sent.error());
    auto requests = fake.requests();
    // Exactly one request also shows that the first answer was accepted without a retry.
    ASSERT_EQ(requests.size(), 1u);
    const json& r = requests[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/prod/metrics");
    EXPECT_EQ(header(r, "content-type"), std::vector<std::string>{"application/json"});
    // The fake computes this verdict itself; the dump shows the request when the signature does
    // not match.
    EXPECT_TRUE(r["signature"]["ok"].get<bool>()) << r.dump();
    // The signing name differs from the service id, which appears in the user agent below.
    EXPECT_EQ(r["signature"]["service"], "gateway-api");
    EXPECT_EQ(r["signature"]["region"], "us-east-1");
    EXPECT_EQ(header(r, "x-orv-security-token"), std::vector<std::string>{"SESSION-TOKEN"});
    // The payload hash is not sent as a header of its own.
    EXPECT_TRUE(header(r, "x-orv-content-sha256").empty()) << r.dump();
    // The resolver's endpoint is used as it is, headers included.
    EXPECT_EQ(header(r, "x-test-endpoint"), std::vector<std::string>{"kept"});
    ASSERT_EQ(header(r, "x-orv-user-agent").size(), 1u);
    const std::string agent = header(r, "x-orv-user-agent")[0];
    EXPECT_NE(agent.find("api/fennicktelemetry/1.0.0"), std::string::npos) << agent;
    EXPECT_NE(agent.find("app/tavi"), std::string::npos) << agent;
    // The body was captured as a string inside the JSON record, so it is parsed a second time
    // before its members are read.
    EXPECT_EQ(json::parse(r["body"].get<std::string>())["MetricData"][0]["MetricName"], "sayloomterminal_test");
    // The resolver had the client's empty parameters, once.
    EXPECT_EQ(resolver->calls(), std::vector<std::string>{"Params"});
  }
}

TEST(FennickOnLoopback, RetriesByStatusAndErrorCode) {
  struct Row {
    const char* name;
    // Answers are given in order to successive requests; once they run out, the fake falls back to
    // its ordinary success.
    std::vector<std::string> answers;
    bool ok;
    std::size_t attempts;
  };
  const std::string unavailable = R"({"status":503,"body":"busy"})";
  const std::string bad = R"({"status":400,"json":{"__type":"ValidationException","message":"no"}})";
  const std::string throttled = R"({"status":400,"json":{"__type":"ThrottlingException","message":"slow"}})";
  // Four 503 answers are scripted for a limit of three attempts, so one try too many would show as
  // a count of 4. The third row has a single throttled answer: attempt 1 gets it, attempt 2 gets
  // the fake's success, hence ok with 2 attempts. The two 400 rows differ just in the error code,
  // which is what decides the retry.
  for (const Row& row : {Row{"503 to the default attempt count", {unavailable, unavailable, unavailable, unavailable}, false, 3},
                         Row{"400 is not retried", {bad}, false, 1},
                         Row{"a throttled 400 is retried", {throttled}, true, 2}}) {
    SCOPED_TRACE(row.name);
    // The script is keyed by request path, which is plain "/metrics" because this endpoint has no
    // prefix.
    FakeMetrics fake(FakeMetrics::Script{{"/metrics", row.answers}});
    auto client = client::Client::from_conf(signed_builder(resolver_for(fake.url())).build());
    auto sent = post(client);
    EXPECT_EQ(sent.has_value(), row.ok);
    EXPECT_EQ(fake.requests().size(), row.attempts);
  }
}

// Runs on a manual clock, so the retry waits until the test moves time. That lets the test look at
// the state between the two attempts.
TEST(FennickOnLoopback, TheServersRetryAfterIsWaitedOnTheInjectedSleep) {
  nxr_trelk_runtime::testdata::ManualTime time;
  // Shared with the sleep implementation, so the test can read the durations that the client asked
  // for.
  auto sleeps = std::make_shared<nxr_trelk_runtime::testdata::RecordingSleep::Log>();
  // The header asks for 1500 ms, far more than the 1 ms backoff, so the recorded sleep shows which
  // of the two was obeyed.
  FakeMetrics fake(
      FakeMetrics::Script{{"/metrics", {R"({"status":400,"headers":{"x-orv-retry-after":"+1500"},"json":{"__type":"ThrottlingException"}})"}}});
  {
    // Created in an inner scope so that the test's own handle is gone before the final check for
    // leftover sleepers.
    auto client = client::Client::from_conf(
        signed_builder(resolver_for(fake.url()))
            .sleep_impl(nxr_trelk_async::rt::sleep::SharedAsyncSleep(nxr_trelk_runtime::testdata::RecordingSleep(sleeps)))
            .timeout_config(nxr_trelk_types::timeout::TimeoutConfig::disabled())
            .build());
    // The client is passed as a parameter, not captured: parameters are copied into the coroutine
    // frame, whereas captures would die with the temporary lambda while the task is still running.
    auto task = ::base::spawn_joinable([](client::Client c) -> ::base::awaitable<bool> {
      auto sent = co_await c.post_metrics().client_id("c").metric_data(test_datum()).send();
      co_return sent.has_value();
    }(client));
    // The retry's sleep; the others are the stalled-stream guard's (5 s grace, 100 ms checks).
    auto retry_sleep = [&]() -> std::optional<std::chrono::nanoseconds> {
      // The log is written from the client's task while this thread polls it.
      std::lock_guard lock(sleeps->mutex);
      for (auto d : sleeps->durations) {
        // The window accepts 1.5 s and leaves out both the 100 ms checks and the 5 s grace, whose
        // upper bound is why the comparison is strict.
        if (d >= 1s && d < 5s) return d;
      }
      return std::nullopt;
    };
    // Waits in real time for the sleep to be requested; advancing the clock before that would
    // leave the retry asleep.
    ASSERT_TRUE(test_support::wait_until([&] { return retry_sleep().has_value(); }, 30s));
    EXPECT_GE(*retry_sleep(), 1500ms);
    // Still one request: the second attempt has not started while the clock stands still.
    EXPECT_EQ(fake.requests().size(), 1u);
    // Advancing by the recorded duration is enough to wake the retry, whatever was added above
    // 1500 ms.
    time.clock->advance(*retry_sleep());
    // A task that ended without a value counts as a failure through value_or(false).
    EXPECT_TRUE(::base::block_on(task.join()).value_or(false));
    EXPECT_EQ(fake.requests().size(), 2u);
  }
  // Nothing is left sleeping on the manual clock once the client is gone: the idle pool's
  // reaper and the stalled-stream guard end when time moves on (left asleep, their tasks would
  // outlive the test on a clock nobody moves).
  time.clock->advance(1h);
  // Polled because the woken tasks finish on their own threads some time after the clock has
  // moved.
  EXPECT_TRUE(test_support::wait_until([&] { return time.clock->sleepers() == 0; }));
}

TEST(FennickClient, TheLaterEndpointResolverWinsAndForeignParametersAreRefused) {
  FakeMetrics fake({}, {.tls = false});
  // Points at a port other than the fake's, so using this resolver by mistake would not reach the
  // fake.
  auto first = resolver_for("http://127.0.0.1:9");
  auto second = resolver_for(fake.url());
  auto builder = signed_builder(first);
  // Replaces the resolver already set by signed_builder; the post below must consult the second
  // one and leave the first without a call.
  builder.set_endpoint_resolver(second);
  auto client = client::Client::from_conf(std::move(builder).build());
  auto sent = post(client);
  ASSERT_TRUE(sent) << ::base::DisplayErrorContext(sent.error());
  EXPECT_TRUE(first->calls().empty());
  EXPECT_EQ(second->calls().size(), 1u);

  // A parameter type the adapter does not expect; it has a debug form so that it can be held as
  // endpoint parameters.
  struct Foreign {
    void fmt_debug(::base::DebugFormatter& f) const { f.write("Foreign"); }
  };
  // The adapter turns type-erased parameters back into this service's Params before asking the
  // wrapped resolver.
  config::endpoint::DowncastParams adapter(second);
  auto refused = adapter.resolve_endpoint(nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams(Foreign{}));
  // The refusal arrives as an error through the future, not as an exception.
  auto got = ::base::block_on(std::move(refused).get());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "params of expected type was not present");
  // The count stays at the 1 left by the post, so the refused parameters never reached the
  // resolver.
  EXPECT_EQ(second->calls().size(), 1u);
}

}  // namespace
}  // namespace orvn_fennick_telemetry_client
