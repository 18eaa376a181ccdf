#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/join_set.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_auth/mavrin_id/client.hpp"
#include "kiv_auth/mavrin_id/deployment.hpp"
#include "kiv_auth/testdata/login.hpp"
#include "kiv_auth/testdata/telemetry.hpp"
#include "nxr_sdk_oidc/client.hpp"
#include "test_support/wait.hpp"

namespace kiv_auth::mavrin_id {
namespace {

using namespace std::chrono_literals;
using kiv_telemetry_core::TelemetryResult;
using testdata::LoginEnv;
using Script = nxr_sdk_oidc::testdata::FakeOidc::Script;
using testdata::registration;
using testdata::token;
using RefreshCredentials = kiv_telemetry_core::EventType::RefreshCredentials;

std::string error_answer(int status, const std::string& code) {
  return R"({"status":)" + std::to_string(status) + R"(,"headers":{"x-orvn-errortype":")" + code +
         R"("},"json":{"error":"refused","error_description":"refused by the fake"}})";
}
const std::string kHtml503 = R"({"status":503,"headers":{"content-type":"text/html"},"body":"<html>busy</html>"})";

// The log lines of the token lifecycle, "LEVEL message".
std::vector<std::string> lines(const base::log::ScopedCapture& log) { return testdata::log_lines(log); }

std::expected<std::optional<MavrinIdToken>, Error> load(const LoginEnv& env) {
  return base::block_on(MavrinIdToken::load(env.store()));
}

const RefreshCredentials& refresh_of(const kiv_telemetry_core::Event& e) {
  const auto* r = e.ty.get_if<RefreshCredentials>();
  EXPECT_NE(r, nullptr) << base::debug_string(e);
  static const RefreshCredentials none{};
  return r ? *r : none;
}

// The one event of a refresh through the fake: its result and reason, the fake's request id and
// the default start URL.
void expect_one_refresh(const testdata::Telemetry& telemetry, TelemetryResult result,
                        const decltype(RefreshCredentials::reason)& reason) {
  const auto events = telemetry.events();
  ASSERT_EQ(events.size(), 1u);
  const auto& e = refresh_of(events[0]);
  EXPECT_TRUE(e.request_id.starts_with("fake-request-")) << e.request_id;
  EXPECT_EQ(e.result, result);
  EXPECT_EQ(e.reason, reason);
  EXPECT_EQ(events[0].credential_start_url, DEFAULT_START_URL);
}

// An expired stored token and a registration that can refresh it.
MavrinIdToken put_expired_login(const LoginEnv& env) {
  const auto expired = token(-30);
  env.put_token(expired);
  env.put_registration(registration());
  return expired;
}

TEST(LoginClient, RegionsAreOneHostLabel) {
  const std::pair<std::string, bool> table[] = {
      {"na-east-1", true},  {"a", true},         {"0", true},          {std::string(63, 'a'), true},
      {"", false},          {std::string(64, 'a'), false},             {"-a", false},
      {"a-", false},        {"Na-east-1", false}, {"na_east", false},  {"x.evil.example/#", false},
      {"a b", false},       {"na-east-1\n", false}, {"\xc3\xa9", false},
  };
  for (const auto& [text, valid] : table) {
    EXPECT_EQ(is_valid_region(text), valid) << text;
    auto region = region_or_default(text);
    EXPECT_EQ(region.has_value(), valid) << text;
    if (!valid) {
      EXPECT_EQ(region.error().kind(), Error::Kind::Security);
      EXPECT_EQ(region.error().message(), "Security error: invalid region " + base::debug_string(text));
    }
  }
  EXPECT_EQ(region_or_default(std::nullopt).value().as_ref(), DEFAULT_REGION);
}

TEST(LoginClient, TheRegionalUrlAndTheClientsSettings) {
  EXPECT_EQ(oidc_url(Region::from_static("na-east-1")), "https://oidc.na-east-1.orvanecloud.com");
  {
    Deployment d;
    d.oidc_host_label = "id";
    d.oidc_domain_suffix = "example.test";
    ScopedDeployment scoped(d);
    EXPECT_EQ(oidc_url(Region::from_static("eu-2")), "https://id.eu-2.example.test");
  }
  auto a = client(Region::from_static("eu-2"));
  auto b = client(Region::from_static("eu-2"));
  EXPECT_NE(a.handle(), b.handle());  // independent clients
  const auto& conf = a.config();
  EXPECT_EQ(conf.region().value().as_ref(), "eu-2");
  EXPECT_EQ(conf.behavior_version(), nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::v2025_08_07());
  ASSERT_NE(conf.retry_config(), nullptr);
  EXPECT_EQ(conf.retry_config()->max_attempts(), 3u);
  EXPECT_EQ(conf.retry_config()->initial_backoff(), 1s);
  EXPECT_EQ(conf.retry_config()->max_backoff(), 20s);
  ASSERT_NE(conf.stalled_stream_protection(), nullptr);
  EXPECT_TRUE(conf.stalled_stream_protection()->upload_enabled());
  EXPECT_TRUE(conf.stalled_stream_protection()->download_enabled());
  EXPECT_EQ(conf.stalled_stream_protection()->grace_period(), 12s);
  ASSERT_NE(conf.app_name(), nullptr);
  EXPECT_EQ(conf.app_name()->as_str(), "OrvaneTavi-For-CLI");
  EXPECT_TRUE(conf.sleep_impl().has_value());
  EXPECT_NE(base::debug_string(conf.http_client()).find("Client { inner:"), std::string::npos)
      << base::debug_string(conf.http_client());
}

TEST(LoginClient, OnlyALoopbackServiceIsATestEndpoint) {
  const std::pair<std::string, std::optional<std::string>> table[] = {
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"https://oidc.na-east-1.orvanecloud.com", std::nullopt},
      {"https://127.0.0.1.evil.example", std::nullopt},
      {"https://127.0.0.1:8443/x", std::nullopt},
      {"https://127.0.0.1:8443?q", std::nullopt},
      {"https://u:p@127.0.0.1:8443", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [text, expected] : table) EXPECT_EQ(loopback_endpoint(text), expected) << text;
}

TEST(StoredRegistration, UsableOnlyForItsRegionWithTimeLeft) {
  LoginEnv env;
  const auto region = Region::from_static("na-east-1");
  // The rows are made before they are loaded: one fixed instant keeps their seconds left exact.
  const auto now = std::chrono::system_clock::now();
  wall_clock::ScopedWallClock fixed([now] { return now; });
  struct Row {
    const char* what;
    DeviceRegistration stored;
    bool kept;
  };
  const Row rows[] = {
      {"another region", registration(OAuthFlow::DeviceCode, "eu-2"), false},
      {"less than 60 s left", registration(OAuthFlow::DeviceCode, "na-east-1", 59), false},
      {"no expiry", registration(OAuthFlow::DeviceCode, "na-east-1", std::nullopt), false},
      {"60 s left, other flow, no scopes", registration(OAuthFlow::PKCE, "na-east-1", 61, std::nullopt), true},
  };
  for (const auto& row : rows) {
    env.put_registration(row.stored);
    auto loaded = base::block_on(DeviceRegistration::load_from_secret_store(env.store(), region));
    ASSERT_TRUE(loaded) << row.what;
    EXPECT_EQ(loaded->has_value(), row.kept) << row.what;
    if (row.kept) {
      EXPECT_EQ(**loaded, row.stored) << row.what;
    }
    EXPECT_EQ(env.stored(DEVICE_REGISTRATION_KEY).has_value(), row.kept) << row.what;
  }
  // Nothing stored: none. Not a registration: Json, and it stays.
  ASSERT_TRUE(base::block_on(env.store().delete_(DEVICE_REGISTRATION_KEY)));
  EXPECT_FALSE(base::block_on(DeviceRegistration::load_from_secret_store(env.store(), region)).value());
  env.put(DEVICE_REGISTRATION_KEY, "{not json");
  auto bad = base::block_on(DeviceRegistration::load_from_secret_store(env.store(), region));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Kind::Json);
  EXPECT_EQ(env.stored(DEVICE_REGISTRATION_KEY), "{not json");
  // A failed deletion is logged and gives none.
  env.put_registration(registration(OAuthFlow::DeviceCode, "eu-2"));
  env.sql("CREATE TRIGGER keep BEFORE DELETE ON auth_kv BEGIN SELECT RAISE(FAIL, 'kept'); END;");
  base::log::ScopedCapture log;
  EXPECT_FALSE(base::block_on(DeviceRegistration::load_from_secret_store(env.store(), region)).value());
  EXPECT_EQ(lines(log), std::vector<std::string>{"ERROR Failed to delete device registration from keychain"});
}

// The states of the stored token that need no refresh.
TEST(TokenLoad, StatesWithoutARefresh) {
  LoginEnv env;
  base::log::ScopedCapture log;
  EXPECT_EQ(load(env).value(), std::nullopt);
  EXPECT_EQ(lines(log), (std::vector<std::string>{"TRACE loading mavrin id token from the secret store",
                                                  "DEBUG no secret found in the database"}));
  log.sink().clear();
  env.put(TOKEN_KEY, " null ");
  EXPECT_EQ(load(env).value(), std::nullopt);
  EXPECT_EQ(lines(log), (std::vector<std::string>{"TRACE loading mavrin id token from the secret store",
                                                  "DEBUG secret stored in the database was empty"}));
  env.put(TOKEN_KEY, "");
  EXPECT_EQ(load(env).error().kind(), Error::Kind::Json);
  EXPECT_EQ(env.stored(TOKEN_KEY), "");

  // Exactly 60 seconds left is valid, and nothing is sent.
  const auto now = std::chrono::system_clock::now();
  wall_clock::ScopedWallClock fixed([now] { return now; });
  auto valid = token(60);
  env.put_token(valid);
  log.sink().clear();
  EXPECT_EQ(load(env).value(), valid);
  EXPECT_EQ(lines(log), (std::vector<std::string>{"TRACE loading mavrin id token from the secret store",
                                                  "TRACE found a valid token"}));
  EXPECT_EQ(log.records().back().field("token").find("stored-access"), std::string::npos);
  EXPECT_TRUE(env.fake.requests().empty());

  // A stored token without a refresh token that has expired is removed.
  env.put_token(token(59, std::nullopt));
  log.sink().clear();
  EXPECT_EQ(load(env).value(), std::nullopt);
  EXPECT_EQ(lines(log), (std::vector<std::string>{"TRACE loading mavrin id token from the secret store",
                                                  "WARN no refresh token was found"}));
  EXPECT_EQ(env.stored(TOKEN_KEY), std::nullopt);
  EXPECT_TRUE(env.fake.requests().empty());
}

TEST(TokenLoad, NoUsableRegistrationKeepsTheToken) {
  LoginEnv env;
  testdata::Telemetry telemetry;
  const auto expired = token(-5);
  env.put_token(expired);
  base::log::ScopedCapture log;
  EXPECT_EQ(load(env).value(), std::nullopt);
  EXPECT_EQ(lines(log), (std::vector<std::string>{"TRACE loading mavrin id token from the secret store",
                                                  "TRACE loading device registration from secret store",
                                                  "WARN Unable to refresh token: No registered client was found"}));
  // A registration of the browser log-in does not refresh a device-code token: both stay.
  env.put_registration(registration(OAuthFlow::PKCE));
  log.sink().clear();
  EXPECT_EQ(load(env).value(), std::nullopt);
  EXPECT_EQ(lines(log).back(),
            "WARN Unable to refresh token: Stored client registration has oauth flow: PKCE but current access token has "
            "oauth flow: DeviceCode");
  EXPECT_EQ(env.stored(TOKEN_KEY), expired.to_json().value());
  EXPECT_TRUE(env.stored(DEVICE_REGISTRATION_KEY).has_value());
  EXPECT_TRUE(env.fake.requests().empty());
  EXPECT_TRUE(telemetry.events().empty());
}

TEST(TokenLoad, ARefreshStoresAndReportsTheNewToken) {
  LoginEnv env;
  testdata::Telemetry telemetry;
  // Without a region: refreshed through the default region's client, and then it carries it.
  env.put_token(token(10, "stored-refresh", std::nullopt));
  env.put_registration(registration());
  base::log::ScopedCapture log;
  auto fresh = load(env).value();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->access_token.expose(), "fake-access-token-1");
  EXPECT_EQ(fresh->refresh_token->expose(), "fake-refresh-token-1");
  EXPECT_EQ(fresh->region, "na-east-1");
  EXPECT_EQ(fresh->oauth_flow, OAuthFlow::DeviceCode);
  EXPECT_EQ(fresh->scopes, scope::scopes());
  EXPECT_FALSE(fresh->is_expired());
  EXPECT_EQ(env.stored(TOKEN_KEY), fresh->to_json().value());
  EXPECT_EQ(lines(log), (std::vector<std::string>{"TRACE loading mavrin id token from the secret store",
                                                  "TRACE loading device registration from secret store",
                                                  "DEBUG Refreshing access token",
                                                  "DEBUG Refreshed access token, new token: " + base::debug_string(*fresh)}));
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.message.find("fake-access-token"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("fake-client-secret"), std::string::npos) << r.message;
  }
  const auto sent = env.requests("/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"],
            R"({"clientId":"fake-client-id","clientSecret":"fake-client-secret","grantType":"refresh_token","refreshToken":"stored-refresh"})");
  ASSERT_NO_FATAL_FAILURE(expect_one_refresh(telemetry, TelemetryResult::Succeeded, std::nullopt));
  EXPECT_EQ(refresh_of(telemetry.events()[0]).oauth_flow, "DeviceCode");

  // An answer without a refresh token or request id: the old refresh token stays, the event's id
  // is empty, and a token's own start URL is the event's.
  const std::string bare = R"({"status":200,"request_id":false,"json":{"accessToken":"second","expiresIn":3600}})";
  LoginEnv env2(Script{{"/token", {bare}}});
  env2.put_token(token(-1, "keep-me", "na-east-1", "https://start.example/x", OAuthFlow::PKCE));
  env2.put_registration(registration(OAuthFlow::PKCE));
  auto second = load(env2).value();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->access_token.expose(), "second");
  EXPECT_EQ(second->refresh_token->expose(), "keep-me");
  EXPECT_EQ(second->start_url, "https://start.example/x");
  const auto events2 = telemetry.events();
  ASSERT_EQ(events2.size(), 2u);
  EXPECT_EQ(refresh_of(events2[1]).request_id, "");
  EXPECT_EQ(refresh_of(events2[1]).oauth_flow, "PKCE");
  EXPECT_EQ(events2[1].credential_start_url, "https://start.example/x");
}

// What a refused or failed refresh leaves: only a definite refusal removes the token.
TEST(TokenLoad, OnlyADefiniteRefusalRemovesTheToken) {
  struct Row {
    const char* what;
    std::vector<std::string> answers;
    bool removed;
    std::size_t attempts;
  };
  const Row rows[] = {
      {"InvalidGrant", {error_answer(400, "InvalidGrantException")}, true, 1},
      {"ExpiredToken", {error_answer(400, "ExpiredTokenException")}, true, 1},
      {"InvalidClient", {error_answer(401, "InvalidClientException")}, true, 1},
      {"UnauthorizedClient", {error_answer(400, "UnauthorizedClientException")}, true, 1},
      {"AccessDenied", {error_answer(400, "AccessDeniedException")}, true, 1},
      {"SlowDown", {error_answer(400, "SlowDownException")}, false, 1},
      {"InvalidRequest", {error_answer(400, "InvalidRequestException")}, false, 1},
      {"500 three times",
       {error_answer(500, "InternalServerException"), error_answer(500, "InternalServerException"),
        error_answer(500, "InternalServerException")},
       false,
       3},
      {"an HTML 503 page", {kHtml503, kHtml503, kHtml503}, false, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LoginEnv env(Script{{"/token", row.answers}});
    testdata::Telemetry telemetry;
    put_expired_login(env);
    base::log::ScopedCapture log;
    auto r = load(env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::SdkCreateToken);
    EXPECT_EQ(env.requests("/token").size(), row.attempts);
    EXPECT_EQ(env.stored(TOKEN_KEY).has_value(), !row.removed);
    EXPECT_TRUE(env.stored(DEVICE_REGISTRATION_KEY).has_value());
    const auto all = lines(log);
    EXPECT_EQ(all.back(), "ERROR Failed to refresh mavrin id access token: " + r.error().to_verbose_string());
    ASSERT_NO_FATAL_FAILURE(
        expect_one_refresh(telemetry, TelemetryResult::Failed, r.error().to_verbose_string()));
  }
}

TEST(TokenLoad, AFailureToReachTheServiceKeepsTheTokenAndReportsNothing) {
  LoginEnv env;
  testdata::Telemetry telemetry;
  Deployment unreachable;
  unreachable.oidc_url_override = "https://127.0.0.1:1";  // nothing listens there
  ScopedDeployment scoped(unreachable);
  put_expired_login(env);
  auto r = load(env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::SdkCreateToken);
  EXPECT_TRUE(env.stored(TOKEN_KEY).has_value());
  EXPECT_TRUE(telemetry.events().empty());
}

TEST(TokenLoad, ARegionThatIsNotAHostLabelIsRefusedBeforeAnythingIsSent) {
  LoginEnv env;
  env.put_registration(registration(OAuthFlow::DeviceCode, "x.evil.example/#"));
  for (std::int64_t expires_in : {-30, 3600}) {
    env.put_token(token(expires_in, "stored-refresh", "x.evil.example/#"));
    auto r = load(env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Security);
  }
  EXPECT_TRUE(env.fake.requests().empty());
}

TEST(TokenLoad, AFailedSaveStillGivesTheNewToken) {
  LoginEnv env;
  testdata::Telemetry telemetry;
  const auto expired = put_expired_login(env);
  env.sql("CREATE TRIGGER refuse BEFORE INSERT ON auth_kv WHEN NEW.key = 'sayloom:odic:token' "
          "BEGIN SELECT RAISE(FAIL, 'refused'); END;");
  base::log::ScopedCapture log;
  auto fresh = load(env).value();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->access_token.expose(), "fake-access-token-1");
  EXPECT_EQ(lines(log).back(), "ERROR Failed to store mavrin id access token");
  EXPECT_EQ(env.stored(TOKEN_KEY), expired.to_json().value());
}

// Loads that meet the same expired token at once send one refresh: a service that lets each
// refresh token be used once keeps the user logged in.
TEST(TokenLoad, SimultaneousLoadsShareOneRefresh) {
  LoginEnv env({}, {"--rotate-refresh-tokens"});
  testdata::Telemetry telemetry;
  put_expired_login(env);
  const auto store = env.store();
  std::vector<base::JoinHandle<std::expected<std::optional<MavrinIdToken>, Error>>> tasks;
  for (int i = 0; i < 8; ++i) tasks.push_back(base::spawn_joinable(MavrinIdToken::load(store), "load"));
  for (auto& t : tasks) {
    auto r = base::block_on(t.join()).value();
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->access_token.expose(), "fake-access-token-1");
  }
  EXPECT_EQ(env.requests("/token").size(), 1u);
  EXPECT_EQ(telemetry.events().size(), 1u);
  // The next refresh sends the rotated refresh token.
  auto rotated = MavrinIdToken::from_json(env.stored(TOKEN_KEY).value()).value().value();
  EXPECT_EQ(rotated.refresh_token->expose(), "fake-refresh-token-1");
  rotated.expires_at = OffsetDateTime::now_utc().plus_seconds(-1);
  env.put_token(rotated);
  auto again = load(env).value();
  ASSERT_TRUE(again);
  EXPECT_NE(again->refresh_token->expose(), "fake-refresh-token-1");
  const auto sent = env.requests("/token");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1]["body"].get<std::string>().find("\"refreshToken\":\"fake-refresh-token-1\""), std::string::npos);
}

// A token stored while a refresh of the old one was under way (a new log-in) survives the old
// one's refusal.
TEST(TokenLoad, ARefusalRemovesOnlyTheTokenItRefused) {
  std::string slow_refusal = error_answer(400, "InvalidGrantException");
  slow_refusal.insert(1, R"("delay":2,)");
  LoginEnv env(Script{{"/token", {slow_refusal}}});
  put_expired_login(env);
  const auto store = env.store();
  auto loading = base::spawn_joinable(MavrinIdToken::load(store), "load");
  ASSERT_TRUE(test_support::wait_until([&] { return !env.requests("/token").empty(); }, 30s));
  const auto newer = token(3600, "newer-refresh");
  env.put_token(newer);
  auto r = base::block_on(loading.join()).value();
  ASSERT_FALSE(r);
  EXPECT_EQ(env.stored(TOKEN_KEY), newer.to_json().value());
}

TEST(TokenLoad, TheReadOnlyLoadNeverRefreshes) {
  LoginEnv env;
  EXPECT_EQ(base::block_on(MavrinIdToken::load_stored(env.store())).value(), std::nullopt);
  const auto expired = put_expired_login(env);
  EXPECT_EQ(base::block_on(MavrinIdToken::load_stored(env.store())).value(), expired);
  EXPECT_TRUE(env.fake.requests().empty());
  EXPECT_EQ(env.stored(TOKEN_KEY), expired.to_json().value());
}

}  // namespace
}  // namespace kiv_auth::mavrin_id
