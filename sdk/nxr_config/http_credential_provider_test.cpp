// The HTTP credential provider against the scripted python3 fake on 127.0.0.1 (the metadata
// tests' server, which answers any path): the request it sends, the answer table with and without
// a sleep implementation, the two time limits (a fake that never answers; a listener whose
// full accept queue never completes a connection), and answers too long or too slow.

#include "nxr_config/http_credential_provider.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "base/debug.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "nxr_config/testdata/vorl_fake.hpp"
#include "nxr_credential_types/credential_feature.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime/client/http.hpp"
#include "test_support/memory.hpp"

namespace nxr_config::http_credential_provider {
namespace {

using namespace std::chrono_literals;
using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_credential_types::provider::error::CredentialsErrorKind;
using testdata::VorlFake;

constexpr std::string_view kDocument =
    R"({"Code":"Success","AccessKeyId":"AKID","SecretAccessKey":"SEKRET","Token":"TOK","Expiration":"2099-01-01T00:00:00Z","AccountId":"123456789012"})";

ProviderConfig config(bool with_sleep) {
  ProviderConfig base = with_sleep ? ProviderConfig::default_()
                                   : ProviderConfig::init(nxr_trelk_async::time::SharedTimeSource(nxr_trelk_async::time::SystemTimeSource()),
                                                          std::nullopt);
  return base.with_env(provider_config::Env::fake()).with_fs(provider_config::Fs::in_memory());
}

HttpCredentialProvider provider(const std::string& url, std::string path, bool with_sleep = true) {
  return HttpCredentialProvider::builder().configure(config(with_sleep)).build("TestProvider", url + "/", std::move(path));
}

namespace rt_http = nxr_trelk_runtime_api::client::http;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;

// The runtime's HTTPS client on a machine so slow that `delay` passes before each connection is
// even begun.
class SlowToStartClient final : public rt_http::HttpClient {
 public:
  explicit SlowToStartClient(std::chrono::milliseconds delay)
      : inner_(*nxr_trelk_runtime::client::http::default_https_client(BehaviorVersion::latest())), delay_(delay) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("SlowToStartClient"); }
  rt_http::SharedHttpConnector http_connector(const rt_http::HttpConnectorSettings& settings,
                                              const RuntimeComponents& components) const override {
    return rt_http::SharedHttpConnector(Connector(inner_.http_connector(settings, components), delay_));
  }

 private:
  class Connector final : public rt_http::HttpConnector {
   public:
    Connector(rt_http::SharedHttpConnector inner, std::chrono::milliseconds delay) : inner_(std::move(inner)), delay_(delay) {}
    void fmt_debug(base::DebugFormatter& f) const override { f.write("SlowToStartConnector"); }
    rt_http::HttpConnectorFuture call(nxr_trelk_runtime_api::http::Request request) const override {
      return later(inner_, delay_, std::move(request));
    }

   private:
    static base::awaitable<std::expected<nxr_trelk_runtime_api::http::Response, rt_http::ConnectorError>> later(
        rt_http::SharedHttpConnector inner, std::chrono::milliseconds delay, nxr_trelk_runtime_api::http::Request request) {
      co_await base::sleep(delay);
      auto call = inner.call(std::move(request));
      auto answer = std::move(call).get();
      co_return co_await std::move(answer);
    }
    rt_http::SharedHttpConnector inner_;
    std::chrono::milliseconds delay_;
  };
  rt_http::SharedHttpClient inner_;
  std::chrono::milliseconds delay_;
};

// Without retries, and with the attempt's own limit (7 s) out of the way, for the cases about the
// connect and the read limit: that limit counts from the attempt's start, these from connecting
// and from the request, so on a slow enough machine the attempt's limit would end them first
// (under ThreadSanitizer on a loaded one, the read case took 6.4 s of its 7).
HttpCredentialProvider provider_without_attempt_limit(const std::string& url, std::string path,
                                                      std::chrono::milliseconds slow_start = 0ms) {
  ProviderConfig c = config(false);
  if (slow_start > 0ms) c = c.with_http_client(rt_http::SharedHttpClient(SlowToStartClient(slow_start)));
  return HttpCredentialProvider::builder()
      .configure(c)
      .operation_attempt_timeout(std::chrono::minutes(10))
      .build("TestProvider", url + "/", std::move(path));
}

CredentialsResult fetch(const HttpCredentialProvider& p, std::optional<std::string> auth = std::nullopt) {
  std::optional<HeaderValue> value;
  if (auth) value = *HeaderValue::from_text(*auth);
  return base::block_on(p.credentials(std::move(value)));
}

std::string chain(const CredentialsError& e) { return base::DisplayErrorContext(e); }

TEST(HttpCredentialProvider, SendsTheRequestAndReadsTheDocument) {
  VorlFake fake;
  fake.script(std::string(R"({"GET /creds?id=1&x=%2F": [{"status": 200, "body": )") + nlohmann::json(std::string(kDocument)).dump() + "}]}");
  auto p = provider(fake.url(), "/creds?id=1&x=%2F");

  auto plain = fetch(p);
  ASSERT_TRUE(plain) << chain(plain.error());
  EXPECT_EQ(plain->access_key_id(), "AKID");
  EXPECT_EQ(plain->secret_access_key(), "SEKRET");
  EXPECT_EQ(plain->session_token(), "TOK");
  EXPECT_EQ(plain->provider_name(), "TestProvider");
  ASSERT_TRUE(plain->account_id());
  EXPECT_EQ(plain->account_id()->as_str(), "123456789012");
  EXPECT_EQ(plain->expiry(), std::chrono::sys_days(std::chrono::year(2099) / 1 / 1));
  const auto* features = plain->get_property<std::vector<NxrCredentialFeature>>();
  ASSERT_NE(features, nullptr);
  EXPECT_EQ(*features, std::vector<NxrCredentialFeature>{NxrCredentialFeature::CredentialsHttp});

  const std::string token = "tok\tEN with spaces/=+";  // no scheme word is added
  {
    // The answer is sensitive output: even trace events keep the document and the token out.
    base::log::ScopedCapture capture(base::log::Level::Trace);
    ASSERT_TRUE(fetch(p, token));
    EXPECT_FALSE(capture.records().empty());
    for (const auto& rec : capture.records()) {
      std::string all = rec.message;
      for (const auto& field : rec.fields) all += " " + field.value;
      EXPECT_EQ(all.find("SEKRET"), std::string::npos) << all;
      EXPECT_EQ(all.find("tok\tEN"), std::string::npos) << all;
    }
  }

  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/creds?id=1&x=%2F");
    EXPECT_EQ(r.header_all("accept"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(r.body, "");
  }
  EXPECT_TRUE(seen[0].header_all("authorization").empty());
  EXPECT_EQ(seen[1].header_all("authorization"), std::vector<std::string>{token});

  EXPECT_EQ(base::debug_string(HttpProviderAuth{HeaderValue::from_text(token).value()}),
            "HttpProviderAuth { auth: Some(\"** redacted **\") }");
  EXPECT_EQ(base::debug_string(HttpProviderAuth{}), "HttpProviderAuth { auth: None }");
  EXPECT_TRUE(base::debug_string(p).starts_with("HttpCredentialProvider { operation: Operation {")) << base::debug_string(p);
  EXPECT_EQ(base::debug_string(HttpCredentialRetryClassifier()), "HttpCredentialRetryClassifier");
  EXPECT_EQ(HttpCredentialRetryClassifier().name(), "HttpCredentialRetryClassifier");
}

// Every row with a sleep implementation (its attempts) and without one (always one attempt).
TEST(HttpCredentialProvider, AnswerTable) {
  struct Row {
    const char* path;
    const char* answer;
    std::size_t attempts;
    CredentialsErrorKind kind;
    const char* ending;
  };
  const Row rows[] = {
      {"/404", R"({"status": 404, "body": "not here"})", 1, CredentialsErrorKind::ProviderError,
       "Non-success status from HTTP credential provider: StatusCode(404)"},
      {"/503", R"({"status": 503})", 3, CredentialsErrorKind::ProviderError,
       "Non-success status from HTTP credential provider: StatusCode(503)"},
      {"/empty", R"({"status": 200, "body": "{}"})", 3, CredentialsErrorKind::Unhandled,
       "Expected field `AccessKeyId` in response but it was missing"},
      {"/code", R"({"status": 200, "body": "{\"Code\":\"X\"}"})", 1, CredentialsErrorKind::ProviderError,
       "failed to load credentials [X]: no message"},
      {"/bytes", R"({"status": 200, "body_hex": "7bff7d"})", 3, CredentialsErrorKind::Unhandled,
       "invalid utf-8 sequence of 1 bytes from index 1"},
  };
  VorlFake fake;
  for (bool with_sleep : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.path) + (with_sleep ? " with sleep" : " without sleep"));
      fake.reset();
      fake.script(std::string("{\"GET ") + row.path + "\": [" + row.answer + "]}");
      auto r = fetch(provider(fake.url(), row.path, with_sleep));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), row.kind);
      EXPECT_NE(chain(r.error()).find(std::string(": ") + row.ending + " ("), std::string::npos) << chain(r.error());
      EXPECT_EQ(fake.count("GET", row.path), with_sleep ? row.attempts : 1u);
    }
  }
}

// Also where connecting begins only 2.5 s into the attempt, which leaves the read 4.5 s of the
// attempt's usual 7.
TEST(HttpCredentialProvider, ANeverAnsweringEndpointMeetsTheReadLimit) {
  VorlFake fake;
  fake.script(R"({"GET /hang": [{"hang": 30}]})");
  for (auto slow_start : {0ms, 2500ms}) {
    SCOPED_TRACE(slow_start > 0ms ? "slow to start" : "at once");
    auto p = provider_without_attempt_limit(fake.url(), "/hang", slow_start);
    const auto start = std::chrono::steady_clock::now();
    auto r = fetch(p);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::Unhandled);
    EXPECT_NE(chain(r.error()).find("HTTP read timeout occurred after 5s"), std::string::npos) << chain(r.error());
    EXPECT_GE(took, 4500ms + slow_start);
    EXPECT_LT(took, 25s);
  }
  EXPECT_EQ(fake.count("GET", "/hang"), 2u);
}

TEST(HttpCredentialProvider, AListenerThatNeverAcceptsMeetsTheConnectLimit) {
  // A backlog-0 listener holds one connection in its queue; with that one parked, the kernel
  // drops every further handshake, so the next connect hangs.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> parked;
  for (int i = 0; i < 2; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    parked.push_back(c);
  }
  std::this_thread::sleep_for(50ms);

  auto p = provider_without_attempt_limit("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "/creds");
  const auto start = std::chrono::steady_clock::now();
  auto r = fetch(p);
  const auto took = std::chrono::steady_clock::now() - start;
  for (int c : parked) ::close(c);
  ::close(listener);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CredentialsErrorKind::Unhandled);
  EXPECT_NE(chain(r.error()).find("HTTP connect timeout occurred after 2s"), std::string::npos) << chain(r.error());
  EXPECT_GE(took, 1800ms);
  EXPECT_LT(took, 20s);
}

// Answers longer than the cap end the call at once, with one attempt whatever the status, never
// holding the body: declared (300 MB), chunked (300 MB, and one byte over); the cap itself is
// read.
TEST(HttpCredentialProvider, AnAnswerOverTheCapFailsAtOnceWithoutARetry) {
  const std::string over = "response body is larger than " + std::to_string(provider_config::kMaxEndpointAnswerBytes) + " bytes";
  struct Row {
    const char* path;
    std::string answer;
  };
  const Row rows[] = {
      {"/declared", R"({"stream": {"bytes": 314572800, "length": true}})"},
      {"/chunked", R"({"stream": {"bytes": 314572800, "length": false}})"},
      {"/one-over", R"({"stream": {"bytes": )" + std::to_string(provider_config::kMaxEndpointAnswerBytes + 1) +
                        R"(, "chunk": 4096, "length": false}})"},
      {"/server-error", R"({"status": 503, "stream": {"bytes": 314572800, "length": false}})"},
  };
  VorlFake fake;
  // A document padded to exactly the cap is read. Coming first, it also takes the process's
  // one-time set-up out of the timed rows (it took over 2 s under ThreadSanitizer).
  std::string padded(kDocument);
  padded.insert(padded.size() - 1, provider_config::kMaxEndpointAnswerBytes - padded.size(), ' ');
  fake.script(std::string(R"({"GET /cap": [{"status": 200, "body": )") + nlohmann::json(padded).dump() + "}]}");
  auto at_cap = fetch(provider(fake.url(), "/cap"));
  ASSERT_TRUE(at_cap) << chain(at_cap.error());
  EXPECT_EQ(at_cap->access_key_id(), "AKID");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    fake.reset();
    fake.script(std::string("{\"GET ") + row.path + "\": [" + row.answer + "]}");
    auto p = provider(fake.url(), row.path);
    test_support::PeakRssGrowth growth;
    const auto start = std::chrono::steady_clock::now();
    auto r = fetch(p);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    if (test_support::kRssIsReliable) {
      EXPECT_LT(growth.kib(), 8 * 1024);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::Unhandled);
    EXPECT_NE(chain(r.error()).find(over), std::string::npos) << chain(r.error());
    EXPECT_EQ(fake.count("GET", row.path), 1u);
  }
}

// An answer that trickles (a byte every 2 s) ends when connecting and reading have had their
// 7 s, however often a byte comes.
TEST(HttpCredentialProvider, ATricklingAnswerEndsAtTheAttemptsLimit) {
  VorlFake fake;
  fake.script(R"({"GET /trickle": [{"stream": {"bytes": 1000, "chunk": 1, "interval": 2, "length": true}}]})");
  auto p = provider(fake.url(), "/trickle", false);
  test_support::PeakRssGrowth growth;
  const auto start = std::chrono::steady_clock::now();
  auto r = fetch(p);
  const auto took = std::chrono::steady_clock::now() - start;
  if (test_support::kRssIsReliable) {
    EXPECT_LT(growth.kib(), 8 * 1024);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CredentialsErrorKind::Unhandled);
  EXPECT_NE(chain(r.error()).find("timeout"), std::string::npos) << chain(r.error());
  EXPECT_GE(took, 6500ms);
  EXPECT_LT(took, 12s);
  EXPECT_EQ(fake.count("GET", "/trickle"), 1u);
}

}  // namespace
}  // namespace nxr_config::http_credential_provider
