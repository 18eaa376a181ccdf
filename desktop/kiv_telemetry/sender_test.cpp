// The senders of the telemetry client: the metric post against a loopback metrics fake that
// checks signatures, and the completion-service records as a capturing completion service gets
// them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "base/sync.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "kiv_telemetry/endpoint.hpp"
#include "kiv_telemetry/lib.hpp"
#include "kiv_telemetry/util.hpp"
#include "kiv_util/constants.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_credential_types/provider/credentials.hpp"
#include "nxr_trelk_http_client/testdata/trusting_client.hpp"
#include "orvn_fennick_telemetry_client/testdata/fake_metrics.hpp"
#include "test_support/env.hpp"
#include "test_support/plain_log.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_telemetry {
namespace {

using namespace std::chrono_literals;
using kiv_telemetry_core::Duration;
using kiv_telemetry_core::Event;
using kiv_telemetry_core::EventType;
using kiv_telemetry_core::SuggestionState;
using nlohmann::json;
using orvn_fennick_telemetry_client::testdata::FakeMetrics;
namespace sy = orvn_sayloom_client::types;

// What a capturing completion service was given, one entry per SendTelemetryEvent.
struct Sent {
  sy::TelemetryEvent record;
  sy::UserContext context;
  sy::OptOutPreference preference;
};
struct Captured {
  std::mutex mutex;
  std::vector<Sent> sent;
  std::vector<Sent> all() {
    std::lock_guard lock(mutex);
    return sent;
  }
};

// A completion service that records each call and answers `fail` as the request's error.
CompletionService capturing(std::shared_ptr<Captured> captured, std::optional<std::string> fail = std::nullopt) {
  return [captured, fail](sy::TelemetryEvent record, sy::UserContext context,
                          sy::OptOutPreference preference) -> base::awaitable<std::expected<void, base::BoxError>> {
    {
      std::lock_guard lock(captured->mutex);
      captured->sent.push_back({std::move(record), std::move(context), preference});
    }
    if (fail) co_return std::unexpected(base::BoxError::msg(*fail));
    co_return std::expected<void, base::BoxError>{};
  };
}

orvn_fennick_telemetry_client::client::Client metrics_client(const FakeMetrics& fake) {
  using namespace orvn_fennick_telemetry_client;
  return client::Client::from_conf(
      config::Builder()
          .behavior_version(nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .region(nxr_types::region::Region::from_static("us-east-1"))
          .credentials_provider(nxr_credential_types::provider::credentials::SharedCredentialsProvider(
              nxr_credential_types::credentials_impl::Credentials("TESTKEYID", "made+up/secret+key+of+the+tests",
                                                                  std::string("SESSION"), std::nullopt, "test")))
          .endpoint_resolver(std::make_shared<const endpoint::StaticEndpoint>(fake.url()))
          .http_client(nxr_trelk_http_client::testdata::client_trusting_ca1())
          .retry_config(nxr_trelk_types::retry::RetryConfig::standard().with_initial_backoff(1ms))
          .build());
}

// Each case runs on fresh settings (telemetry on unless the case turns it off) with no stored
// log-in token, and waits for the tasks it spawned.
class Senders : public ::testing::Test {
 protected:
  Senders() {
    event::testing::set_start_url_lookup([]() -> base::awaitable<std::optional<std::string>> { co_return std::nullopt; });
  }
  ~Senders() override {
    EXPECT_TRUE(test_support::wait_until([] { return JOIN_SET().set.is_empty(); }, 60s));
    event::testing::set_start_url_lookup({});
  }

  static event::AppTelemetryEvent app_event(EventType::Kind kind) {
    return base::block_on(event::AppTelemetryEvent::from_event(Event::new_(EventType(std::move(kind)))));
  }
  // Both roads of the direct send: the record, then the metric post.
  static void send(const Client& client, const event::AppTelemetryEvent& e) {
    base::block_on([](const Client& c, event::AppTelemetryEvent e) -> base::awaitable<void> {
      auto record = c.send_sy_telemetry_event(e);
      co_await std::move(record);
      auto post = c.send_telemetry_fennick_metric(std::move(e));
      co_await std::move(post);
    }(client, e));
  }
  static void wait_idle() { ASSERT_TRUE(test_support::wait_until([] { return JOIN_SET().set.is_empty(); }, 60s)); }

  test_support::TempDir dir_;
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().string()};
  test_support::ScopedEnv disabled_{"TAVI_DISABLE_TELEMETRY", std::nullopt};
  kiv_settings::testing::ScopedGlobals globals_;
  const base::Uuid id_ = base::Uuid::parse_str("0a1b2c3d-4e5f-4061-8723-a4b5c6d7e8f9").value();
  std::shared_ptr<Captured> captured_ = std::make_shared<Captured>();
};

TEST_F(Senders, TerminalInteractionRecords) {
  FakeMetrics fake;
  Client client(id_, metrics_client(fake), capturing(captured_));
  struct Row {
    SuggestionState state;
    bool accepted;
  };
  for (const Row& row : {Row{SuggestionState::Accept, true}, Row{SuggestionState::Discard, false}}) {
    send(client, app_event(EventType::TranslationActioned{Duration::from_nanos(1500ms), row.state, "kitty", "0.3",
                                                         "zsh", "5.9"}));
  }
  send(client, app_event(EventType::CompletionInserted{"git", "kitty", "bash"}));
  wait_idle();
  auto sent = captured_->all();
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto* r = sent[i].record.as_terminal_user_interaction_event();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->terminal_user_interaction_event_type()->as_str(), "SAYLOOM_TERMINAL_TRANSLATION_ACTION");
    EXPECT_EQ(r->time_to_suggestion(), 1500);
    EXPECT_EQ(r->is_completion_accepted(), i == 0);
    EXPECT_EQ(r->terminal_version(), "0.3");
    EXPECT_EQ(r->shell_version(), "5.9");
    EXPECT_FALSE(r->duration());
    EXPECT_FALSE(r->cli_tool_command());
    EXPECT_EQ(sent[i].preference.as_str(), "OPTIN");
    EXPECT_EQ(sent[i].context.client_id(), id_.to_string());
  }
  const auto* inserted = sent[2].record.as_terminal_user_interaction_event();
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(inserted->terminal_user_interaction_event_type()->as_str(), "SAYLOOM_TERMINAL_COMPLETION_INSERTED");
  EXPECT_EQ(inserted->cli_tool_command(), "git");
  EXPECT_EQ(inserted->terminal(), "kitty");
  EXPECT_EQ(inserted->shell(), "bash");
  EXPECT_FALSE(inserted->terminal_version());
  EXPECT_FALSE(inserted->shell_version());
  EXPECT_FALSE(inserted->time_to_suggestion());
  EXPECT_FALSE(inserted->is_completion_accepted());
  // Each event also made its one metric post.
  EXPECT_EQ(fake.requests().size(), 3u);
}

TEST_F(Senders, TriggerDecisionRecords) {
  Client client(id_, std::nullopt, capturing(captured_));
  struct Row {
    SuggestionState state;
    std::int32_t chars;
    std::chrono::nanoseconds latency;
    const char* expected_state;
    std::int32_t expected_chars;
    double expected_latency;
  };
  const Row rows[] = {{SuggestionState::Empty, 12, 1s, "REJECT", 0, 1000.0},
                      {SuggestionState::Accept, 12, 250ms, "ACCEPT", 12, 250.0},
                      {SuggestionState::Reject, 7, 1234567us, "REJECT", 0, 1234.567}};
  for (const Row& row : rows) {
    send(client, app_event(EventType::InlineShellCompletionActioned{"s1", "r1", row.state, 40, row.chars, 3,
                                                                   Duration::from_nanos(row.latency), "kitty", "0.3",
                                                                   "zsh", "5.9"}));
  }
  wait_idle();
  auto sent = captured_->all();
  ASSERT_EQ(sent.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const auto* r = sent[i].record.as_user_trigger_decision_event();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->session_id(), "s1");
    EXPECT_EQ(r->request_id(), "r1");
    EXPECT_EQ(r->suggestion_state().as_str(), rows[i].expected_state);
    EXPECT_EQ(r->accepted_character_count(), rows[i].expected_chars);
    EXPECT_DOUBLE_EQ(r->recommendation_latency_milliseconds(), rows[i].expected_latency);
    EXPECT_EQ(r->number_of_recommendations(), 3);
    EXPECT_EQ(r->generated_line(), 1);
    EXPECT_EQ(r->completion_type().as_str(), "LINE");
    EXPECT_EQ(r->programming_language().language_name(), "shell");
    EXPECT_EQ(r->suggestion_reference_count(), 0);
    EXPECT_FALSE(r->customization_qel());
    EXPECT_FALSE(r->trigger_to_response_latency_milliseconds());
    EXPECT_FALSE(r->perceived_latency_milliseconds());
  }
}

TEST_F(Senders, ChatRecordsAndKindsWithoutARecord) {
  FakeMetrics fake;
  Client client(id_, metrics_client(fake), capturing(captured_));
  send(client, app_event(EventType::ChatAddedMessage{"conv", "msg", 4096}));
  send(client, app_event(EventType::DashboardPageViewed{"/settings"}));
  wait_idle();
  auto sent = captured_->all();
  ASSERT_EQ(sent.size(), 1u);
  const auto* chat = sent[0].record.as_chat_add_message_event();
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(*chat, *std::move(sy::ChatAddMessageEvent::builder().conversation_id("conv").message_id("msg")).build());
  EXPECT_EQ(fake.requests().size(), 2u);

  // Without a completion service only the metric post goes out.
  Client bare(id_, metrics_client(fake), std::nullopt);
  send(bare, app_event(EventType::CompletionInserted{"git", std::nullopt, std::nullopt}));
  wait_idle();
  EXPECT_EQ(captured_->all().size(), 1u);
  EXPECT_EQ(fake.requests().size(), 3u);
}

TEST_F(Senders, TheMetricPostCarriesTheProductAndMachine) {
  FakeMetrics fake;
  Client client(id_, metrics_client(fake), std::nullopt);
  auto e = app_event(EventType::DashboardPageViewed{"/settings"});
  auto expected_name = Event(e.event()).into_metric_datum()->metric_name;
  send(client, e);
  ASSERT_TRUE(test_support::wait_until([&] { return fake.requests().size() == 1; }, 60s));
  const json r = fake.requests()[0];
  EXPECT_TRUE(r["signature"]["ok"].get<bool>()) << r.dump();
  const json body = json::parse(r["body"].get<std::string>());
  EXPECT_EQ(body["NXRProduct"], "Sayloom for Terminal");
  EXPECT_EQ(body["NXRProductVersion"], std::string(kiv_util::constants::APP_VERSION));
  EXPECT_EQ(body["ClientID"], id_.to_string());
  EXPECT_EQ(body["OS"], "linux");
  EXPECT_EQ(body["OSArchitecture"], "x86_64");
  EXPECT_EQ(body["OSVersion"], os_version_text(kiv_util::system_info::os_version()));
  ASSERT_EQ(body["MetricData"].size(), 1u);
  EXPECT_EQ(body["MetricData"][0]["MetricName"], expected_name);
  EXPECT_FALSE(body.contains("ParentProduct"));
  // An undetected version is sent as the empty text.
  EXPECT_EQ(os_version_text(std::nullopt), "");
}

TEST_F(Senders, OptedOutSendsTheRecordMarkedAndNoMetric) {
  FakeMetrics fake;
  disabled_.set("1");
  Client client(util::get_client_id(), metrics_client(fake), capturing(captured_));
  send(client, app_event(EventType::CompletionInserted{"git", std::nullopt, std::nullopt}));
  send(client, app_event(EventType::DashboardPageViewed{"/settings"}));
  wait_idle();
  auto sent = captured_->all();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].preference.as_str(), "OPTOUT");
  EXPECT_EQ(sent[0].context.client_id(), util::DISABLED_CLIENT_ID.to_string());
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(opt_out_preference().as_str(), "OPTOUT");
  disabled_.set(std::nullopt);
  EXPECT_EQ(opt_out_preference().as_str(), "OPTIN");
}

TEST_F(Senders, FailuresAreLoggedAndDropped) {
  test_support::PlainLogCapture log;
  FakeMetrics fake(FakeMetrics::Script{{"/metrics", {R"({"status":500,"body":"down"})", R"({"status":500,"body":"down"})",
                                                     R"({"status":500,"body":"down"})"}}});
  Client client(id_, metrics_client(fake), capturing(captured_, "the completion service is down"));
  auto e = app_event(EventType::ChatAddedMessage{"conv", "msg", std::nullopt});
  auto name = Event(e.event()).into_metric_datum()->metric_name;
  send(client, e);
  wait_idle();
  const std::string text = log.text();
  EXPECT_NE(text.find("Failed to post metric"), std::string::npos) << text;
  EXPECT_NE(text.find("metric_name=" + name), std::string::npos) << text;
  EXPECT_NE(text.find("err=service error: unhandled error"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to send telemetry event err=the completion service is down"), std::string::npos) << text;
}

// The caller waits only for the spawn: the post and the record are still in flight when the
// senders return.
TEST_F(Senders, TheCallerNeverWaitsForTheNetwork) {
  FakeMetrics fake(FakeMetrics::Script{{"/metrics", {R"({"status":200,"delay":3,"body":""})"}}});
  auto gate = std::make_shared<base::Semaphore>(0);
  auto record_done = std::make_shared<std::atomic<bool>>(false);
  CompletionService held = [gate, record_done](sy::TelemetryEvent, sy::UserContext,
                                               sy::OptOutPreference) -> base::awaitable<std::expected<void, base::BoxError>> {
    auto permit = co_await gate->acquire();
    record_done->store(true);
    co_return std::expected<void, base::BoxError>{};
  };
  Client client(id_, metrics_client(fake), held);
  send(client, app_event(EventType::CompletionInserted{"git", std::nullopt, std::nullopt}));
  EXPECT_FALSE(record_done->load());
  EXPECT_FALSE(JOIN_SET().set.is_empty());
  gate->add_permits(1);
  ASSERT_TRUE(test_support::wait_until([&] { return record_done->load() && fake.requests().size() == 1; }, 60s));
  wait_idle();
}

}  // namespace
}  // namespace kiv_telemetry
