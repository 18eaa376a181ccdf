/*
 * Runs the metrics plugin inside real orchestrator calls, with a scripted clock and a recording
 * telemetry provider, and compares what was recorded. The recorder has to be installed before a
 * call runs, because the plugin asks for the provider while its configuration is applied. Expected
 * values follow from the number of clock readings: with instruments and names present, a call of n
 * attempts reads the clock 2 + 2n times, once at each start and each end.
 */
#include "nxr_trelk_runtime/client/metrics.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "base/runtime.hpp"
#include "nxr_trelk_observability/testdata/recording.hpp"
#include "nxr_trelk_runtime/client/orchestrator.hpp"
#include "nxr_trelk_runtime/testdata/operation.hpp"

namespace nxr_trelk_runtime::client::metrics {
namespace {

using namespace std::chrono_literals;
using nxr_trelk_observability::attributes::AttributeValue;
using nxr_trelk_observability::testdata::Recorded;
using nxr_trelk_observability::testdata::Recording;
using nxr_trelk_observability::testdata::RecordingMeterProvider;
using nxr_trelk_observability::testdata::ScopedTelemetryProvider;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::retries::ShouldAttempt;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugins;
namespace op_data = nxr_trelk_runtime::testdata::operation;

// Wall time that answers from a function.
class FnTimeSource final : public TimeSource {
 public:
  explicit FnTimeSource(std::function<SystemTime()> now) : now_(std::move(now)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("FnTimeSource"); }
  SystemTime now() const override { return now_(); }

 private:
  // Called from a const method and possibly from several threads at once, so any changing state
  // sits behind shared pointers in the function and needs its own synchronization.
  std::function<SystemTime()> now_;
};

const SystemTime kStart = SystemTime(std::chrono::seconds(1'700'000'000));

// Each reading 1.5 s after the one before.
FnTimeSource stepping() {
  // Held by shared pointer so that copies of the time source continue one sequence, and atomic
  // because the thread test reads it concurrently. The first reading is kStart itself.
  auto reads = std::make_shared<std::atomic<int>>(0);
  return FnTimeSource([reads] { return kStart + (*reads)++ * 1500ms; });
}

// The given readings (seconds after kStart) in turn, then the last one again.
FnTimeSource readings(std::vector<int> seconds) {
  // A mutex can be neither copied nor moved, while std::function needs a copyable callable. The
  // pair is therefore created in place, filled afterwards and captured by pointer.
  auto state = std::make_shared<std::pair<std::mutex, std::vector<int>>>();
  state->second = std::move(seconds);
  auto next = std::make_shared<std::size_t>(0);
  return FnTimeSource([state, next] {
    std::lock_guard lock(state->first);
    // Stays on the last entry once the list is used up: with four entries, the fifth reading takes
    // index min(4, 3) = 3. The list must not be empty, or size() - 1 would wrap.
    const std::size_t i = std::min(*next, state->second.size() - 1);
    ++*next;
    return kStart + std::chrono::seconds(state->second[i]);
  });
}

MetricsRuntimePlugin plugin(FnTimeSource time, std::optional<Metadata> metadata = std::nullopt) {
  auto builder = MetricsRuntimePluginBuilder().with_scope("metrics-test").with_time_source(std::move(time));
  // The setters consume the builder and return a new one, hence the move and the reassignment.
  if (metadata) builder = std::move(builder).with_metadata(std::move(*metadata));
  return *std::move(builder).build();
}

// A call of the test operation (`op_metadata` in its own layer) with the metrics plugin among
// the client plugins; `replies` answered in turn, each failure retried.
struct Call {
  op_data::Operation op;
  RuntimePlugins plugins;
  Call(MetricsRuntimePlugin metrics, std::optional<Metadata> op_metadata, std::vector<op_data::Step> replies = {}) {
    if (op_metadata) op.layer.store_put(*op_metadata);
    op.connector->script(replies);
    // One retry fewer than replies: three replies give two approvals. Starting at 1 also keeps an
    // empty script at zero retries without an unsigned subtraction.
    for (std::size_t i = 1; i < replies.size(); ++i) op.strategy->retries.push_back(ShouldAttempt::yes());
    plugins = op.plugins().with_client_plugin(std::move(metrics));
  }
  bool run() const {
    // The two names passed here do not reach the metrics; the attributes come from Metadata in the
    // bag. invoke refers to the plugins rather than owning them, so they must live until block_on
    // returns. Each run gets its own bag, which lets one Call be run repeatedly and from several
    // threads.
    auto invoking = orchestrator::invoke("svc", "Op", Input::erase(std::string("in")), plugins);
    return base::block_on(std::move(invoking)).has_value();
  }
};

std::string text_attr(const Recorded& r, const std::string& name) {
  if (!r.attributes || !r.attributes->get(name) || !r.attributes->get(name)->as_string()) return "<none>";
  return *r.attributes->get(name)->as_string();
}

struct Installed {
  // Must stay above the provider, whose initializer uses it.
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  ScopedTelemetryProvider provider{std::make_shared<RecordingMeterProvider>(recording)};
};

TEST(MetricsRuntimePlugin, BuildsWithAScopeOnly) {
  auto missing = MetricsRuntimePluginBuilder().build();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Scope is required for MetricsRuntimePlugin.");

  auto built = MetricsRuntimePluginBuilder().with_scope("nxr_config::imds").build();
  ASSERT_TRUE(built);
  // The plugin does not override order(), so this pins the inherited default.
  EXPECT_EQ(built->order(), nxr_trelk_runtime_api::client::runtime_plugin::Order::Overrides);
  EXPECT_EQ(base::debug_string(*built),
            "MetricsRuntimePlugin { scope: \"nxr_config::imds\", time_source: SharedTimeSource(SystemTimeSource), metadata: None }");
  nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder current("current");
  auto contribution = built->runtime_components(current);
  const std::string components = base::debug_string(contribution.get());
  EXPECT_NE(components.find("\"Metrics\""), std::string::npos) << components;
  EXPECT_NE(components.find("MetricsInterceptor { time_source: SharedTimeSource(SystemTimeSource) }"), std::string::npos)
      << components;
}

TEST(MetricsRuntimePlugin, RecordsEachAttemptAndTheCall) {
  Installed installed;
  // The two 500 replies use up the two scripted approvals, and the 200 ends the loop.
  Call call(plugin(stepping()), Metadata("Op", "svc"), {op_data::Reply{500}, op_data::Reply{500}, op_data::Reply{200}});
  ASSERT_TRUE(call.run());
  EXPECT_EQ(call.op.connector->calls(), 3u);

  auto instruments = installed.recording->instruments();
  // Two in spite of three attempts: the instruments are made once per call, the call's histogram
  // first.
  ASSERT_EQ(instruments.size(), 2u);
  EXPECT_EQ(instruments[0].scope, "metrics-test");
  EXPECT_EQ(instruments[0].name, "trelk.client.call.duration");
  EXPECT_EQ(instruments[0].units, "s");
  EXPECT_EQ(instruments[0].description,
            "Overall call duration (including retries and time to send or receive request and response body)");
  EXPECT_EQ(instruments[1].name, "trelk.client.call.attempt.duration");
  EXPECT_EQ(instruments[1].units, "s");
  EXPECT_EQ(instruments[1].description,
            "The time it takes to connect to the service, send the request, and get back HTTP status code and headers "
            "(including time queued waiting to be sent)");

  auto attempts = installed.recording->records_of("trelk.client.call.attempt.duration");
  ASSERT_EQ(attempts.size(), 3u);
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(attempts[i].value, 1.5);  // exactly: the readings are 1.5 s apart
    EXPECT_EQ(text_attr(attempts[i], "rpc.service"), "svc");
    EXPECT_EQ(text_attr(attempts[i], "rpc.method"), "Op");
    ASSERT_NE(attempts[i].attributes->get("attempt"), nullptr);
    EXPECT_EQ(*attempts[i].attributes->get("attempt"), AttributeValue::I64(static_cast<std::int64_t>(i + 1)));
  }
  auto calls = installed.recording->records_of("trelk.client.call.duration");
  ASSERT_EQ(calls.size(), 1u);
  // From the first reading to the eighth there are seven steps, and 7 * 1.5 = 10.5.
  EXPECT_EQ(calls[0].value, 10.5);  // eight readings: the call's start, three attempts, the end
  // Just the service and method names; the attempt number belongs to the attempt records.
  EXPECT_EQ(calls[0].attributes->size(), 2u);
  EXPECT_EQ(text_attr(calls[0], "rpc.method"), "Op");
}

TEST(MetricsRuntimePlugin, WhatIsRecordedWhenSomethingIsMissing) {
  struct Case {
    std::string_view name;
    FnTimeSource time;
    std::optional<Metadata> plugin_metadata;
    std::optional<Metadata> op_metadata;
    bool provider_unavailable;
    std::vector<double> attempt_values;
    std::vector<double> call_values;
    std::string method;
  };
  // One attempt reads the clock four times: call start, attempt start, attempt end, call end. With
  // {10, 20, 5, 30} the attempt would last 5 - 20, so it is dropped, while the call gives 30 - 10
  // = 20. With {10, 20, 25, 3} the attempt gives 5 and the call is dropped. The stepping clock
  // gives 1.5 for the attempt and 3 * 1.5 = 4.5 for the call.
  Case cases[] = {
      {"no metadata anywhere", stepping(), std::nullopt, std::nullopt, false, {}, {}, ""},
      {"the plugin's metadata", stepping(), Metadata("PluginOp", "plugin-svc"), std::nullopt, false, {1.5}, {4.5}, "PluginOp"},
      {"the operation's metadata wins", stepping(), Metadata("PluginOp", "plugin-svc"), Metadata("Op", "svc"), false, {1.5},
       {4.5}, "Op"},
      {"the clock goes back during the attempt", readings({10, 20, 5, 30}), std::nullopt, Metadata("Op", "svc"), false, {},
       {20}, "Op"},
      {"the clock goes back before the end", readings({10, 20, 25, 3}), std::nullopt, Metadata("Op", "svc"), false, {5}, {},
       "Op"},
      {"the clock stands still", readings({10}), std::nullopt, Metadata("Op", "svc"), false, {0}, {0}, "Op"},
      {"the provider cannot be read", stepping(), std::nullopt, Metadata("Op", "svc"), true, {}, {}, ""},
  };
  for (auto& c : cases) {
    // A new recorder for each case, so earlier records cannot leak into the comparison.
    Installed installed;
    Call call(plugin(std::move(c.time), c.plugin_metadata), c.op_metadata);
    {
      std::optional<nxr_trelk_observability::testdata::HeldWriteLock> writer;
      // Held just for the duration of the call, which must succeed even though its telemetry is
      // lost.
      if (c.provider_unavailable) writer.emplace();
      EXPECT_TRUE(call.run()) << c.name;
    }
    std::vector<double> attempt_values, call_values;
    for (const auto& r : installed.recording->records_of(ATTEMPT_DURATION)) {
      attempt_values.push_back(r.value);
      EXPECT_EQ(text_attr(r, "rpc.method"), c.method) << c.name;
    }
    for (const auto& r : installed.recording->records_of(CALL_DURATION)) {
      call_values.push_back(r.value);
      EXPECT_EQ(text_attr(r, "rpc.method"), c.method) << c.name;
    }
    // Comparing whole vectors also catches a surplus record, such as one for a dropped
    // measurement.
    EXPECT_EQ(attempt_values, c.attempt_values) << c.name;
    EXPECT_EQ(call_values, c.call_values) << c.name;
    if (c.provider_unavailable) {
      EXPECT_TRUE(installed.recording->instruments().empty()) << c.name;
    }
  }
}

TEST(MetricsRuntimePlugin, SecondsKeepTheirNanoseconds) {
  EXPECT_EQ(seconds_between(kStart, kStart + 2s + 250ms), 2.25);
  // The smallest step must survive the conversion: 0 whole seconds plus 1 / 1e9.
  EXPECT_EQ(seconds_between(kStart, kStart + 1ns), 1e-9);
  EXPECT_EQ(seconds_between(kStart + 1ns, kStart), std::nullopt);
}

TEST(MetricsRuntimePlugin, CallsOnEightThreadsRecordSideBySide) {
  Installed installed;
  // One Call, and so one plugin and one clock, serves all the threads. Readings interleave, so
  // durations vary from run to run and just the counts are checked. The shared counter only grows,
  // so no end comes before its start and no record is dropped.
  Call call(plugin(stepping()), Metadata("Op", "svc"));
  constexpr int kThreads = 8, kCalls = 20;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) ok += call.run() ? 1 : 0;
    });
  }
  // The threads use locals by reference, and the totals are final only after the join.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kCalls);
  // Each call makes a single attempt, so both histograms hold 8 * 20 = 160 records.
  EXPECT_EQ(installed.recording->records_of(ATTEMPT_DURATION).size(), std::size_t{kThreads * kCalls});
  EXPECT_EQ(installed.recording->records_of(CALL_DURATION).size(), std::size_t{kThreads * kCalls});
}

}  // namespace
}  // namespace nxr_trelk_runtime::client::metrics
