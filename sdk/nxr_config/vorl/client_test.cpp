// The instance-metadata client against the python3 fake on 127.0.0.1: the token PUT and the
// GETs it signs, retries, the status and TTL tables, endpoint settings, the per-client token
// cache, limits and secrets. Nothing is ever sent to a default address: endpoint choices of
// the defaults are checked on the resolver alone.

#include "nxr_config/vorl/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <vector>

#include "base/debug.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_config/testdata/vorl_fake.hpp"
#include "nxr_config/vorl/client/token.hpp"
#include "nxr_trelk_async/time.hpp"
#include "test_support/memory.hpp"

namespace nxr_config::vorl::client {
namespace {

using namespace std::chrono_literals;
using testdata::VorlFake;
using token::TokenError;

// Runs one whole call from the test's own thread. block_on returns when the coroutine has
// finished, so the token PUT, every retry and any backoff are over by then and the fake's request
// list can be read at once.
std::expected<SensitiveString, VorlError> get(const Client& client, std::string path) {
  return base::block_on(client.get(std::move(path)));
}

// The error's text together with that of its causes. The checks on a cause search this string,
// because message() of the outer error stops at a line such as "failed to load VORL session
// token".
std::string chain(const VorlError& e) { return base::DisplayErrorContext(e); }

TEST(VorlClient, HappyPathSignsEveryAttemptOnce) {
  VorlFake fake;
  // The entries answer the requests to that key in order: two 503s, then the body. The literal is
  // raw, so \n reaches the JSON parser as an escape and becomes a real line feed there.
  fake.script(R"({"GET /latest/x": [{"status": 503}, {"status": 503}, {"status": 200, "body": "the body\n"}]})");
  Client client = Client::builder().configure(fake.provider_config()).build();
  auto r = get(client, "/latest/x");
  ASSERT_TRUE(r) << chain(r.error());
  EXPECT_EQ(r->as_str(), "the body\n");  // unchanged
  auto seen = fake.requests();
  // One PUT and three GETs: the token is fetched once and then serves the first attempt and both
  // retries.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].path, "/latest/api/token");
  EXPECT_EQ(seen[0].header_all("x-nxr-kv7-metadata-token-ttl-seconds"), std::vector<std::string>{"21600"});
  EXPECT_EQ(seen[0].body, "");
  EXPECT_TRUE(seen[0].header_all("x-nxr-kv7-metadata-token").empty());
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(seen[i].method, "GET");
    // header_all gives every value under the name, so comparing with a one-element vector also
    // fails when a retry adds a second token header beside the one left by the attempt before it.
    EXPECT_EQ(seen[i].header_all("x-nxr-kv7-metadata-token"), std::vector<std::string>{"token-1"}) << i;
    EXPECT_FALSE(seen[i].header_all("user-agent").empty());
  }
  EXPECT_EQ(base::debug_string(*r), "SensitiveString(\"** redacted **\")");
}

// One client runs through the whole table, so the token fetched for the first row serves the later
// ones. Each row has a path of its own, which keeps the request counts apart.
TEST(VorlClient, StatusTable) {
  VorlFake fake;
  Client client = Client::builder().configure(fake.provider_config()).build();

  fake.script(R"({"GET /404": [{"status": 404, "body": "nope"}]})");
  auto not_found = get(client, "/404");
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().kind(), VorlError::Kind::ErrorResponse);
  EXPECT_TRUE(not_found.error().message().starts_with("error response from VORL (code: 404). ")) << not_found.error().message();
  EXPECT_EQ(fake.count("GET", "/404"), 1u);

  // The single entry answers all four attempts, so the last entry of a list keeps being served.
  // Once the retries are used up, the caller gets the last answer as an error response, not a
  // separate kind for giving up.
  fake.script(R"({"GET /503": [{"status": 503}]})");
  auto unavailable = get(client, "/503");
  ASSERT_FALSE(unavailable);
  EXPECT_TRUE(unavailable.error().message().starts_with("error response from VORL (code: 503). "));
  EXPECT_EQ(fake.count("GET", "/503"), 4u);

  // The byte ff occurs in no valid UTF-8 text, so this 200 fails only when its body is turned into
  // a string. Asking again would not help, hence the single GET.
  fake.script(R"({"GET /utf8": [{"status": 200, "body_hex": "ff"}]})");
  auto bad_text = get(client, "/utf8");
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().kind(), VorlError::Kind::Unexpected);
  EXPECT_NE(chain(bad_text.error()).find("VORL returned invalid UTF-8"), std::string::npos);
  EXPECT_EQ(fake.count("GET", "/utf8"), 1u);
  EXPECT_EQ(fake.count("PUT"), 1u);  // one token for all of them
}

TEST(VorlClient, A401IsRetriedWithTheTokenStillCached) {
  VorlFake fake;
  // Unlike the 404 in the table above, a 401 is worth another attempt: the first entry is used up
  // by it and the second one ends the call.
  fake.script(R"({"GET /auth": [{"status": 401}, {"status": 200, "body": "ok"}]})");
  Client client = Client::builder().configure(fake.provider_config()).build();
  auto r = get(client, "/auth");
  ASSERT_TRUE(r) << chain(r.error());
  EXPECT_EQ(fake.count("GET", "/auth"), 2u);
  // The cached token stays: a 401 does not clear it (the retry resolves the same token).
  EXPECT_EQ(fake.count("PUT"), 1u);
}

// Each row holds the PUT's answer, the expected kind and the number of PUTs one call makes. The
// rows also pin the order of the checks: 403 and 400 have their own kinds even without a TTL
// header, but for the other statuses a missing TTL is reported first. So the 503 row ends as NoTtl
// after four attempts, and the 404 needs its TTL header to be reported as UnexpectedStatus.
TEST(VorlClient, TokenFailures) {
  struct Case {
    const char* name;
    const char* put_answer;
    TokenError::Kind kind;
    std::size_t puts;
  };
  const Case cases[] = {
      {"forbidden", R"({"status": 403})", TokenError::Kind::Forbidden, 1},
      {"bad parameters", R"({"status": 400})", TokenError::Kind::InvalidParameters, 1},
      {"a 404 with a TTL", R"({"status": 404, "body": "error page", "headers": {"x-nxr-kv7-metadata-token-ttl-seconds": "60"}})",
       TokenError::Kind::UnexpectedStatus, 1},
      {"always 503", R"({"status": 503})", TokenError::Kind::NoTtl, 4},
      {"no ttl", R"({"status": 200, "body": "tok"})", TokenError::Kind::NoTtl, 1},
      {"a line feed", R"({"status": 200, "body": "to\nk", "headers": {"x-nxr-kv7-metadata-token-ttl-seconds": "60"}})",
       TokenError::Kind::InvalidToken, 1},
      {"too long to hold", R"({"status": 200, "body": "tok", "headers": {"x-nxr-kv7-metadata-token-ttl-seconds": "18446744073709551615"}})",
       TokenError::Kind::InvalidTtl, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake and a new client for each row: the counts have to start at zero, and the token
    // cache belongs to the client.
    VorlFake fake;
    fake.script(std::string(R"({"PUT /latest/api/token": [)") + c.put_answer + "]}");
    Client client = Client::builder().configure(fake.provider_config()).build();
    auto r = get(client, "/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), VorlError::Kind::FailedToLoadToken);
    EXPECT_EQ(r.error().message(), "failed to load VORL session token");
    const std::string text = chain(r.error());
    // The 404 given here is the status of the UnexpectedStatus row, the kind whose text names the
    // status.
    EXPECT_NE(text.find(TokenError(c.kind, 404).message()), std::string::npos) << text;
    EXPECT_EQ(fake.count("PUT"), c.puts);
    EXPECT_EQ(fake.count("GET"), 0u);  // no GET without a token
    // Nothing was cached: the next call asks again.
    (void)get(client, "/x");
    // The doubled count shows that a failure is not remembered either: the 503 row makes 4 PUTs
    // for the first call and 8 after the second.
    EXPECT_EQ(fake.count("PUT"), 2 * c.puts);
  }
}

// Builds the answer to a token PUT by hand, so the parser can be tested without a fake. Without a
// ttl the header is left out, which is not the same case as a header with an empty value. The
// converted status is dereferenced unchecked, so pass only codes that StatusCode accepts.
nxr_trelk_runtime_api::http::Response token_answer(int status, std::string body, std::optional<std::string> ttl) {
  nxr_trelk_runtime_api::http::Headers headers;
  if (ttl) (void)headers.insert("x-nxr-kv7-metadata-token-ttl-seconds", *ttl);
  return nxr_trelk_runtime_api::http::Response(*nxr_trelk_runtime_api::http::StatusCode::try_from(static_cast<std::uint16_t>(status)),
                                               std::move(headers), nxr_trelk_types::body::SdkBody(std::move(body)));
}

TEST(TokenResponse, TtlAndBodyTable) {
  // A leading plus sign is accepted and gives 60 s, while a plus sign alone is among the bad
  // values below.
  auto ok = token_answer(200, "tok", "+60");
  ASSERT_TRUE(token::parse_token_response(ok));
  EXPECT_EQ(token::parse_token_response(ok)->ttl, 60s);
  // The tab is the one control character that a header value may hold. It matters because the
  // client sends the token back in a header.
  auto tab = token::parse_token_response(token_answer(200, "a\tb", "21600"));
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->value, "a\tb");
  EXPECT_TRUE(token::parse_token_response(token_answer(200, "", "1")));  // an empty body is a header value
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold. The value
  // below it does fit in 64 bits, yet it is refused too, as a lifetime too long to hold. Spaces
  // are not trimmed, neither in front nor between digits.
  for (const char* bad : {"60s", "-5", "", "+", "18446744073709551616", "18446744073709551615", " 60", "6 0"}) {
    auto r = token::parse_token_response(token_answer(200, "tok", std::string(bad)));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), TokenError::Kind::InvalidTtl) << bad;
  }
  EXPECT_EQ(token::parse_token_response(token_answer(200, "tok", std::nullopt)).error().kind(), TokenError::Kind::NoTtl);
  // None of these bytes may stand in a header value, and a line feed or carriage return would end
  // the header early. The answer is refused while it is parsed, before a GET could carry it.
  for (const char* body : {"a\nb", "a\rb", "\x01", "a\x7f"}) {
    EXPECT_EQ(token::parse_token_response(token_answer(200, body, "60")).error().kind(), TokenError::Kind::InvalidToken);
  }
  EXPECT_EQ(token::parse_token_response(token_answer(403, "", "60")).error().message(),
            "request forbidden: VORL is disabled or the caller has insufficient permissions.");
  // The TTL header decides between these two: a 500 without it is reported as NoTtl, a 500 with it
  // by its status.
  EXPECT_EQ(token::parse_token_response(token_answer(500, "", std::nullopt)).error().kind(), TokenError::Kind::NoTtl);
  EXPECT_EQ(token::parse_token_response(token_answer(500, "x", "60")).error().message(),
            "VORL token request failed with status 500");
  // The debug form of a token must not show its value, since such forms end up in logs and error
  // texts.
  EXPECT_EQ(base::debug_string(token::Token{"SEKRET", {}}).find("SEKRET"), std::string::npos);
}

// The endpoint a client would use with these settings (resolved only, nothing sent).
std::expected<std::string, BuildError> endpoint_for(std::map<std::string, std::string> env, std::string profile = "",
                                                    std::optional<EndpointMode> mode = std::nullopt) {
  // The profile file exists in memory only and is written before the config that reads it is put
  // together. With the default argument it is still there, but empty.
  auto fs = provider_config::Fs::in_memory();
  base::block_on(fs.write("/cfg", std::move(profile)));
  auto config = ProviderConfig::default_().with_env(provider_config::Env::fake(std::move(env))).with_fs(fs).with_profile_config(
      provider_config::EnvConfigFiles({nxr_runtime::env_config::file::EnvConfigFile::file_path(
          nxr_runtime::env_config::file::EnvConfigFileKind::Config, "/cfg")}),
      std::nullopt);
  // The mode argument stands for one set on the client's builder; nullopt leaves the choice to the
  // environment and the profile.
  VorlEndpointResolver resolver(std::make_shared<const EndpointSource>(EndpointSource::env(config)), mode);
  return base::block_on(resolver.resolve());
}

// The rows fix the order of precedence. An endpoint from the environment beats one from the
// profile, and an endpoint of either kind makes the mode irrelevant. Without an endpoint, a mode
// set in code beats the variable, the profile's mode is used when the variable is unset, and IPv4
// is the default. A URI without a path comes back with a slash added.
TEST(VorlEndpoint, SettingsTable) {
  const std::string ip4(DEFAULT_IPV4_ENDPOINT), ip6(DEFAULT_IPV6_ENDPOINT);
  EXPECT_EQ(endpoint_for({}).value(), ip4);
  EXPECT_EQ(endpoint_for({{"NXR_KV7_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}},
                         "[default]\nkv7_metadata_service_endpoint = http://127.0.0.2:9\n")
                .value(),
            "http://127.0.0.1:9/");
  EXPECT_EQ(endpoint_for({}, "[default]\nkv7_metadata_service_endpoint = http://127.0.0.2:9\n").value(), "http://127.0.0.2:9/");
  EXPECT_EQ(endpoint_for({{"NXR_KV7_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"},
                          {"NXR_KV7_METADATA_SERVICE_ENDPOINT_MODE", "IPv5"}})
                .value(),
            "http://127.0.0.1:9/");  // the mode is never read
  EXPECT_EQ(endpoint_for({{"NXR_KV7_METADATA_SERVICE_ENDPOINT_MODE", "IPV6"}}).value(), ip6);
  EXPECT_EQ(endpoint_for({{"NXR_KV7_METADATA_SERVICE_ENDPOINT_MODE", "ipv4"}}).value(), ip4);
  EXPECT_EQ(endpoint_for({}, "[default]\nkv7_metadata_service_endpoint_mode = IPv6\n").value(), ip6);
  EXPECT_EQ(endpoint_for({{"NXR_KV7_METADATA_SERVICE_ENDPOINT_MODE", "IPv6"}}, "", EndpointMode::IpV4).value(), ip4);
  // Mode names match in any letter case, but blanks around them are not trimmed. A variable set to
  // the empty string is an error, not the same as an unset one.
  for (const char* bad : {"IPv5", " ipv4", "ipv4 ", "ip4", ""}) {
    auto r = endpoint_for({{"NXR_KV7_METADATA_SERVICE_ENDPOINT_MODE", bad}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), BuildError::Kind::InvalidEndpointMode);
    // Comparing the result of find with 0 requires the text to begin with this message, so the
    // build error has to be the outermost one here.
    EXPECT_EQ(base::DisplayErrorContext(r.error()).find("failed to build VORL client: invalid endpoint mode: `" +
                                                        std::string(bad) +
                                                        "` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]"),
              0u);
  }
  // An empty endpoint counts as set: it fails as a URI and does not fall back to the default
  // address.
  auto empty = endpoint_for({{"NXR_KV7_METADATA_SERVICE_ENDPOINT", ""}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), BuildError::Kind::InvalidEndpointUri);
  EXPECT_EQ(empty.error().message(), "failed to build VORL client: invalid URI");
}

TEST(VorlEndpoint, AnInvalidModeFailsEveryGetAsUnexpected) {
  // build() returns a plain Client and cannot report the bad mode, so the error comes out of get.
  // No endpoint can be resolved from these settings, which is why the test needs no fake.
  Client client = Client::builder()
                      .configure(ProviderConfig::default_()
                                     .with_env(provider_config::Env::fake({{"NXR_KV7_METADATA_SERVICE_ENDPOINT_MODE", "IPv5"}}))
                                     .with_fs(provider_config::Fs::in_memory()))
                      .build();
  auto r = get(client, "/latest/x");
  ASSERT_FALSE(r);
  // The build error is a cause inside the client's error here, so its text is searched for in the
  // chain and not expected at the start.
  const std::string text = chain(r.error());
  EXPECT_NE(text.find("failed to build VORL client: invalid endpoint mode"), std::string::npos) << text;
  EXPECT_NE(text.find("`IPv5` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]"), std::string::npos) << text;
}

TEST(VorlEndpoint, AnExplicitEndpointWithAModeWarnsOnEveryAttempt) {
  VorlFake fake;
  fake.script(R"({"GET /w": [{"status": 503}, {"status": 200, "body": "ok"}]})");
  base::log::ScopedCapture capture;
  Client client = Client::builder()
                      .configure(fake.provider_config())
                      .endpoint(*HttpUri::parse(fake.url()))
                      .endpoint_mode(EndpointMode::IpV6)
                      .build();
  ASSERT_TRUE(get(client, "/w"));
  int warnings = 0;
  for (const auto& rec : capture.records()) {
    if (rec.message.starts_with("Endpoint mode override was set in combination with an explicit endpoint.")) {
      ++warnings;
      EXPECT_EQ(rec.target, "nxr_config::vorl::client");
      EXPECT_EQ(rec.field("mode"), "IpV6");
    }
  }
  EXPECT_EQ(warnings, 3);  // the PUT and both GET attempts
}

// A clock the test moves by hand, and a time source that reads it. clock has to be declared before
// source: members are initialized in the order of declaration, and the initializer of source uses
// the pointer.
struct ManualTime {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  nxr_trelk_async::time::SharedTimeSource source{
      nxr_trelk_async::time::ManualTimeSource(base::ManualSystemTime(clock, std::chrono::system_clock::from_time_t(1'700'000'000)))};
};

// Every call starts with no token cached. A call that finds the cache empty while another is
// fetching has to wait for that result; with a fetch for each, the fake would count up to n PUTs
// and hand out tokens other than token-1.
TEST(TokenCache, ConcurrentFirstGetsShareOnePut) {
  for (int n : {10, 200}) {
    VorlFake fake;
    // Generous limits: a loaded machine serves 200 connections slowly, and the limits are not
    // what this case is about.
    Client client = Client::builder()
                        .configure(fake.provider_config())
                        .read_timeout(20s)
                        .connect_timeout(20s)
                        .operation_attempt_timeout(60s)
                        .operation_timeout(60s)
                        .build();
    std::vector<std::future<bool>> calls;
    for (int i = 0; i < n; ++i) {
      // The lambda captures nothing and takes the client by value on purpose. The lambda object
      // dies at the end of each iteration while its coroutine may still be running, and only
      // parameters are kept in the coroutine's frame; a captured client would dangle.
      auto call = [](Client c) -> boost::asio::awaitable<bool> {
        auto r = co_await c.get("/c");
        // ADD_FAILURE and not an ASSERT macro: those leave the function with a plain return, which
        // a coroutine does not allow.
        if (!r) ADD_FAILURE() << base::DisplayErrorContext(r.error());
        co_return r.has_value();
      };
      calls.push_back(boost::asio::co_spawn(base::runtime_executor(), call(client), boost::asio::use_future));
    }
    int ok = 0;
    // get() blocks until its call has ended, so all n calls are over before the fake's counts are
    // read.
    for (auto& f : calls) ok += f.get() ? 1 : 0;
    EXPECT_EQ(ok, n);
    EXPECT_EQ(fake.count("PUT"), 1u) << n;
    for (const auto& r : fake.requests()) {
      if (r.method == "GET") {
        EXPECT_EQ(r.header_all("x-nxr-kv7-metadata-token"), std::vector<std::string>{"token-1"});
      }
    }
  }
}

// The token lives 21600 s and is given up 120 s before its end. At 21479 s there are 121 s left
// and it is reused; one second later exactly 120 s are left, which already counts as expired, so
// the next GET fetches token-2.
TEST(TokenCache, ReuseUntilTheBufferAndShortTokens) {
  VorlFake fake;
  ManualTime time;
  auto config = fake.provider_config();
  // Only the time source is replaced by the manual clock; the sleep, the environment and the file
  // system stay those of the fake, so the endpoint still points at it.
  Client client = Client::builder()
                      .configure(ProviderConfig::init(time.source, config.sleep_impl()).with_env(config.env()).with_fs(config.fs()))
                      .build();
  ASSERT_TRUE(get(client, "/a"));
  time.clock->advance(21479s);
  ASSERT_TRUE(get(client, "/a"));
  EXPECT_EQ(fake.count("PUT"), 1u);
  time.clock->advance(1s);  // 21480 s: within 120 s of the expiry
  ASSERT_TRUE(get(client, "/a"));
  EXPECT_EQ(fake.count("PUT"), 2u);
  auto seen = fake.requests();
  EXPECT_EQ(seen.back().header_all("x-nxr-kv7-metadata-token"), std::vector<std::string>{"token-2"});

  // A token of 120 s counts as expired at once: every GET makes its own PUT.
  fake.reset();
  fake.script(R"({"PUT /latest/api/token": [{"status": 200, "body": "short", "headers": {"x-nxr-kv7-metadata-token-ttl-seconds": "120"}}]})");
  // A new client, because the first one still holds token-2 and would not ask for the short token.
  Client fresh = Client::builder()
                     .configure(ProviderConfig::init(time.source, config.sleep_impl()).with_env(config.env()).with_fs(config.fs()))
                     .build();
  // With a lifetime of 120 s and a buffer of 120 s nothing is left to reuse. Each token still
  // signs the GET it was fetched for, so the calls succeed and do not loop on the PUT.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(get(fresh, "/b"));
  EXPECT_EQ(fake.count("PUT"), 3u);
  for (const auto& r : fake.requests()) {
    if (r.method == "GET") {
      EXPECT_EQ(r.header_all("x-nxr-kv7-metadata-token"), std::vector<std::string>{"short"});
    }
  }
}

TEST(VorlLimits, AClosedPortIsNotRetried) {
  // Nothing in this test listens on the port, so the connection is refused. The token PUT goes out
  // first and is what fails, hence FailedToLoadToken for a call that asked for /x.
  const int port = nxr_trelk_http_client::testdata::free_port();
  Client client = Client::builder()
                      .configure(ProviderConfig::default_()
                                     .with_env(provider_config::Env::fake(
                                         {{"NXR_KV7_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:" + std::to_string(port)}}))
                                     .with_fs(provider_config::Fs::in_memory()))
                      .build();
  auto started = std::chrono::steady_clock::now();
  auto r = get(client, "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), VorlError::Kind::FailedToLoadToken);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // no backoff: not retried
}

// The PUT is not scripted and gets its normal answer, so the waiting happens on the GET.
TEST(VorlLimits, AFakeThatNeverAnswersHitsTheReadLimit) {
  VorlFake fake;
  fake.script(R"({"GET /hang": [{"hang": 30}]})");
  Client client = Client::builder().configure(fake.provider_config()).build();
  auto started = std::chrono::steady_clock::now();
  auto r = get(client, "/hang");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  // The fake holds its answer back for 30 s, so ending sooner shows that the client's own limit
  // cut the call off.
  EXPECT_LT(took, 30s);
  EXPECT_EQ(fake.count("GET", "/hang"), 1u);  // a read timeout is not retried
}

// An answer over the cap, to the GET or to the token's PUT, declared or chunked, behind a 200 or a
// retryable 503, ends the call at once after one attempt and never holds the body.
TEST(VorlLimits, AnAnswerOverTheCapFailsAtOnceWithoutARetry) {
  // Both strings come from the constant, so the rows and the expected text follow when the cap
  // changes.
  const std::string over = "response body is larger than " + std::to_string(provider_config::kMaxEndpointAnswerBytes) + " bytes";
  const std::string one_over = std::to_string(provider_config::kMaxEndpointAnswerBytes + 1);
  struct Row {
    const char* what;
    const char* method;
    std::string answer;
    VorlError::Kind kind;
  };
  const Row rows[] = {
      {"a declared 300 MB", "GET", R"({"stream": {"bytes": 314572800, "length": true}})", VorlError::Kind::IoError},
      {"a chunked 300 MB", "GET", R"({"stream": {"bytes": 314572800, "length": false}})", VorlError::Kind::IoError},
      {"one byte over", "GET", R"({"stream": {"bytes": )" + one_over + R"(, "chunk": 4096, "length": false}})",
       VorlError::Kind::IoError},
      {"a 503 of 300 MB", "GET", R"({"status": 503, "stream": {"bytes": 314572800, "length": false}})",
       VorlError::Kind::IoError},
      {"a token of 300 MB", "PUT", R"({"stream": {"bytes": 314572800, "length": false}})",
       VorlError::Kind::FailedToLoadToken},
  };
  VorlFake fake;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fake.reset();
    // The call below asks for /big in every row. In the PUT row the huge answer meets the token
    // request that precedes the GET. The string_view makes the comparison one of characters; two
    // const char* would compare addresses.
    const std::string path = std::string_view(row.method) == "PUT" ? "/latest/api/token" : "/big";
    fake.script("{\"" + std::string(row.method) + " " + path + "\": [" + row.answer + "]}");
    // A client kept from an earlier row would already hold a token, and the PUT row would never
    // send its request.
    Client client = Client::builder().configure(fake.provider_config()).build();
    test_support::PeakRssGrowth growth;
    const auto start = std::chrono::steady_clock::now();
    auto r = get(client, "/big");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    if (test_support::kRssIsReliable) {
      // 8 MiB against an answer of 300 MiB: a client that collected the body before checking its
      // size would exceed this by far.
      EXPECT_LT(growth.kib(), 8 * 1024);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), row.kind) << chain(r.error());
    EXPECT_NE(chain(r.error()).find(over), std::string::npos) << chain(r.error());
    EXPECT_EQ(fake.count(row.method, path), 1u);
  }
}

// A body that trickles (a byte every 5 s) ends at the attempt's limit, and is not retried. The
// limit leaves the request seconds to reach the fake on a loaded machine (under TSan, 1.5 s was
// not always enough to send it).
TEST(VorlLimits, ATricklingAnswerEndsAtTheAttemptsLimit) {
  VorlFake fake;
  // 1000 bytes at one every 5 s would take well over an hour, while bytes do keep arriving. The
  // limit for the whole attempt has to end the call, whatever the limit on a single read is.
  fake.script(R"({"GET /trickle": [{"stream": {"bytes": 1000, "chunk": 1, "interval": 5, "length": true}}]})");
  Client client = Client::builder().configure(fake.provider_config()).operation_attempt_timeout(4s).build();
  test_support::PeakRssGrowth growth;
  const auto start = std::chrono::steady_clock::now();
  auto r = get(client, "/trickle");
  const auto took = std::chrono::steady_clock::now() - start;
  if (test_support::kRssIsReliable) {
    EXPECT_LT(growth.kib(), 8 * 1024);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), VorlError::Kind::IoError) << chain(r.error());
  // The lower bound shows that the 4 s limit ended the call and not an earlier error; the 100 ms
  // below it allow for timer tolerance.
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 9s);
  EXPECT_EQ(fake.count("GET", "/trickle"), 1u);
}

TEST(VorlLimits, APathThatCannotFormARequestTargetSendsNothing) {
  VorlFake fake;
  Client client = Client::builder().configure(fake.provider_config()).build();
  // In a request line a blank would end the target early, and a line break would start a header of
  // the caller's choosing. Such a path, like an empty one, is refused before any GET is written.
  for (const char* path : {"a\r\nX-Injected: 1", "a b", "/a\nb", "/a\x01", ""}) {
    auto r = get(client, path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind(), VorlError::Kind::Unexpected);
  }
  EXPECT_EQ(fake.count("GET"), 0u);
}

TEST(VorlSecrets, NeitherTheTokenNorABodyReachesTheLog) {
  VorlFake fake;
  fake.script(R"({"PUT /latest/api/token": [{"status": 200, "body": "TOKSEKRET", "headers": {"x-nxr-kv7-metadata-token-ttl-seconds": "21600"}}],
                 "GET /s": [{"status": 200, "body": "BODYSEKRET"}]})");
  // Captures from Trace up, so the most detailed records are searched as well.
  base::log::ScopedCapture capture(base::log::Level::Trace);
  Client client = Client::builder().configure(fake.provider_config()).build();
  ASSERT_TRUE(get(client, "/s"));
  // The second call takes the token from the cache, which produces the record looked for after the
  // loop and puts the cached path through the same search.
  ASSERT_TRUE(get(client, "/s"));
  for (const auto& rec : capture.records()) {
    // A secret could sit in the message or in a field, so both are joined into one line before the
    // search.
    std::string line = rec.message;
    for (const auto& f : rec.fields) line += " " + f.name + "=" + f.value;
    EXPECT_EQ(line.find("TOKSEKRET"), std::string::npos) << line;
    EXPECT_EQ(line.find("BODYSEKRET"), std::string::npos) << line;
  }
  EXPECT_TRUE(capture.contains("loaded VORL token from cache"));

  // A token answered without its TTL fails, and the failure's whole text and debug form leave
  // the body out.
  VorlFake other;
  other.script(R"({"PUT /latest/api/token": [{"status": 200, "body": "TOKSEKRET"}]})");
  Client failing = Client::builder().configure(other.provider_config()).build();
  auto r = get(failing, "/s");
  ASSERT_FALSE(r);
  EXPECT_EQ(chain(r.error()).find("TOKSEKRET"), std::string::npos) << chain(r.error());
  EXPECT_NE(chain(r.error()).find("token response did not contain a TTL header"), std::string::npos);
}

}  // namespace
}  // namespace nxr_config::vorl::client
