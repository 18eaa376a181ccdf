// The SSO token provider on a manual clock, its renewals going through a test refresher that
// posts CreateToken to the scripted python3 fake on 127.0.0.1 (which counts the calls and keeps
// what it was sent): the decision table, the soft and hard renewal failures, the single flight
// of concurrent callers and of two providers of one session, and what the logs and debug forms
// show.

#include "nxr_config/sso/token.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "base/time.hpp"
#include "nxr_config/testdata/vorl_fake.hpp"
#include "nxr_sdk_oidc/testdata/fake_oidc.hpp"
#include "nxr_trelk_http_client/testdata/trusting_client.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "test_support/file_size_limit.hpp"
#include "test_support/plain_log.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_config::sso::token {
namespace {

using namespace std::chrono_literals;
using cache::SystemTime;
using nxr_credential_types::provider::error::TokenErrorKind;
using testdata::VorlFake;

SystemTime at(std::string_view rfc3339) {
  auto t = nxr_trelk_types::date_time::DateTime::from_str(rfc3339, nxr_trelk_types::date_time::TimestampFormat::DateTime);
  return *t->to_system_time();
}

// CreateToken as JSON to the fake's "/token", the region in a header.
class PostingRefresher final : public RefreshSsoToken {
 public:
  explicit PostingRefresher(const VorlFake& fake) : fake_(&fake) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("PostingRefresher"); }
  base::awaitable<std::expected<CreateTokenAnswer, base::BoxError>> create_token(SdkConfig config,
                                                                                 CreateTokenRequest request) const override {
    nlohmann::json body = {{"clientId", request.client_id},
                           {"clientSecret", std::string(request.client_secret.view())},
                           {"grantType", "refresh_token"},
                           {"refreshToken", std::string(request.refresh_token.view())}};
    std::string region = config.region() ? config.region()->to_string() : "";
    auto job = [fake = fake_, text = body.dump(), region] { return fake->exchange("POST", "/token", text, {{"x-region", region}}); };
    auto answer = co_await base::spawn_blocking(std::move(job));
    if (answer.status != 200) co_return std::unexpected(base::BoxError::msg("CreateToken answered " + std::to_string(answer.status)));
    auto json = nlohmann::json::parse(answer.body, nullptr, false);
    if (!json.is_object()) co_return std::unexpected(base::BoxError::msg("CreateToken answered no JSON object"));
    CreateTokenAnswer out;
    if (json.contains("accessToken")) out.access_token.emplace(json["accessToken"].get<std::string>());
    out.expires_in = json.value("expiresIn", 0);
    if (json.contains("refreshToken")) out.refresh_token.emplace(json["refreshToken"].get<std::string>());
    co_return out;
  }

 private:
  const VorlFake* fake_;
};

// The fake's script: one CreateToken answer.
std::string answer(std::string_view access, int expires_in, std::optional<std::string_view> refresh = "new-refresh") {
  nlohmann::json body = nlohmann::json::object();
  body["accessToken"] = access;
  body["expiresIn"] = expires_in;
  if (refresh) body["refreshToken"] = *refresh;
  nlohmann::json reply = nlohmann::json::object();
  reply["status"] = 200;
  reply["body"] = body.dump();
  nlohmann::json script = nlohmann::json::object();
  script["POST /token"] = nlohmann::json::array({reply});
  return script.dump();
}

struct Fixture {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  SystemTime start = at("2030-01-01T00:00:00Z");
  SharedTimeSource time{nxr_trelk_async::time::ManualTimeSource(base::ManualSystemTime(clock, start))};
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  cache::Fs fs = cache::Fs::in_memory([reads = reads](const std::filesystem::path&) -> base::awaitable<void> {
    ++*reads;
    co_return;
  });
  cache::Env env = cache::Env::fake({{"HOME", "/home/u"}});
  VorlFake oidc;

  SdkConfig config() const { return SdkConfig::builder().time_source(time).region(Region::from_static("client-region")).build(); }

  SsoTokenProvider provider(std::string session = "dev") const {
    return SsoTokenProvider::builder()
        .session_name(std::move(session))
        .start_url("https://start")
        .region(Region::from_static("sso-region"))
        .configure(config())
        .refresher(std::make_shared<PostingRefresher>(oidc))
        .build_with(env, fs);
  }

  // A token expiring `left` from now; with the registration and refresh grant unless told not to.
  void write(std::chrono::seconds left, bool refresh_token = true, std::chrono::seconds registration_left = 24h,
             std::string session = "dev") const {
    cache::CachedSsoToken t{base::ZeroizingString("old-access"), "cid", base::ZeroizingString("csecret"), time.now() + left, {}, {}, {},
                            "https://old"};
    if (refresh_token) t.refresh_token.emplace("old-refresh");
    t.registration_expires_at = time.now() + registration_left;
    ASSERT_TRUE(base::block_on(cache::save_cached_token(env, fs, session, t)));
  }
  cache::CachedSsoToken on_disk(std::string session = "dev") const {
    return base::block_on(cache::load_cached_token(env, fs, session)).value();
  }

  std::expected<cache::CachedSsoToken, TokenError> resolve(const SsoTokenProvider& p) const {
    return base::block_on(p.resolve_token(time));
  }
  std::size_t calls() const { return oidc.count("POST", "/token"); }
};

TEST(SsoTokenProvider, ServedFromMemoryUntilFiveMinutesBeforeExpiry) {
  Fixture f;
  f.write(10min, false);
  auto p = f.provider();
  base::log::ScopedCapture log;
  auto first = f.resolve(p);
  ASSERT_TRUE(first) << base::DisplayErrorContext(first.error());
  EXPECT_EQ(first->access_token.view(), "old-access");
  EXPECT_EQ(f.reads->load(), 1);
  EXPECT_FALSE(log.contains("using cached SSO token"));
  ASSERT_TRUE(f.resolve(p));
  EXPECT_EQ(f.reads->load(), 1);
  EXPECT_TRUE(log.contains("using cached SSO token"));
  // From five minutes before expiry on, every call reads the file again.
  f.clock->advance(5min);
  ASSERT_TRUE(f.resolve(p));
  EXPECT_EQ(f.reads->load(), 2);
  auto token = base::block_on(p.provide_token().get());
  ASSERT_TRUE(token);
  EXPECT_EQ(token->token(), "old-access");
  EXPECT_EQ(token->expiration(), f.time.now() + 5min);
  EXPECT_EQ(f.reads->load(), 3);
  EXPECT_EQ(f.calls(), 0u);
}

TEST(SsoTokenProvider, RenewsWithinFiveMinutes) {
  Fixture f;
  f.oidc.script(answer("new-access", 3600));
  f.write(4min);
  auto p = f.provider();
  auto r = f.resolve(p);
  ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
  EXPECT_EQ(r->access_token.view(), "new-access");
  EXPECT_EQ(r->expires_at, f.time.now() + 3600s);
  ASSERT_EQ(f.calls(), 1u);
  auto seen = f.oidc.requests().front();
  EXPECT_EQ(seen.header_all("x-region"), std::vector<std::string>{"sso-region"});
  auto sent = nlohmann::json::parse(seen.body);
  EXPECT_EQ(sent["grantType"], "refresh_token");
  EXPECT_EQ(sent["clientId"], "cid");
  EXPECT_EQ(sent["clientSecret"], "csecret");
  EXPECT_EQ(sent["refreshToken"], "old-refresh");

  auto file = f.on_disk();
  EXPECT_EQ(file.access_token.view(), "new-access");
  EXPECT_EQ(file.client_id, "cid");
  EXPECT_EQ(file.client_secret->view(), "csecret");
  EXPECT_EQ(file.refresh_token->view(), "new-refresh");
  EXPECT_EQ(file.registration_expires_at, f.time.now() + 24h);
  EXPECT_EQ(file.region, "sso-region");
  EXPECT_EQ(file.start_url, "https://start");

  // Now comfortably valid: from memory, no second call.
  ASSERT_TRUE(f.resolve(p));
  EXPECT_EQ(f.calls(), 1u);

  // provide_token hands out the renewed token with its expiry.
  auto token = base::block_on(p.provide_token().get());
  ASSERT_TRUE(token);
  EXPECT_EQ(token->token(), "new-access");
  EXPECT_EQ(token->expiration(), f.time.now() + 3600s);
}

// Without a refresher of its own the provider renews through the OIDC client's CreateToken.
TEST(SsoTokenProvider, RenewsThroughTheOidcClientByDefault) {
  Fixture f;
  const std::string renewed =
      R"({"status":200,"json":{"accessToken":"oidc-access","expiresIn":3600,"refreshToken":"oidc-refresh","tokenType":"Bearer"}})";
  nxr_sdk_oidc::testdata::FakeOidc fake(nxr_sdk_oidc::testdata::FakeOidc::Script{{"/token", {renewed}}});
  f.write(4min);
  auto config = SdkConfig::builder()
                    .behavior_version(nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::latest())
                    .time_source(f.time)
                    .region(Region::from_static("client-region"))
                    .endpoint_url(fake.url())
                    .http_client(nxr_trelk_http_client::testdata::client_trusting_ca1())
                    .build();
  auto p = SsoTokenProvider::builder()
               .session_name("dev")
               .start_url("https://start")
               .region(Region::from_static("sso-region"))
               .configure(config)
               .build_with(f.env, f.fs);
  auto r = f.resolve(p);
  ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
  EXPECT_EQ(r->access_token.view(), "oidc-access");
  EXPECT_EQ(r->expires_at, f.time.now() + 3600s);
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["path"], "/token");
  auto sent = nlohmann::json::parse(seen[0]["body"].get<std::string>());
  EXPECT_EQ(sent, nlohmann::json::parse(R"({"clientId":"cid","clientSecret":"csecret","grantType":"refresh_token","refreshToken":"old-refresh"})"));
  EXPECT_EQ(f.on_disk().refresh_token->view(), "oidc-refresh");

  // A configuration the OIDC client refuses fails the renewal, not the process.
  f.write(4min);
  auto refused = SsoTokenProvider::builder()
                     .session_name("dev")
                     .start_url("https://start")
                     .region(Region::from_static("sso-region"))
                     .configure(SdkConfig::builder().time_source(f.time).build())
                     .build_with(f.env, f.fs);
  auto served = f.resolve(refused);
  // Still valid for four minutes: the old token is served when the renewal fails.
  ASSERT_TRUE(served) << base::DisplayErrorContext(served.error());
  EXPECT_EQ(served->access_token.view(), "old-access");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(SsoTokenProvider, AnswerVariants) {
  {
    // No refresh token in the answer keeps the old one; a lifetime of zero expires at once.
    Fixture f;
    f.oidc.script(answer("zero", 0, std::nullopt));
    f.write(4min);
    auto r = f.resolve(f.provider());
    ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
    EXPECT_EQ(r->expires_at, f.time.now());
    EXPECT_EQ(f.on_disk().refresh_token->view(), "old-refresh");
  }
  {
    // A negative lifetime: an expired token fails with it and nothing is written.
    Fixture f;
    f.oidc.script(answer("neg", -1));
    f.write(-1s);
    auto r = f.resolve(f.provider());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), TokenErrorKind::ProviderError);
    EXPECT_NE(base::DisplayErrorContext(r.error()).find("SSO OIDC responded with a negative expiration duration"), std::string::npos);
    EXPECT_EQ(f.on_disk().access_token.view(), "old-access");
  }
  {
    // ... a token that is still valid is used, with one warning.
    Fixture f;
    f.oidc.script(answer("neg", -1));
    f.write(4min);
    base::log::ScopedCapture log(base::log::Level::Warn);
    auto r = f.resolve(f.provider());
    ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
    EXPECT_EQ(r->access_token.view(), "old-access");
    EXPECT_EQ(log.records().size(), 1u);
  }
  {
    // An answer without an access token is a soft failure.
    Fixture f;
    f.oidc.script(R"({"POST /token": [{"status": 200, "body": "{\"expiresIn\": 60}"}]})");
    f.write(4min);
    base::log::ScopedCapture log;
    auto r = f.resolve(f.provider());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->access_token.view(), "old-access");
    EXPECT_TRUE(log.contains("SSO OIDC CreateToken responded without an access token"));
  }
}

TEST(SsoTokenProvider, NoRenewalPossible) {
  {
    // Without a refresh token: served until it expires, then ExpiredToken.
    Fixture f;
    f.write(4min, false);
    auto p = f.provider();
    auto r = f.resolve(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->access_token.view(), "old-access");
    f.clock->advance(4min);
    auto expired = f.resolve(p);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().kind(), TokenErrorKind::ProviderError);
    EXPECT_EQ(base::error_chain(base::Error::from(expired.error())),
              "an error occurred while loading an access token: the SSO token has expired and cannot be refreshed");
    EXPECT_EQ(f.calls(), 0u);
  }
  {
    // An expired registration: no attempt.
    Fixture f;
    f.write(4min, true, -1s);
    auto r = f.resolve(f.provider());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->access_token.view(), "old-access");
    EXPECT_EQ(f.calls(), 0u);
  }
  {
    // No cache file.
    Fixture f;
    auto r = f.resolve(f.provider());
    ASSERT_FALSE(r);
    EXPECT_NE(base::DisplayErrorContext(r.error()).find("failed to load the cached SSO token: failed to read `/home/u/.nxr/sso/cache/"),
              std::string::npos);
  }
}

TEST(SsoTokenProvider, FailedRenewals) {
  {
    // A failed call on a token still valid: the old token, and no new attempt for 30 seconds.
    Fixture f;
    f.oidc.script(R"({"POST /token": [{"status": 500}]})");
    f.write(4min);
    auto p = f.provider();
    base::log::ScopedCapture log;
    auto r = f.resolve(p);
    ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
    EXPECT_EQ(r->access_token.view(), "old-access");
    EXPECT_TRUE(log.contains("call to SSO OIDC CreateToken for SSO token refresh failed: CreateToken answered 500"));
    ASSERT_TRUE(f.resolve(p));
    EXPECT_EQ(f.calls(), 1u);
    f.clock->advance(29s);
    ASSERT_TRUE(f.resolve(p));
    EXPECT_EQ(f.calls(), 1u);
    f.clock->advance(1s);
    ASSERT_TRUE(f.resolve(p));
    EXPECT_EQ(f.calls(), 2u);
  }
  {
    // On an expired token: ExpiredToken carrying the failure, never the dead token; the next
    // 30 seconds make no attempt.
    Fixture f;
    f.oidc.script(R"({"POST /token": [{"status": 503}]})");
    f.write(-10s);
    auto p = f.provider();
    auto r = f.resolve(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(base::DisplayErrorContext(r.error()).find(
                  "an error occurred while loading an access token: the SSO token has expired and cannot be refreshed: CreateToken "
                  "answered 503"),
              0u)
        << base::DisplayErrorContext(r.error());
    ASSERT_FALSE(f.resolve(p));
    EXPECT_EQ(f.calls(), 1u);
    f.clock->advance(30s);
    ASSERT_FALSE(f.resolve(p));
    EXPECT_EQ(f.calls(), 2u);
  }
  {
    // Without any refresher the program cannot renew: the same soft failure.
    Fixture f;
    f.write(4min);
    auto p = SsoTokenProvider::builder()
                 .session_name("dev")
                 .start_url("https://start")
                 .region(Region::from_static("sso-region"))
                 .configure(f.config())
                 .refresher(nullptr)
                 .build_with(f.env, f.fs);
    auto r = f.resolve(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->access_token.view(), "old-access");
  }
}

TEST(SsoTokenProvider, RenewedTokenIsKeptWhenTheSaveFails) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / ".nxr/sso/cache");
  Fixture f;
  f.env = cache::Env::fake({{"HOME", dir.path().string()}});
  f.fs = cache::Fs::real();
  f.oidc.script(answer(std::string(200, 'n'), 3600));
  f.write(4min);
  auto p = f.provider();
  base::log::ScopedCapture log(base::log::Level::Warn);
  // A file-size limit below the new file's size: the write fails.
  std::optional<std::expected<cache::CachedSsoToken, TokenError>> resolved;
  {
    test_support::ScopedFileSizeLimit limit(200);
    resolved = f.resolve(p);
  }
  auto& r = *resolved;
  ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
  EXPECT_EQ(r->access_token.view(), std::string(200, 'n'));
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].field("path"), cache::cached_token_path("dev", dir.path().string()));
  EXPECT_EQ(f.on_disk().access_token.view(), "old-access");
  // Kept in memory: the next call needs neither the file nor the service.
  ASSERT_TRUE(f.resolve(p));
  EXPECT_EQ(f.calls(), 1u);
}

TEST(SsoTokenProvider, OneRenewalForConcurrentCallersAndProviders) {
  Fixture f;
  f.oidc.script(R"({"POST /token": [{"status": 200, "delay": 0.3, "body": "{\"accessToken\": \"renewed\", \"expiresIn\": 3600}"}]})");
  f.write(4min);
  auto one = f.provider();
  auto two = f.provider();
  auto results = base::block_on([](const Fixture& f, SsoTokenProvider one, SsoTokenProvider two) -> base::awaitable<std::vector<std::string>> {
    std::vector<base::JoinHandle<std::string>> tasks;
    for (int i = 0; i < 20; ++i) {
      auto run = [](SsoTokenProvider p, SharedTimeSource t) -> base::awaitable<std::string> {
        auto r = co_await p.resolve_token(t);
        co_return r ? std::string(r->access_token.view()) : base::DisplayErrorContext(r.error());
      };
      tasks.push_back(base::spawn_joinable(run(i % 4 == 0 ? two : one, f.time)));
    }
    std::vector<std::string> out;
    for (auto& t : tasks) out.push_back((co_await t.join()).value());
    co_return out;
  }(f, one, two));
  for (const auto& r : results) EXPECT_EQ(r, "renewed");
  EXPECT_EQ(f.calls(), 1u);
}

TEST(SsoTokenProvider, LogsAndDebugFormsShowNoSecrets) {
  Fixture f;
  f.oidc.script(answer("NEWACCESS", 3600, "NEWREFRESH"));
  cache::CachedSsoToken t{base::ZeroizingString("OLDACCESS"), "cid", base::ZeroizingString("CSECRET"), f.time.now() + 1min,
                          base::ZeroizingString("OLDREFRESH"), {}, f.time.now() + 1h, {}};
  ASSERT_TRUE(base::block_on(cache::save_cached_token(f.env, f.fs, "dev", t)));
  auto p = f.provider();
  test_support::PlainLogCapture log;
  ASSERT_TRUE(f.resolve(p));
  ASSERT_TRUE(base::block_on(p.provide_token().get()));
  std::string shown = log.text() + base::debug_string(p);
  EXPECT_NE(log.text().find("cached SSO token refresh decision"), std::string::npos);
  for (const char* secret : {"OLDACCESS", "CSECRET", "OLDREFRESH", "NEWACCESS", "NEWREFRESH"}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
  }
  EXPECT_TRUE(base::debug_string(p).starts_with("SsoTokenProvider { inner: Inner { env: "));
}

TEST(SsoTokenProviderError, Texts) {
  EXPECT_EQ(SsoTokenProviderError::bad_expiration_time_from_oidc().message(), "SSO OIDC responded with a negative expiration duration");
  EXPECT_EQ(base::debug_string(SsoTokenProviderError::expired_token()), "ExpiredToken");
  SsoTokenProviderError load = cache::CachedSsoTokenError::no_home_directory();
  EXPECT_EQ(base::DisplayErrorContext(load),
            "failed to load the cached SSO token: couldn't resolve a home directory (FailedToLoadToken { source: NoHomeDirectory })");
}

}  // namespace
}  // namespace nxr_config::sso::token
