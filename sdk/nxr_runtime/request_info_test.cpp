/*
 * Checks the request header at three levels: the text functions with fixed inputs, the interceptor
 * in scripted calls whose bag and clock are set by hand, and a whole retried call over HTTP to a
 * local server. The scripted calls can demand exact strings because their clock stands still,
 * while the loopback call uses the real clock and checks the ttl against a range. The loopback
 * call also runs the clock-skew interceptor, so it shows the skew from the first reply reaching
 * the second request.
 */
#include "nxr_runtime/request_info.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/runtime.hpp"
#include "nxr_runtime/invocation_id.hpp"
#include "nxr_runtime/service_clock_skew.hpp"
#include "nxr_runtime/testdata/standard_headers.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "nxr_trelk_runtime/client/orchestrator/operation.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "nxr_trelk_types/retry.hpp"
#include "nxr_trelk_types/timeout.hpp"
#include "test_support/env.hpp"

namespace nxr_runtime::request_info {
namespace {

using namespace std::chrono_literals;
using nxr_trelk_runtime::client::orchestrator::operation::Operation;
using nxr_trelk_runtime::testdata::operation::Reply;
using nxr_trelk_types::date_time::DateTime;
using nxr_trelk_types::date_time::TimestampFormat;

// The compact ttl back as a time.
DateTime parse_ttl(const std::string& ttl) {
  EXPECT_EQ(ttl.size(), 16u) << ttl;
  // Puts the separators back by position: "20250102T030405Z" splits into 2025, 01, 02T03, 04 and
  // 05Z and becomes "2025-01-02T03:04:05Z". The size check above does not stop the test, and
  // substr throws on a text of fewer than 13 characters.
  const std::string rfc = ttl.substr(0, 4) + "-" + ttl.substr(4, 2) + "-" + ttl.substr(6, 5) + ":" + ttl.substr(11, 2) +
                          ":" + ttl.substr(13);
  auto t = DateTime::from_str(rfc, TimestampFormat::DateTime);
  EXPECT_TRUE(t) << ttl;
  return t ? *t : DateTime::from_secs(0);
}

// 503 with a date 90 s ahead, then 200: the invocation id, request-info and clock-skew
// interceptors with the standard retry strategy, the SDK's HTTP connector and a python3 server.
TEST(StandardHeadersOnLoopback, ARetriedCallKeepsItsIdAndCountsItsAttempts) {
  // A proxy configured in the environment of the test run could otherwise come between the
  // connector and the loopback server.
  test_support::ScopedEnv env[] = {{"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                                   {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                                   {"NO_PROXY", std::nullopt},   {"no_proxy", std::nullopt}};
  nxr_trelk_http_client::testdata::PyServer server({"--codes", "503,200", "--date-ahead", "90"},
                                                   "../../nxr_runtime/testdata/headers_server.py");
  auto op = Operation<>::builder()
                .service_name("svc")
                .operation_name("Op")
                .endpoint_url(server.url(""))
                .no_auth()
                .standard_retry(nxr_trelk_types::retry::RetryConfig::standard().with_max_attempts(3).with_initial_backoff(1ms))
                .timeout_config(nxr_trelk_types::timeout::TimeoutConfig::builder().read_timeout(5s).build())
                .retry_classifier(nxr_trelk_runtime::client::retries::classifiers::HttpStatusCodeClassifier())
                .interceptor(invocation_id::InvocationIdInterceptor())
                .interceptor(RequestInfoInterceptor())
                .interceptor(service_clock_skew::ServiceClockSkewInterceptor())
                .serializer<std::string>(testdata::post_serializer())
                .deserializer<std::string, testdata::Failure>(testdata::text_deserializer())
                .build();
  // The two clock readings bracket the whole call, so the ttl bounds below hold whenever the
  // second attempt was sent in between.
  const auto before = std::chrono::system_clock::now();
  auto r = ::base::block_on(op.invoke(std::string("{}")));
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(r) << ::base::DisplayErrorContext(r.error());

  // The final reply's body holds one JSON object per line for each request the server received, so
  // both attempts can be examined from the one successful result.
  std::vector<nlohmann::json> records;
  std::istringstream lines(*r);
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(records.size(), 2u) << *r;
  for (const auto& record : records) {
    // Each header maps to an array of its values. A size of 1 on the second record shows that the
    // retry did not add a second value beside the first attempt's.
    ASSERT_EQ(record["orv-sdk-request"].size(), 1u) << record.dump();
    ASSERT_EQ(record["orv-sdk-invocation-id"].size(), 1u) << record.dump();
    EXPECT_EQ(record["orv-sdk-invocation-id"][0].get<std::string>().size(), 36u);
  }
  EXPECT_EQ(records[1]["orv-sdk-invocation-id"], records[0]["orv-sdk-invocation-id"]);
  // No ttl yet: no response has arrived from which a skew could be taken. The maximum is the
  // configured 3, although the call ends after two attempts.
  EXPECT_EQ(records[0]["orv-sdk-request"][0], "attempt=1; max=3");
  const auto second = records[1]["orv-sdk-request"][0].get<std::string>();
  ASSERT_TRUE(second.starts_with("ttl=") && second.ends_with("; attempt=2; max=3")) << second;
  // now + 5 s read timeout + about 90 s skew (the server's date has whole seconds).
  const auto ttl = parse_ttl(second.substr(4, 16)).secs();
  // The server's date drops its fraction, so the measured skew lies between about 89 and 90 s,
  // less the time the reply took to arrive. Bounds of 88 and 91 leave room for that and for the
  // cut to whole seconds.
  const auto low = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count() + 5 + 88;
  const auto high = std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count() + 5 + 91;
  EXPECT_GE(ttl, low);
  EXPECT_LE(ttl, high);
}

TEST(RequestInfoInterceptor, ThePairsFollowWhatTheBagHolds) {
  using nxr_trelk_runtime::testdata::operation::Operation;
  const auto at = std::chrono::system_clock::time_point(1735787045s);  // 2025-01-02T03:04:05Z
  // One scripted call. The length of expected also sets the number of attempts, and an empty
  // read_timeout or skew means the bag holds no such value.
  struct Case {
    const char* what;
    bool retry_config;
    std::optional<std::chrono::nanoseconds> read_timeout;
    std::optional<std::chrono::nanoseconds> skew;
    std::vector<std::string> expected;  // per attempt
  };
  // From 03:04:05, 3 s and 10 s give 03:04:18. In the sub-second case 3.5 s and 10.6 s add up to
  // 14.1 s, hence 03:04:19; cutting each part first would give 18.
  const Case cases[] = {
      {"retry config, timeout and skew", true, 3s, 10s,
       {"ttl=20250102T030418Z; attempt=1; max=3", "ttl=20250102T030418Z; attempt=2; max=3"}},
      {"sub-second parts are cut", true, 3500ms, 10s + 600ms, {"ttl=20250102T030419Z; attempt=1; max=3"}},
      {"no retry config: no max", false, 3s, 10s, {"ttl=20250102T030418Z; attempt=1"}},
      {"no read timeout: no ttl even with a skew", true, std::nullopt, 10s, {"attempt=1; max=3"}},
      {"no skew: no ttl", true, 3s, std::nullopt, {"attempt=1; max=3", "attempt=2; max=3"}},
  };
  for (const Case& c : cases) {
    std::vector<nxr_trelk_runtime::testdata::operation::Step> replies;
    // A 503 for each expected header but the last makes the call retry exactly that often: two
    // headers need one 503 and then the 200.
    for (std::size_t i = 1; i < c.expected.size(); ++i) replies.emplace_back(Reply{503, "busy"});
    replies.emplace_back(Reply{200, "ok"});
    auto out = testdata::scripted_call(replies, [&](Operation& op) {
      // With a fixed clock both attempts of a retried call carry the same ttl.
      op.components.set_time_source(testdata::FixedTime(at));
      op.components.push_interceptor(RequestInfoInterceptor());
      if (c.retry_config) op.layer.store_put(nxr_trelk_types::retry::RetryConfig::standard());
      auto timeouts = nxr_trelk_types::timeout::TimeoutConfig::builder();
      // The timeout configuration is stored even when it has no read timeout, so that case reaches
      // the interceptor's inner check and not the one for a missing configuration.
      timeouts.set_read_timeout(c.read_timeout);
      op.layer.store_put(std::move(timeouts).build());
      // The skew is in the bag before the call starts, so here even the first attempt has a ttl.
      if (c.skew) op.layer.store_put(service_clock_skew::ServiceClockSkew(*c.skew));
    });
    ASSERT_TRUE(out.result) << c.what << ": " << ::base::DisplayErrorContext(out.result.error());
    // Must stop the test on a mismatch, because the loop below indexes seen by the positions of
    // expected.
    ASSERT_EQ(out.seen.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // Comparing the full list of values also fails if the header was sent twice.
      EXPECT_EQ(testdata::values_of(out.seen[i], "orv-sdk-request"), std::vector<std::string>{c.expected[i]}) << c.what;
    }
  }
}

TEST(RequestInfoInterceptor, AnEarlierValueIsReplacedAndATimeSourceIsRequired) {
  using nxr_trelk_runtime::testdata::operation::Operation;
  // Without an attempt counter in the bag the attempt is 0.
  RequestPairs pairs;
  // add_pair changes the object and returns it, so the next line sees both pairs.
  EXPECT_EQ(pairs.add_pair("attempt", "0").to_header_value()->as_str(), "attempt=0");
  EXPECT_EQ(pairs.add_pair("max", "3").to_header_value()->as_str(), "attempt=0; max=3");
  for (const std::string& bad : {std::string("a\x01"), std::string("a\nb"), std::string("\x7f")}) {
    EXPECT_FALSE(RequestPairs().add_pair("k", bad).to_header_value()) << bad;
  }
  EXPECT_TRUE(RequestPairs().add_pair("k", "a\tb").to_header_value());

  // Neither a read timeout nor a skew is set here, so the header has no ttl although there is a
  // time source.
  auto out = testdata::scripted_call({Reply{200}}, [](Operation& op) {
    op.components.set_time_source(testdata::FixedTime(std::chrono::system_clock::time_point(0s)));
    op.layer.store_put(nxr_trelk_types::retry::RetryConfig::standard());
    op.components.push_interceptor(RequestInfoInterceptor());
  });
  ASSERT_TRUE(out.result);
  EXPECT_EQ(testdata::values_of(out.seen[0], "orv-sdk-request"), std::vector<std::string>{"attempt=1; max=3"});

  // The same interceptor without a time source: its hook fails before transmission, so the
  // scripted connection sees no request.
  auto failed = testdata::scripted_call({Reply{200}}, [](Operation& op) { op.components.push_interceptor(RequestInfoInterceptor()); });
  ASSERT_FALSE(failed.result);
  EXPECT_NE(::base::DisplayErrorContext(failed.result.error()).find("A timesource must be provided"), std::string::npos)
      << ::base::DisplayErrorContext(failed.result.error());
  EXPECT_TRUE(failed.seen.empty());
}

TEST(RequestInfoInterceptor, TtlBeyondTheRepresentableTimeIsLeftOut) {
  const auto at = std::chrono::system_clock::time_point(1735787045s);
  EXPECT_EQ(ttl_text(at, 0s, 0s), "20250102T030405Z");
  // 999 ms stay within second 05, since the ttl is cut and not rounded.
  EXPECT_EQ(ttl_text(at, 999ms, 0s), "20250102T030405Z");
  // Two largest durations overflow a 64-bit sum. In 128 bits the total is about 2.0e19 ns, above
  // the limit of about 9.2e18, so no text is made.
  EXPECT_EQ(ttl_text(at, std::chrono::nanoseconds::max(), std::chrono::nanoseconds::max()), std::nullopt);
}

}  // namespace
}  // namespace nxr_runtime::request_info
