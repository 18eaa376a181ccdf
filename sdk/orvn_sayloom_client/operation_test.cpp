// The operation pipeline and the paginators of both completion-service clients, end to end
// against the fake JSON 1.0 service on loopback (plain HTTP and TLS with the test PKI), over the
// SDK's pooled connector: the request envelope and bodies, success and error statuses, paging,
// retries, signing and the response's debug event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "base/task.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_credential_types/provider/credentials.hpp"
#include "nxr_runtime/testdata/signing.hpp"
#include "nxr_trelk_http_client/testdata/trusting_client.hpp"
#include "nxr_trelk_runtime/client/orchestrator.hpp"
#include "nxr_trelk_runtime/testdata/channel_body.hpp"
#include "nxr_trelk_runtime/testdata/recording_sleep.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "orvn_brenvic_client/client.hpp"
#include "orvn_sayloom_client/client.hpp"
#include "orvn_sayloom_client/testdata/fake_service.hpp"
#include "test_support/plain_log.hpp"
#include "test_support/wait.hpp"

namespace orvn_sayloom_client {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nxr_runtime::generated_paginator::PaginationError;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_trelk_types::retry::RetryConfig;
using nxr_trelk_types::timeout::TimeoutConfig;
using operation::list_available_customizations::ListAvailableCustomizationsInput;
using operation::list_available_customizations::ListAvailableCustomizationsPaginator;
using operation::list_available_profiles::ListAvailableProfilesError;
using operation::list_available_profiles::ListAvailableProfilesInput;
using operation::list_available_profiles::ListAvailableProfilesOp;
using operation::list_available_profiles::ListAvailableProfilesPaginator;
using testdata::FakeOptions;
using testdata::FakeService;
using testdata::header_values;

constexpr std::string_view kProfiles = "OrvaneSayloomService.ListAvailableProfiles";
constexpr std::string_view kCustomizations = "OrvaneSayloomService.ListAvailableCustomizations";

json answer(int status, json body, json headers = json::array()) {
  return {{"status", status}, {"json", std::move(body)}, {"headers", std::move(headers)}};
}
json page(std::vector<std::string> qels, std::optional<std::string> next = std::nullopt) {
  json profiles = json::array();
  for (auto& q : qels) profiles.push_back({{"qel", q}, {"profileName", "p-" + q}});
  json body = {{"profiles", profiles}};
  if (next) body["nextToken"] = *next;
  return answer(200, body);
}
json error_answer(int status, std::string_view code, json headers = json::array()) {
  return answer(status, {{"__type", code}, {"message", "no"}}, std::move(headers));
}
json header(std::string_view name, std::string_view value) { return json::array({name, value}); }
// The fake's script: the answers of each target, in order.
json routes(std::initializer_list<std::pair<std::string_view, std::vector<json>>> list) {
  json out = json::object();
  for (const auto& [target, answers] : list) out[std::string(target)] = json(answers);
  return out;
}

using nxr_trelk_runtime::testdata::RecordingSleep;

config::Builder bearer_builder(const std::string& url) {
  return config::Builder::from(nxr_types::sdk_config::SdkConfig::builder().behavior_version(BehaviorVersion::latest()).build())
      .endpoint_url(url)
      .http_client(nxr_trelk_http_client::testdata::client_trusting_ca1())
      .retry_config(RetryConfig::standard().with_max_attempts(3).with_initial_backoff(1ms))
      .bearer_token_resolver(nxr_trelk_runtime_api::client::identity::SharedIdentityResolver(nxr_runtime::testdata::FixedIdentity(
          Identity(nxr_trelk_runtime_api::client::identity::http::Token("test-token", std::nullopt), std::nullopt))));
}
Client bearer(const FakeService& fake) { return Client::from_conf(bearer_builder(fake.url()).build()); }

template <class T>
std::vector<T> drain(nxr_trelk_async::future::pagination_stream::PaginationStream<T> stream) {
  std::vector<T> items;
  while (auto item = ::base::block_on(stream.next())) items.push_back(std::move(*item));
  return items;
}

std::optional<std::string> next_token_sent(const json& request) {
  auto body = json::parse(request["body"].get<std::string>());
  if (!body.contains("nextToken")) return std::nullopt;
  return body["nextToken"].get<std::string>();
}

TEST(OperationPipeline, ListOperationsSendTheJson10EnvelopeWithCompactBodiesInMemberOrder) {
  FakeService fake(routes({{std::string(kProfiles), {page({})}},
                    {std::string(kCustomizations), {answer(200, {{"customizations", json::array()}})}}}));
  auto client = bearer(fake);

  ASSERT_EQ(drain(client.list_available_profiles().into_paginator().send()).size(), 1u);
  drain(ListAvailableProfilesPaginator(client.handle(), ListAvailableProfilesInput::builder().max_results(0)).send());
  drain(ListAvailableProfilesPaginator(client.handle(), std::move(ListAvailableProfilesInput::builder().max_results(-7)))
            .send());
  drain(client.list_available_customizations().into_paginator().send());
  drain(ListAvailableCustomizationsPaginator(
            client.handle(),
            std::move(ListAvailableCustomizationsInput::builder().profile_qel("qel:a\"b/c").next_token("t\n1").max_results(5)))
            .send());

  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["path"], "/");
  EXPECT_EQ(sent[0]["body"], "{}");
  EXPECT_EQ(header_values(sent[0], "content-length"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(header_values(sent[0], "content-type"), (std::vector<std::string>{"application/x-orv-json-1.0"}));
  EXPECT_EQ(header_values(sent[0], "x-orv-target"), (std::vector<std::string>{std::string(kProfiles)}));
  EXPECT_EQ(header_values(sent[0], "authorization"), (std::vector<std::string>{"Bearer test-token"}));
  EXPECT_EQ(sent[1]["body"], "{\"maxResults\":0}");
  EXPECT_EQ(sent[2]["body"], "{\"maxResults\":-7}");
  EXPECT_EQ(sent[3]["body"], "{}");
  EXPECT_EQ(header_values(sent[3], "x-orv-target"), (std::vector<std::string>{std::string(kCustomizations)}));
  EXPECT_EQ(sent[4]["body"], "{\"maxResults\":5,\"nextToken\":\"t\\n1\",\"profileQel\":\"qel:a\\\"b/c\"}");
  EXPECT_EQ(header_values(sent[4], "content-length"),
            (std::vector<std::string>{std::to_string(sent[4]["body"].get<std::string>().size())}));
  // The paginator's requests carry the Paginator business metric.
  const auto ua = header_values(sent[0], "x-orv-user-agent");
  ASSERT_EQ(ua.size(), 1u);
  EXPECT_NE(ua[0].find(" m/E,C "), std::string::npos) << ua[0];
}

TEST(OperationPipeline, HeaderSettingsCanLeaveOutTheDefaultContentType) {
  FakeService fake(routes({{std::string(kProfiles), {page({})}}}));
  nxr_trelk_types::config_bag::Layer layer("settings");
  layer.store_put(config::HeaderSerializationSettings().with_skip_default_content_type(true));
  auto client = Client::from_conf(
      bearer_builder(fake.url())
          .runtime_plugin(nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin().with_config(std::move(layer).freeze()))
          .build());
  drain(client.list_available_profiles().into_paginator().send());
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(header_values(sent[0], "content-type").empty());
  EXPECT_EQ(header_values(sent[0], "x-orv-target"), (std::vector<std::string>{std::string(kProfiles)}));
  EXPECT_EQ(header_values(sent[0], "content-length"), (std::vector<std::string>{"2"}));
}

TEST(OperationPipeline, StatusesFrom200To299AreSuccessAndOthersAreTheOperationsErrors) {
  FakeService fake(routes({{std::string(kProfiles),
                     {answer(299, {{"profiles", json::array({{{"qel", "q1"}}})}}, json::array({header("x-orvn-requestid", "r-299")})),
                      answer(200, json::object()), answer(300, {{"__type", "ThrottlingException"}})}}}));
  auto client = bearer(fake);
  auto pages = drain(client.list_available_profiles().into_paginator().send());
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_TRUE(pages[0]);
  ASSERT_EQ(pages[0]->profiles().size(), 1u);
  EXPECT_EQ(pages[0]->profiles()[0].qel(), "q1");
  EXPECT_EQ(pages[0]->request_id(), std::optional<std::string>("r-299"));

  // No "profiles": an empty list, no token, no request id.
  pages = drain(client.list_available_profiles().into_paginator().send());
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_TRUE(pages[0]);
  EXPECT_TRUE(pages[0]->profiles().empty());
  EXPECT_EQ(pages[0]->next_token(), std::nullopt);
  EXPECT_EQ(pages[0]->request_id(), std::nullopt);

  // 300 is an error (a throttling error is retried, the script repeats its last answer).
  pages = drain(client.list_available_profiles().into_paginator().send());
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_FALSE(pages[0]);
  const auto* service = pages[0].error().as_service_error();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->err().code(), std::optional<std::string_view>("ThrottlingException"));
  EXPECT_EQ(fake.requests().size(), 2u + 3u);

  // 199 never comes over HTTP/1.1 as a final answer: the deserializer is asked directly.
  for (std::uint16_t status : {199, 300, 404}) {
    nxr_trelk_runtime_api::http::Response raw(*nxr_trelk_runtime_api::http::StatusCode::try_from(status),
                                              nxr_trelk_types::body::SdkBody("{\"__type\":\"ValidationException\"}"));
    auto out = operation::list_available_profiles::ListAvailableProfilesResponseDeserializer().deserialize_nonstreaming(raw);
    ASSERT_FALSE(out) << status;
  }
  nxr_trelk_runtime_api::http::Response ok(*nxr_trelk_runtime_api::http::StatusCode::try_from(299),
                                           nxr_trelk_types::body::SdkBody(""));
  EXPECT_TRUE(operation::list_available_profiles::ListAvailableProfilesResponseDeserializer().deserialize_nonstreaming(ok));
}

struct PagingCase {
  std::string name;
  std::vector<json> answers;
  std::size_t pages;            // items that are pages
  std::optional<std::string> error;  // then an error item whose text contains this
  std::vector<std::optional<std::string>> tokens_sent;
};

TEST(Paginator, FollowsNextTokensAndStopsAtTheEndATokenRepeatOrAnError) {
  const std::vector<PagingCase> cases = {
      {"one page", {page({"a"})}, 1, std::nullopt, {std::nullopt}},
      {"empty token", {page({"a"}, "")}, 1, std::nullopt, {std::nullopt}},
      {"same token again", {page({"a"}, "A"), page({"b"}, "A")}, 2, std::nullopt, {std::nullopt, "A"}},
      {"earlier token again", {page({"a"}, "A"), page({"b"}, "B"), page({"c"}, "A")}, 3,
       "the service repeated an earlier page token", {std::nullopt, "A", "B"}},
      {"error on page 3", {page({"a"}, "A"), page({"b"}, "B"), error_answer(400, "ValidationException")}, 2,
       "service error", {std::nullopt, "A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService fake(routes({{std::string(kProfiles), c.answers}}));
    auto items = drain(bearer(fake).list_available_profiles().into_paginator().send());
    ASSERT_EQ(items.size(), c.pages + (c.error ? 1 : 0));
    for (std::size_t i = 0; i < c.pages; ++i) EXPECT_TRUE(items[i]) << i;
    if (c.error) {
      ASSERT_FALSE(items.back());
      EXPECT_NE(::base::DisplayErrorContext(items.back().error()).find(*c.error), std::string::npos)
          << ::base::DisplayErrorContext(items.back().error());
    }
    auto sent = fake.requests();
    std::vector<std::optional<std::string>> tokens;
    for (const auto& r : sent) tokens.push_back(next_token_sent(r));
    EXPECT_EQ(tokens, c.tokens_sent);
  }
}

TEST(Paginator, CollectsPagesInOrderAndRepeatsTheProfileOfEveryRequest) {
  json customizations_page1 = answer(200, {{"customizations", json::array({{{"qel", "c1"}}, {{"qel", "c2"}}})}, {"nextToken", "N"}});
  json customizations_page2 = answer(200, {{"customizations", json::array({{{"qel", "c3"}}})}});
  FakeService fake(routes({{std::string(kProfiles), {page({"p1", "p2"}, "T"), page({"p3", "p4"})}},
                    {std::string(kCustomizations), {customizations_page1, customizations_page2}}}));
  auto client = bearer(fake);
  std::vector<std::string> qels;
  for (auto& item : drain(client.list_available_profiles().into_paginator().send())) {
    ASSERT_TRUE(item);
    for (const auto& p : item->profiles()) qels.push_back(p.qel());
  }
  EXPECT_EQ(qels, (std::vector<std::string>{"p1", "p2", "p3", "p4"}));

  qels.clear();
  for (auto& item : drain(client.list_available_customizations().profile_qel("my-profile").into_paginator().send())) {
    ASSERT_TRUE(item);
    for (const auto& c : item->customizations()) qels.push_back(c.qel());
  }
  EXPECT_EQ(qels, (std::vector<std::string>{"c1", "c2", "c3"}));
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2]["body"], "{\"profileQel\":\"my-profile\"}");
  EXPECT_EQ(sent[3]["body"], "{\"nextToken\":\"N\",\"profileQel\":\"my-profile\"}");
}

TEST(Paginator, NeverReadsAheadAndADroppedStreamSendsNoFurtherRequest) {
  FakeService fake(routes({{std::string(kProfiles), {page({"a"}, "A"), page({"b"}, "B"), page({"c"})}}}));
  auto client = bearer(fake);
  {
    auto stream = client.list_available_profiles().into_paginator().send();
    EXPECT_TRUE(fake.requests().empty());  // nothing before the first next
    auto first = ::base::block_on(stream.next());
    ASSERT_TRUE(first && *first);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(fake.requests().size(), 1u);  // the second page waits for the consumer
  }
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(fake.requests().size(), 1u);
}

// Answers every request with an empty page and a token never seen before.
class EndlessPages final : public nxr_trelk_runtime_api::client::http::HttpConnector {
 public:
  explicit EndlessPages(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("EndlessPages"); }
  nxr_trelk_runtime_api::client::http::HttpConnectorFuture call(nxr_trelk_runtime_api::http::Request) const override {
    const int n = ++*count_;
    return std::expected<nxr_trelk_runtime_api::http::Response, nxr_trelk_runtime_api::client::result::ConnectorError>(
        nxr_trelk_runtime_api::http::Response(*nxr_trelk_runtime_api::http::StatusCode::try_from(200),
                                              nxr_trelk_types::body::SdkBody(fmt::format("{{\"profiles\":[],\"nextToken\":\"t{}\"}}", n))));
  }

 private:
  std::shared_ptr<std::atomic<int>> count_;
};
class EndlessClient final : public nxr_trelk_runtime_api::client::http::HttpClient {
 public:
  explicit EndlessClient(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("EndlessClient"); }
  nxr_trelk_runtime_api::client::http::SharedHttpConnector http_connector(
      const nxr_trelk_runtime_api::client::http::HttpConnectorSettings&,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&) const override {
    return nxr_trelk_runtime_api::client::http::SharedHttpConnector(EndlessPages(count_));
  }

 private:
  std::shared_ptr<std::atomic<int>> count_;
};

TEST(Paginator, StopsWithAnErrorAfterTheLastPageItMayAskFor) {
  auto count = std::make_shared<std::atomic<int>>(0);
  auto client = Client::from_conf(bearer_builder("http://127.0.0.1:1")
                                      .http_client(nxr_trelk_runtime_api::client::http::SharedHttpClient(EndlessClient(count)))
                                      .build());
  auto items = drain(client.list_available_profiles().into_paginator().send());
  ASSERT_EQ(items.size(), nxr_runtime::generated_paginator::MAX_PAGES + 1);
  EXPECT_EQ(count->load(), 1000);
  ASSERT_FALSE(items.back());
  const auto* failure = items.back().error().as_construction_failure();
  ASSERT_NE(failure, nullptr);
  const auto* why = failure->source->downcast_ref<PaginationError>();
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(why->kind(), PaginationError::Kind::TooManyPages);
  EXPECT_EQ(why->message(), "the service offered more than 1000 pages; paging stopped");
}

TEST(OperationPipeline, RetriesRestartFromTheCheckpointWithOneInvocationId) {
  FakeService fake(routes({{std::string(kProfiles), {error_answer(503, "ServiceUnavailable"), error_answer(503, "ServiceUnavailable"), page({"a"})}}}));
  auto items = drain(bearer(fake).list_available_profiles().into_paginator().send());
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0]) << ::base::DisplayErrorContext(items[0].error());
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3u);
  const auto id = header_values(sent[0], "orv-sdk-invocation-id");
  ASSERT_EQ(id.size(), 1u);
  for (const auto& r : sent) {
    EXPECT_EQ(header_values(r, "orv-sdk-invocation-id"), id);
    // Headers written per attempt never double.
    EXPECT_EQ(header_values(r, "user-agent").size(), 1u);
    EXPECT_EQ(header_values(r, "x-orv-user-agent").size(), 1u);
    EXPECT_EQ(header_values(r, "authorization").size(), 1u);
    EXPECT_EQ(header_values(r, "content-type").size(), 1u);
  }
  EXPECT_NE(header_values(sent[2], "orv-sdk-request")[0].find("attempt=3"), std::string::npos);

  // A validation error is not retried.
  FakeService invalid(routes({{std::string(kProfiles), {error_answer(400, "ValidationException")}}}));
  items = drain(bearer(invalid).list_available_profiles().into_paginator().send());
  ASSERT_EQ(items.size(), 1u);
  ASSERT_FALSE(items[0]);
  ASSERT_NE(items[0].error().as_service_error(), nullptr);
  EXPECT_NE(items[0].error().as_service_error()->err().as<types::error::ValidationError>(), nullptr);
  EXPECT_EQ(invalid.requests().size(), 1u);
}

TEST(OperationPipeline, AThrottledAttemptWaitsTheServersRetryAfter) {
  nxr_trelk_runtime::testdata::ManualTime time;
  auto sleeps = std::make_shared<RecordingSleep::Log>();
  FakeService fake(routes({{std::string(kProfiles),
                     {error_answer(400, "ThrottlingException", json::array({header("x-orv-retry-after", "1500")})), page({"a"})}}}));
  auto client = Client::from_conf(bearer_builder(fake.url())
                                      .sleep_impl(nxr_trelk_async::rt::sleep::SharedAsyncSleep(RecordingSleep(sleeps)))
                                      .timeout_config(TimeoutConfig::disabled())
                                      .build());
  auto stream = client.list_available_profiles().into_paginator().send();
  auto first_page = [](decltype(stream)& s) -> ::base::awaitable<bool> {
    auto item = co_await s.next();
    co_return item && *item;
  };
  auto task = ::base::spawn_joinable(first_page(stream));
  // The retry's sleep: the other sleeps of the call are its guards' (a stalled-stream grace period
  // of 5 s, 100 ms checks).
  auto retry_sleep = [&]() -> std::optional<std::chrono::nanoseconds> {
    std::lock_guard lock(sleeps->mutex);
    for (auto d : sleeps->durations) {
      if (d >= 1s && d < 5s) return d;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(test_support::wait_until([&] { return retry_sleep().has_value(); }, 10s)) << [&] {
    std::lock_guard lock(sleeps->mutex);
    std::string all;
    for (auto d : sleeps->durations) all += ::base::debug_string(d) + " ";
    return all;
  }();
  EXPECT_GE(*retry_sleep(), 1500ms);
  EXPECT_EQ(fake.requests().size(), 1u);
  time.clock->advance(*retry_sleep());
  EXPECT_TRUE(::base::block_on(task.join()).value_or(false));
  EXPECT_EQ(fake.requests().size(), 2u);
  // The pool's and the body guards' waits sleep on the manual clock too: let them all run out
  // before the clock goes away, so that no task is left waiting on it.
  { auto done = std::move(stream); }
  for (int i = 0; i < 50 && time.clock->sleepers() > 0; ++i) {
    time.clock->advance(std::chrono::hours(1));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(time.clock->sleepers(), 0u);
}

TEST(OperationPipeline, TheResponseEventCarriesTheRequestId) {
  FakeService fake(routes({{std::string(kProfiles),
                     {answer(200, {{"profiles", json::array()}}, json::array({header("x-orvn-requestid", "rid-42")})),
                      page({})}}}));
  auto client = bearer(fake);
  std::string with, without;
  {
    test_support::PlainLogCapture log;
    drain(client.list_available_profiles().into_paginator().send());
    with = log.text();
  }
  {
    test_support::PlainLogCapture log;
    drain(client.list_available_profiles().into_paginator().send());
    without = log.text();
  }
  auto line_of = [](const std::string& text) {
    auto at = text.find("deserialize_nonstreaming: orvn_sayloom_client::operation::list_available_profiles:");
    if (at == std::string::npos) return std::string();
    auto start = text.rfind('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1, text.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
  };
  EXPECT_NE(line_of(with).find("request_id"), std::string::npos) << line_of(with);
  EXPECT_NE(line_of(with).find("rid-42"), std::string::npos) << line_of(with);
  ASSERT_FALSE(line_of(without).empty()) << without;
  EXPECT_EQ(line_of(without).find("request_id"), std::string::npos) << line_of(without);
}

TEST(OperationPipeline, TheOperationObjectsLayerAndComponents) {
  operation::list_available_profiles::ListAvailableProfiles op;
  EXPECT_EQ(::base::debug_string(op), "ListAvailableProfiles");
  EXPECT_EQ(op.order(), nxr_trelk_runtime_api::client::runtime_plugin::Order::Overrides);
  auto layer = op.config();
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->name(), "ListAvailableProfiles");
  const auto* meta = layer->load<nxr_trelk_runtime_api::client::orchestrator::Metadata>();
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->name(), "ListAvailableProfiles");
  EXPECT_EQ(meta->service(), "sayloomruntime");
  EXPECT_EQ(::base::debug_string(*layer->load<nxr_trelk_runtime_api::client::ser_de::SharedRequestSerializer>()),
            "ListAvailableProfilesRequestSerializer");
  EXPECT_EQ(::base::debug_string(*layer->load<nxr_trelk_runtime_api::client::ser_de::SharedResponseDeserializer>()),
            "ListAvailableProfilesResponseDeserializer");
  EXPECT_EQ(layer->load<nxr_runtime::auth::Nxr4OperationSigningConfig>(), nullptr);
  nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder none("none");
  auto components = op.runtime_components(none);
  std::vector<std::string> interceptors, classifiers;
  for (const auto& i : components.get().interceptors()) interceptors.emplace_back(i.name());
  for (const auto& c : components.get().retry_classifiers()) classifiers.emplace_back(c.name());
  EXPECT_EQ(interceptors, (std::vector<std::string>{"StalledStreamProtectionInterceptor",
                                                    "ListAvailableProfilesEndpointParamsInterceptor"}));
  ASSERT_EQ(classifiers.size(), 3u);
  EXPECT_EQ(classifiers[0], "Retryable Trelk Errors");
  EXPECT_EQ(classifiers[1], "Errors Modeled As Retryable");

  // The signed operation stores its signing configuration with the options of every NXR4 operation.
  auto signed_layer = orvn_brenvic_client::operation::list_customizations::ListCustomizations().config();
  const auto* signing = signed_layer->load<nxr_runtime::auth::Nxr4OperationSigningConfig>();
  ASSERT_NE(signing, nullptr);
  EXPECT_EQ(signing->region, std::nullopt);
  EXPECT_EQ(signing->name, std::nullopt);
  EXPECT_TRUE(signing->signing_options.double_uri_encode);
  EXPECT_FALSE(signing->signing_options.content_sha256_header);
  EXPECT_TRUE(signing->signing_options.normalize_uri_path);
  EXPECT_FALSE(signing->signing_options.omit_session_token);
  EXPECT_EQ(signed_layer->load<nxr_trelk_runtime_api::client::orchestrator::Metadata>()->service(), "sayloom");
}

TEST(OperationPipeline, AnInputOfAnotherOperationFailsBeforeAnythingIsSent) {
  FakeService fake(routes({{"*", {page({})}}}));
  auto client = bearer(fake);
  auto plugins = nxr_runtime::json_operation::operation_runtime_plugins<ListAvailableProfilesOp>(
      client.runtime_plugins(), client.config(), std::nullopt);
  auto result = ::base::block_on(nxr_trelk_runtime::client::orchestrator::invoke(
      "sayloomruntime", "ListAvailableProfiles",
      nxr_trelk_runtime_api::client::interceptors::context::Input::erase(ListAvailableCustomizationsInput()), plugins));
  ASSERT_FALSE(result);
  EXPECT_NE(::base::DisplayErrorContext(result.error()).find("failed to downcast to ListAvailableProfilesInput"),
            std::string::npos)
      << ::base::DisplayErrorContext(result.error());
  EXPECT_TRUE(fake.requests().empty());
}

TEST(OperationPipeline, APerCallOverrideComesAfterItsOwnPluginsAndTheOperation) {
  auto client = Client::from_conf(bearer_builder("http://127.0.0.1:1").build());
  auto override_builder = config::Builder().timeout_config(TimeoutConfig::disabled()).runtime_plugin(
      nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin());
  auto plugins = nxr_runtime::json_operation::operation_runtime_plugins<ListAvailableProfilesOp>(
      client.runtime_plugins(), client.config(), std::move(override_builder).into_parts());
  std::vector<std::string> heads;
  for (const auto& p : plugins.operation_plugins()) {
    auto text = ::base::debug_string(p);
    heads.push_back(text.substr(0, text.find_first_of(" ({")));
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"ListAvailableProfiles", "StaticRuntimePlugin", "ConfigOverrideRuntimePlugin"}));
  const auto& client_list = plugins.client_plugins();
  EXPECT_EQ(client_list.size(), client.runtime_plugins().client_plugins().size() + 1);
  const bool has_auth_options = std::any_of(client_list.begin(), client_list.end(), [](const auto& p) {
    return ::base::debug_string(p).starts_with("DefaultAuthOptionsPlugin");
  });
  EXPECT_TRUE(has_auth_options);
}

TEST(SignedOperationPipeline, ListCustomizationsIsSignedOverTls) {
  FakeService fake(routes({{"NXRSayloomService.ListCustomizations",
                     {error_answer(503, "ServiceUnavailable"),
                      answer(200, {{"customizations", json::array({{{"qel", "s1"}, {"customizationName", "n"}}})}})}}}),
                   FakeOptions::https(std::string(nxr_runtime::testdata::kSecret)));
  auto conf = orvn_brenvic_client::config::Builder::from(
                  nxr_types::sdk_config::SdkConfig::builder().behavior_version(BehaviorVersion::latest()).build())
                  .endpoint_url(fake.url())
                  .region(nxr_types::region::Region("us-east-1"))
                  .http_client(nxr_trelk_http_client::testdata::client_trusting_ca1())
                  .retry_config(RetryConfig::standard().with_max_attempts(3).with_initial_backoff(1ms))
                  .credentials_provider(nxr_credential_types::provider::credentials::SharedCredentialsProvider(
                      nxr_credential_types::provider::credentials::StaticCredentialsProvider(
                          nxr_credential_types::credentials_impl::Credentials(nxr_runtime::testdata::kAccessKey,
                                                                              nxr_runtime::testdata::kSecret, "SESSION",
                                                                              std::nullopt, "test"))))
                  .build();
  auto items = drain(orvn_brenvic_client::Client::from_conf(conf).list_customizations().into_paginator().send());
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0]) << ::base::DisplayErrorContext(items[0].error());
  ASSERT_EQ(items[0]->customizations().size(), 1u);
  EXPECT_EQ(items[0]->customizations()[0].qel(), "s1");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_TRUE(r["signature_ok"].get<bool>()) << r.dump();
    EXPECT_EQ(header_values(r, "x-orv-target"), (std::vector<std::string>{"NXRSayloomService.ListCustomizations"}));
    EXPECT_TRUE(header_values(r, "x-orv-content-sha256").empty());
    EXPECT_EQ(header_values(r, "x-orv-security-token"), (std::vector<std::string>{"SESSION"}));
    EXPECT_EQ(r["body"], "{}");
    const auto auth = header_values(r, "authorization");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_NE(auth[0].find("/us-east-1/sayloom/nxr4_request"), std::string::npos) << auth[0];
  }
}

constexpr std::string_view kSendTelemetry = "OrvaneSayloomService.SendTelemetryEvent";

types::TelemetryEvent terminal_event(std::string command) {
  return *std::move(types::TerminalUserInteractionEvent::builder().cli_tool_command(std::move(command))).build();
}
json sent_body(const json& request) { return json::parse(request["body"].get<std::string>()); }
operation::send_telemetry_event::SendTelemetryEventResult send(operation::send_telemetry_event::SendTelemetryEventFluentBuilder b) {
  return ::base::block_on(std::move(b).send());
}

TEST(SendTelemetryEvent, TheBodyLeadsWithAFreshTokenPerCallRepeatedOnRetries) {
  FakeService fake(routes({{std::string(kSendTelemetry),
                            {answer(200, json::object()), answer(200, json::object()), error_answer(503, "ServiceUnavailable"),
                             error_answer(500, "InternalServerException"), answer(204, json::object())}}}));
  auto client = bearer(fake);
  ASSERT_TRUE(send(client.send_telemetry_event().telemetry_event(terminal_event("a"))));
  ASSERT_TRUE(send(client.send_telemetry_event().telemetry_event(terminal_event("a"))));
  // 503, 500, 204: one call of three attempts.
  ASSERT_TRUE(send(client.send_telemetry_event().telemetry_event(terminal_event("a"))));
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 5u);
  std::vector<std::string> tokens;
  for (const auto& r : sent) {
    const std::string body = r["body"].get<std::string>();
    ASSERT_EQ(body.rfind("{\"clientToken\":\"", 0), 0u) << body;
    const std::string token = sent_body(r)["clientToken"].get<std::string>();
    ASSERT_EQ(token.size(), 36u);
    EXPECT_EQ(token[14], '4');
    EXPECT_NE(std::string("89ab").find(token[19]), std::string::npos) << token;
    EXPECT_EQ(body, "{\"clientToken\":\"" + token + "\",\"telemetryEvent\":{\"terminalUserInteractionEvent\":{\"cliToolCommand\":\"a\"}}}");
    EXPECT_EQ(header_values(r, "x-orv-target"), (std::vector<std::string>{std::string(kSendTelemetry)}));
    EXPECT_EQ(header_values(r, "content-type"), (std::vector<std::string>{"application/x-orv-json-1.0"}));
    EXPECT_EQ(header_values(r, "authorization"), (std::vector<std::string>{"Bearer test-token"}));
    tokens.push_back(token);
  }
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_NE(tokens[1], tokens[2]);
  EXPECT_EQ(tokens[2], tokens[3]);
  EXPECT_EQ(tokens[3], tokens[4]);
}

TEST(SendTelemetryEvent, TheFourMembersTheCallerSetsAndItsOwnToken) {
  FakeService fake(routes({{std::string(kSendTelemetry), {answer(200, json::object())}}}));
  auto client = bearer(fake);
  const auto context = *std::move(types::UserContext::builder()
                                       .ide_category(types::IdeCategory::Kind::Cli)
                                       .operating_system(types::OperatingSystem::Kind::Linux)
                                       .product("Sayloom")
                                       .client_id("cid"))
                            .build();
  ASSERT_TRUE(send(client.send_telemetry_event()
                       .telemetry_event(terminal_event("first"))
                       .telemetry_event(terminal_event("second"))
                       .user_context(context)
                       .opt_out_preference(types::OptOutPreference::Kind::Optout)
                       .set_profile_qel(std::string("qel:p"))
                       .client_token("caller-token")));
  ASSERT_TRUE(send(client.send_telemetry_event()
                       .telemetry_event(terminal_event("x"))
                       .opt_out_preference(types::OptOutPreference::from("LATER"))
                       .set_profile_qel(std::nullopt)));
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["body"],
            "{\"clientToken\":\"caller-token\",\"telemetryEvent\":{\"terminalUserInteractionEvent\":{\"cliToolCommand\":\"second\"}},"
            "\"optOutPreference\":\"OPTOUT\",\"userContext\":{\"ideCategory\":\"CLI\",\"operatingSystem\":\"LINUX\","
            "\"product\":\"Sayloom\",\"clientId\":\"cid\"},\"profileQel\":\"qel:p\"}");
  const json second = sent_body(sent[1]);
  EXPECT_EQ(second["optOutPreference"], "LATER");
  EXPECT_FALSE(second.contains("profileQel"));
  EXPECT_FALSE(second.contains("userContext"));
  EXPECT_FALSE(second.contains("modelId"));
}

TEST(SendTelemetryEvent, Any2xxIsSuccessWithoutReadingTheBodyAndOtherStatusesAreItsErrors) {
  FakeService fake(routes({{std::string(kSendTelemetry),
                            {{{"status", 200}, {"body", "not json <"}, {"headers", json::array({header("x-orvn-requestid", "rid-7")})}},
                             {{"status", 299}, {"body", ""}}, error_answer(300, "ValidationException")}}}));
  auto client = bearer(fake);
  auto ok = send(client.send_telemetry_event().telemetry_event(terminal_event("a")));
  ASSERT_TRUE(ok) << ::base::DisplayErrorContext(ok.error());
  EXPECT_EQ(ok->request_id(), std::optional<std::string>("rid-7"));
  auto edge = send(client.send_telemetry_event().telemetry_event(terminal_event("a")));
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->request_id(), std::nullopt);
  auto three_hundred = send(client.send_telemetry_event().telemetry_event(terminal_event("a")));
  ASSERT_FALSE(three_hundred);
  ASSERT_NE(three_hundred.error().as_service_error(), nullptr);
  EXPECT_NE(three_hundred.error().as_service_error()->err().as<types::error::ValidationError>(), nullptr);

  struct Case {
    std::string code;
    int status;
    std::size_t attempts;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"AccessDeniedException", 403, 1, "AccessDeniedError [AccessDeniedException]: no"},
      {"ValidationException", 400, 1, "ValidationError [ValidationException]: no"},
      {"ThrottlingException", 400, 3, "ThrottlingError [ThrottlingException]: no"},
      {"InternalServerException", 500, 3, "InternalServerError [InternalServerException]: no"},
      {"ServiceUnavailableException", 400, 1, "unhandled error (ServiceUnavailableException)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FakeService failing(routes({{std::string(kSendTelemetry), {error_answer(c.status, c.code)}}}));
    auto out = send(bearer(failing).send_telemetry_event().telemetry_event(terminal_event("a")));
    ASSERT_FALSE(out);
    const auto* service = out.error().as_service_error();
    ASSERT_NE(service, nullptr) << ::base::DisplayErrorContext(out.error());
    EXPECT_EQ(service->err().to_string(), c.display);
    EXPECT_EQ(service->err().code(), std::optional<std::string_view>(c.code));
    EXPECT_EQ(failing.requests().size(), c.attempts);
  }
}

TEST(SendTelemetryEvent, AnUnknownEventFailsBeforeAnythingIsSent) {
  FakeService fake(routes({{std::string(kSendTelemetry), {answer(200, json::object())}}}));
  auto out = send(bearer(fake).send_telemetry_event().telemetry_event(types::TelemetryEvent::unknown()));
  ASSERT_FALSE(out);
  const auto* failure = out.error().as_construction_failure();
  ASSERT_NE(failure, nullptr) << ::base::DisplayErrorContext(out.error());
  EXPECT_NE(::base::DisplayErrorContext(out.error()).find("Cannot serialize `TelemetryEvent::Unknown`"), std::string::npos)
      << ::base::DisplayErrorContext(out.error());
  EXPECT_TRUE(fake.requests().empty());
}

TEST(SendTelemetryEvent, ACallsOverrideAndTheOperationsPlugins) {
  FakeService fake(routes({{std::string(kSendTelemetry), {error_answer(503, "ServiceUnavailable")}}}));
  auto out = send(bearer(fake).send_telemetry_event().telemetry_event(terminal_event("a")).config_override(
      config::Builder().retry_config(RetryConfig::standard().with_max_attempts(1))));
  ASSERT_FALSE(out);
  EXPECT_EQ(fake.requests().size(), 1u);

  operation::send_telemetry_event::SendTelemetryEvent op;
  EXPECT_EQ(::base::debug_string(op), "SendTelemetryEvent");
  auto layer = op.config();
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->name(), "SendTelemetryEvent");
  EXPECT_EQ(layer->load<nxr_trelk_runtime_api::client::orchestrator::Metadata>()->service(), "sayloomruntime");
  EXPECT_EQ(::base::debug_string(*layer->load<nxr_trelk_runtime_api::client::ser_de::SharedRequestSerializer>()),
            "SendTelemetryEventRequestSerializer");
  EXPECT_EQ(::base::debug_string(*layer->load<nxr_trelk_runtime_api::client::ser_de::SharedResponseDeserializer>()),
            "SendTelemetryEventResponseDeserializer");
  EXPECT_EQ(operation::send_telemetry_event::SendTelemetryEventEndpointParamsInterceptor().name(),
            "SendTelemetryEventEndpointParamsInterceptor");
}

}  // namespace
}  // namespace orvn_sayloom_client
