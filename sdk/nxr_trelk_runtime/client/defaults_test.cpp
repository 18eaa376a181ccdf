/*
 * Checks the default plugins and the operations built by hand on the same runtime. The first tests
 * apply the defaults to a Client, optionally with an overriding layer or with components removed,
 * and compare the resulting bag and validation text with a table. The Operation tests send calls
 * through a scripted HTTP client whose shared ConnectorRecord holds the replies and records the
 * requests, so retries, endpoints, timeouts and log spans can be checked without a network.
 * LineSink and PartitionProbe collect what a call logs and what an interceptor finds in its bag.
 */
#include "nxr_trelk_runtime/client/defaults.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "base/runtime.hpp"
#include "nxr_trelk_runtime/client/identity/cache.hpp"
#include "nxr_trelk_runtime/client/orchestrator/operation.hpp"
#include "nxr_trelk_runtime/client/retries.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime/testdata/operation.hpp"
#include "nxr_trelk_runtime_api/client/stalled_stream_protection.hpp"
#include "nxr_trelk_types/retry.hpp"
#include "nxr_trelk_types/timeout.hpp"

namespace {

using namespace nxr_trelk_runtime::client::defaults;
using nxr_trelk_runtime::client::orchestrator::operation::Operation;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugins;
using nxr_trelk_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig;
using nxr_trelk_types::config_bag::Layer;
using nxr_trelk_types::retry::RetryConfig;
using nxr_trelk_types::timeout::TimeoutConfig;
namespace op_data = nxr_trelk_runtime::testdata::operation;
using std::chrono::seconds;

// The client's builder and bag as the defaults alone make them, with `extra` plugins after.
struct Client {
  // A placeholder until the constructor replaces it with the builder merged from the plugins.
  RuntimeComponentsBuilder builder{"client"};
  ConfigBag bag = ConfigBag::base();
  // Defaults go in first and `extra` after them, all as client plugins, so a layer in `extra` can
  // replace a default value. Applying them fills `bag` in place and returns the merged builder.
  explicit Client(DefaultPluginParams params, std::vector<SharedRuntimePlugin> extra = {}) {
    RuntimePlugins plugins;
    for (auto& p : default_plugins(params)) plugins = std::move(plugins).with_client_plugin(std::move(p));
    for (auto& p : extra) plugins = std::move(plugins).with_client_plugin(std::move(p));
    builder = *plugins.apply_client_configuration(bag);
  }
  // A client that removes components the defaults set.
  Client(DefaultPluginParams params, std::vector<SharedRuntimePlugin> extra,
         const std::function<void(RuntimeComponentsBuilder&)>& change)
      : Client(std::move(params), std::move(extra)) {
    // Runs after the merge, so it removes what the default plugins have already set. A table case
    // may give no function, and calling an empty std::function would throw.
    if (change) change(builder);
  }
  // Folds success and failure into one string, so a table can hold the expected outcome as plain
  // text.
  std::string validation() const {
    auto r = builder.validate_base_client_config(bag);
    return r ? "ok" : r.error().message();
  }
};

// The partition name is set because default_plugins panics without one; the behavior version stays
// open for the caller to choose.
DefaultPluginParams params() { return DefaultPluginParams().with_retry_partition_name("defaults-test"); }

// Wraps a layer as a client plugin with no components of its own. It does not ask for order
// Defaults, so its values take the place of the default ones.
SharedRuntimePlugin overriding(Layer layer) {
  RuntimeComponentsBuilder components("override");
  return SharedRuntimePlugin(nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin()
                                 .with_config(std::move(layer).freeze())
                                 .with_runtime_components(std::move(components)));
}

// Walks the versions on both sides of the point where upload protection begins, and checks that
// the other settings stay the same throughout.
TEST(DefaultPlugins, FollowTheBehaviorVersion) {
  struct Case {
    std::optional<BehaviorVersion> version;
    bool upload;
  };
  // No version has to behave like the latest, hence upload protection on. The step lies between
  // v2023_11_09 (off) and v2024_03_28 (on).
  const Case cases[] = {
      {std::nullopt, true},
      {BehaviorVersion::v2025_01_17(), true},
      {BehaviorVersion::v2024_03_28(), true},
      {BehaviorVersion::v2023_11_09(), false},
  };
  for (const auto& c : cases) {
    auto p = params();
    if (c.version) p = std::move(p).with_behavior_version(*c.version);
    auto plugins = default_plugins(p);
    // default_plugins has eight slots, and the HTTP client's may be empty; a size of 8 shows that
    // a client was available for this version.
    EXPECT_EQ(plugins.size(), 8u);
    for (const auto& plugin : plugins) {
      // The content-length plugin keeps its own order.
      if (base::debug_string(plugin) == "EnforceContentLengthRuntimePlugin") continue;
      EXPECT_EQ(plugin.order(), nxr_trelk_runtime_api::client::runtime_plugin::Order::Defaults) << base::debug_string(plugin);
    }
    Client client(p);
    const auto* stall = client.bag.load<StalledStreamProtectionConfig>();
    ASSERT_NE(stall, nullptr);
    EXPECT_EQ(stall->upload_enabled(), c.upload);
    EXPECT_TRUE(stall->download_enabled());
    EXPECT_EQ(stall->grace_period(), seconds(5));
    const std::string http_client = base::debug_string(client.builder.http_client());
    // Both generations are pooled clients; the choice itself is not visible in the debug text.
    EXPECT_TRUE(http_client.starts_with("Some(")) << http_client;
    const auto* retry = client.bag.load<RetryConfig>();
    ASSERT_NE(retry, nullptr);
    // The default is a single attempt; the backoffs are set as well but matter only once a client
    // allows more attempts.
    EXPECT_EQ(retry->max_attempts(), 1u);
    EXPECT_EQ(retry->initial_backoff(), seconds(1));
    EXPECT_EQ(retry->max_backoff(), seconds(20));
    ASSERT_NE(client.bag.load<TimeoutConfig>(), nullptr);
    EXPECT_EQ(*client.bag.load<TimeoutConfig>(), TimeoutConfig::disabled());
    // The defaults have to pass their own validators without any help from a client.
    EXPECT_EQ(client.validation(), "ok");
  }
}

// Each case overrides a layer, removes components, or does both, and expects either "ok" or the
// exact text of the validator that refuses. Where several checks could fail at once, the expected
// text also fixes which one is reported: retries without sleep also leave stall protection without
// one, yet the retry message must come out.
TEST(DefaultPlugins, ValidatorTexts) {
  auto no_sleep = [](RuntimeComponentsBuilder& b) { b.set_sleep_impl(std::nullopt); };
  auto no_time = [](RuntimeComponentsBuilder& b) { b.set_time_source(std::nullopt); };
  // The lazy identity cache needs a sleep as well: a client without one uses no cache.
  auto no_sleep_nor_cache = [](RuntimeComponentsBuilder& b) {
    b.set_sleep_impl(std::nullopt);
    b.set_identity_cache(std::optional(nxr_trelk_runtime::client::identity::cache::IdentityCache::no_cache()));
  };
  struct Case {
    std::string_view name;
    std::function<void(Layer&)> layer;
    std::function<void(RuntimeComponentsBuilder&)> components;
    std::string_view want;
  };
  // Both directions are off, so the stalled-stream validator asks for no components; a case that
  // stores this value can remove sleep and still get past that check.
  const StalledStreamProtectionConfig off(false, false, seconds(5));
  const Case cases[] = {
      {"retries without sleep", [](Layer& l) { l.store_put(RetryConfig::standard().with_max_attempts(3)); }, no_sleep,
       "An async sleep implementation is required for retry to work. Please provide a `sleep_impl` on the config, or "
       "disable timeouts."},
      {"one attempt without sleep",
       [off](Layer& l) {
         // With one attempt the test max_attempts() > 1 is false, so a missing sleep is accepted.
         // Stall protection is turned off and the cache replaced, as either would still demand a
         // sleep.
         l.store_put(RetryConfig::standard().with_max_attempts(1));
         l.store_put(off);
       },
       no_sleep_nor_cache, "ok"},
      {"read timeout without sleep",
       [off](Layer& l) {
         // A read timeout of 3 s makes has_timeouts() true, which is what brings up the demand for
         // a sleep implementation.
         l.store_put(TimeoutConfig::builder().read_timeout(seconds(3)).build());
         l.store_put(off);
       },
       no_sleep,
       "An async sleep implementation is required for timeouts to work. Please provide a `sleep_impl` on the config, or "
       "disable timeouts."},
      {"stall protection without sleep", [](Layer&) {}, no_sleep,
       "An async sleep implementation is required for stalled stream protection to work. Please provide a `sleep_impl` "
       "on the config, or disable stalled stream protection."},
      {"stall protection without time", [](Layer&) {}, no_time,
       "A time source is required for stalled stream protection to work.Please provide a `time_source` on the config, "
       "or disable stalled stream protection."},
      {"stall protection off", [off](Layer& l) { l.store_put(off); },
       [](RuntimeComponentsBuilder& b) {
         // Sleep and time source are both gone, and validation still passes because the protection
         // that needs them is off and the lazy cache is replaced.
         b.set_sleep_impl(std::nullopt);
         b.set_time_source(std::nullopt);
         b.set_identity_cache(std::optional(nxr_trelk_runtime::client::identity::cache::IdentityCache::no_cache()));
       },
       "ok"},
      {"retry config removed",
       [](Layer& l) { l.put_directly<nxr_trelk_types::config_bag::StoreReplace<RetryConfig>>(nxr_trelk_types::config_bag::Value<RetryConfig>::ExplicitlyUnset("RetryConfig")); },
       {}, "The default retry config was removed, and no other config was put in its place."},
  };
  for (const auto& c : cases) {
    // A fresh layer per case keeps one override from leaking into the next. In the last case it
    // holds an explicit unset, which hides the default RetryConfig, so the validator's load gives
    // null.
    Layer layer("override");
    c.layer(layer);
    Client client(params(), {overriding(std::move(layer))}, c.components);
    EXPECT_EQ(client.validation(), c.want) << c.name;
  }
}

TEST(DefaultPlugins, AMissingPartitionNameStops) {
  // The death test runs the statement in a child process, so the panic ends that child and not the
  // test run.
  EXPECT_DEATH(default_plugins(DefaultPluginParams()), "retry_partition_name is required");
}

// Hand-built operations over the scripted HTTP client.
struct Failure {
  // Keeps the HTTP status, so a test can tell from the error which reply caused it.
  std::uint16_t status;
  std::string message() const { return "failure " + std::to_string(status); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Failure").field("status", status).finish(); }
};
using OrchFailure = nxr_trelk_runtime_api::client::orchestrator::OrchestratorError<Failure>;

// Returns an unfinished builder, to which a test adds its endpoint, retry policy and other
// settings before build(). The connector record is shared, so the test can still read its calls
// and requests after the client has moved into the operation.
auto text_operation(std::shared_ptr<op_data::ConnectorRecord> connector) {
  return Operation<>::builder()
      .service_name("test-service")
      .operation_name("Fetch")
      .http_client(nxr_trelk_runtime_api::client::http::SharedHttpClient(op_data::ScriptedHttpClient(std::move(connector))))
      .no_auth()
      .serializer<std::string>([](std::string path) -> std::expected<op_data::Request, base::BoxError> {
        op_data::Request request;
        (void)request.set_uri(path);
        return request;
      })
      .deserializer<std::string, Failure>([](const op_data::Response& r) -> std::expected<std::string, OrchFailure> {
        // A status other than 200 becomes an operation error, which the caller gets back through
        // as_service_error().
        if (r.status().as_u16() != 200) return std::unexpected(OrchFailure::operation(Failure{r.status().as_u16()}));
        return std::string(r.body().bytes().value_or(""));
      });
}

TEST(Operation, RetriesWithStandardRetryAndNotWithNoRetry) {
  {
    auto connector = std::make_shared<op_data::ConnectorRecord>();
    // Three attempts are just enough: 500, 500, then 200 with the body "third". With a limit of
    // two the call would end on the second failure.
    connector->script({op_data::Reply{500}, op_data::Reply{500}, op_data::Reply{200, "third"}});
    auto op = text_operation(connector)
                  .endpoint_url("http://127.0.0.1:9")
                  .standard_retry(RetryConfig::standard().with_max_attempts(3).with_initial_backoff(std::chrono::milliseconds(1)))
                  .retry_classifier(nxr_trelk_runtime::client::retries::classifiers::HttpStatusCodeClassifier())
                  .build();
    auto r = base::block_on(op.invoke(std::string("/x")));
    ASSERT_TRUE(r) << base::debug_string(r.error());
    EXPECT_EQ(*r, "third");
    EXPECT_EQ(connector->calls(), 3u);
  }
  {
    auto connector = std::make_shared<op_data::ConnectorRecord>();
    // no_retry() comes after standard_retry() and has to win: the first 500 is returned and the
    // 200 behind it is never requested.
    connector->script({op_data::Reply{500}, op_data::Reply{200}});
    auto op = text_operation(connector)
                  .endpoint_url("http://127.0.0.1:9")
                  .standard_retry(RetryConfig::standard().with_max_attempts(3))
                  .no_retry()
                  .build();
    auto r = base::block_on(op.invoke(std::string("/x")));
    ASSERT_FALSE(r);
    const auto* service = r.error().as_service_error();
    ASSERT_NE(service, nullptr) << base::debug_string(r.error());
    EXPECT_EQ(service->err().status, 500);
    EXPECT_EQ(connector->calls(), 1u);
  }
}

// Every event as its plain log line, with the spans around it and their fields.
class LineSink final : public base::log::Sink {
 public:
  void write(const base::log::Event& event) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(base::log::format_plain(event));
  }
  // Hands out a copy made under the lock, so the caller can iterate while events may still arrive.
  // The mutex is mutable because this method is const.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Notes the name of the retry partition each attempt finds in its bag.
class PartitionProbe final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  // Shares the vector with the test, since the probe itself moves into the operation and its hook
  // is const.
  explicit PartitionProbe(std::shared_ptr<std::vector<std::string>> seen) : seen_(std::move(seen)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("PartitionProbe"); }
  std::string_view name() const override { return "PartitionProbe"; }
  nxr_trelk_runtime_api::client::interceptors::HookResult read_before_attempt(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextRef,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&, ConfigBag& bag) const override {
    const auto* partition = bag.load<nxr_trelk_runtime::client::retries::RetryPartition>();
    seen_->push_back(partition ? std::string(partition->name()) : "<none>");
    return {};
  }

 private:
  std::shared_ptr<std::vector<std::string>> seen_;
};

// One call covers several rules: a second endpoint_url() replaces the first, the retry partition
// takes the service name, and log lines written during the call carry its span.
TEST(Operation, TheLastEndpointWinsAndTheSpanNamesTheCall) {
  auto sink = std::make_shared<LineSink>();
  const auto sink_id = base::log::add_sink(sink, std::make_shared<base::log::LevelFilter>(base::log::Level::Trace));
  auto connector = std::make_shared<op_data::ConnectorRecord>();
  auto partitions = std::make_shared<std::vector<std::string>>();
  auto op = text_operation(connector)
                .endpoint_url("http://first.test")
                .endpoint_url("http://127.0.0.1:8080/base")
                .no_retry()
                .interceptor(PartitionProbe(partitions))
                .build();
  // Keeps only whether the call succeeded, so the sink can be removed before the first ASSERT; a
  // failed ASSERT returns at once and would leave it registered.
  const bool ok = base::block_on(op.invoke(std::string("/creds"))).has_value();
  base::log::remove_sink(sink_id);
  ASSERT_TRUE(ok);
  ASSERT_EQ(connector->calls(), 1u);
  EXPECT_EQ(connector->seen[0].uri, "http://127.0.0.1:8080/base/creds");
  // One entry, as no_retry() allows one attempt. No partition was configured here, so the name
  // comes from service_name().
  EXPECT_EQ(*partitions, std::vector<std::string>{"test-service"});
  std::size_t in_span = 0;
  for (const auto& line : sink->lines()) {
    // Matches the span with both fields in order, so a line logged outside the call is not
    // counted.
    if (line.find(" invoke{rpc.service=test-service rpc.method=Fetch}: ") != std::string::npos) ++in_span;
  }
  EXPECT_GT(in_span, 0u);
  EXPECT_NE(base::debug_string(op).find("service_name: \"test-service\""), std::string::npos);
}

// An empty URL is accepted by build() and surfaces as an error from invoke(), before anything is
// sent: the connector counts 0 calls.
TEST(Operation, AnEmptyEndpointFailsTheCallWithoutStopping) {
  auto connector = std::make_shared<op_data::ConnectorRecord>();
  auto op = text_operation(connector).endpoint_url("").no_retry().build();
  auto r = base::block_on(op.invoke(std::string("/x")));
  ASSERT_FALSE(r);
  EXPECT_NE(base::DisplayErrorContext(r.error()).find("URL was unset"), std::string::npos) << base::DisplayErrorContext(r.error());
  EXPECT_EQ(connector->calls(), 0u);
}

// The plugin is added after timeout_config(), yet its 9 s must lose to the builder's 2 s: order
// Defaults decides, not the order of the calls.
TEST(Operation, ADefaultsOrderPluginIsOverriddenByTheBuilder) {
  auto connector = std::make_shared<op_data::ConnectorRecord>();
  Layer layer("early defaults");
  layer.store_put(TimeoutConfig::builder().read_timeout(seconds(9)).build());
  auto early = nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin()
                   .with_config(std::move(layer).freeze())
                   .with_order(nxr_trelk_runtime_api::client::runtime_plugin::Order::Defaults);
  auto op = text_operation(connector)
                .endpoint_url("http://127.0.0.1:9")
                .no_retry()
                .timeout_config(TimeoutConfig::builder().read_timeout(seconds(2)).build())
                .runtime_plugin(std::move(early))
                .build();
  ASSERT_TRUE(base::block_on(op.invoke(std::string("/x"))));
  // The connector records the settings of its one call, so the timeout checked is the one that
  // reached the HTTP client, not merely one stored in a bag.
  ASSERT_EQ(connector->settings.size(), 1u);
  EXPECT_EQ(connector->settings[0].read_timeout(), seconds(2));
}

// Each builder lacks exactly one of the two names, so the text shows which one build() stopped on.
TEST(Operation, BuildNeedsBothNames) {
  EXPECT_DEATH(Operation<>::builder().operation_name("Op").build(), "service_name required");
  EXPECT_DEATH(Operation<>::builder().service_name("svc").build(), "operation_name required");
}

}  // namespace
