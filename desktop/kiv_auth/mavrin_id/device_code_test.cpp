#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_auth/mavrin_id/client.hpp"
#include "kiv_auth/mavrin_id/deployment.hpp"
#include "kiv_auth/testdata/login.hpp"
#include "nxr_sdk_oidc/client.hpp"

namespace kiv_auth::mavrin_id {
namespace {

using testdata::LoginEnv;
using Script = nxr_sdk_oidc::testdata::FakeOidc::Script;
using testdata::registration;

const std::string kRegisterBody =
    R"({"clientName":"Orvane Tavi Developer for command line","clientType":"public","scopes":["sayloom:completions","sayloom:analysis","sayloom:conversations"]})";

std::string service_error(const std::string& code) {
  return R"({"status":400,"headers":{"x-orvn-errortype":")" + code + R"("},"json":{"error":"x","error_description":"y"}})";
}

using testdata::info_lines;

StartedDeviceAuthorization start(const LoginEnv& env, std::optional<std::string> start_url = std::nullopt,
                                 std::optional<std::string> region = std::nullopt) {
  auto r = base::block_on(start_device_authorization(env.store(), std::move(start_url), std::move(region)));
  EXPECT_TRUE(r) << (r ? "" : r.error().to_verbose_string());
  return r ? std::move(*r) : StartedDeviceAuthorization{};
}

PollCreateToken poll(const LoginEnv& env, const StartedDeviceAuthorization& started) {
  return base::block_on(poll_create_token(env.store(), started.response.device_code, started.response.start_url,
                                          started.response.region, started.client));
}

TEST(DeviceCode, StartsPollsUntilApprovedAndStoresTheToken) {
  LoginEnv env(Script{{"/token", {service_error("AuthorizationPendingException"), service_error("AuthorizationPendingException")}}});
  base::log::ScopedCapture log;
  auto started = start(env);
  const auto& response = started.response;
  EXPECT_EQ(response.device_code, "fake-device-code");
  EXPECT_EQ(response.user_code, "FAKE-CODE");
  EXPECT_EQ(response.verification_uri, "https://device.fake.test/");
  EXPECT_EQ(response.verification_uri_complete, "https://device.fake.test/?user_code=FAKE-CODE");
  EXPECT_EQ(response.expires_in, 600);
  EXPECT_EQ(response.interval, 1);
  EXPECT_EQ(response.region, DEFAULT_REGION);
  EXPECT_EQ(response.start_url, DEFAULT_START_URL);
  EXPECT_EQ(StartDeviceAuthorizationResponse::from_bytes(response.to_bytes()).value(), response);

  const auto registered = env.requests("/client/register");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0]["body"], kRegisterBody);
  const auto stored = DeviceRegistration::from_json(env.stored(DEVICE_REGISTRATION_KEY).value()).value();
  EXPECT_EQ(stored, started.client);
  EXPECT_EQ(stored.oauth_flow, OAuthFlow::DeviceCode);
  EXPECT_EQ(stored.region, DEFAULT_REGION);
  EXPECT_EQ(env.requests("/device_authorization").at(0)["body"],
            R"({"clientId":"fake-client-id","clientSecret":"fake-client-secret","startUrl":")" + std::string(DEFAULT_START_URL) + "\"}");

  EXPECT_EQ(poll(env, started).kind, PollCreateToken::Kind::Pending);
  EXPECT_EQ(poll(env, started).kind, PollCreateToken::Kind::Pending);
  EXPECT_EQ(poll(env, started).kind, PollCreateToken::Kind::Complete);
  const auto token = MavrinIdToken::from_json(env.stored(TOKEN_KEY).value()).value().value();
  EXPECT_TRUE(token.access_token.expose().starts_with("fake-access-token-"));
  EXPECT_EQ(token.region, DEFAULT_REGION);
  EXPECT_EQ(token.start_url, DEFAULT_START_URL);
  EXPECT_EQ(token.oauth_flow, OAuthFlow::DeviceCode);
  EXPECT_EQ(token.scopes, scope::scopes());
  EXPECT_EQ(env.requests("/token").at(0)["body"],
            R"({"clientId":"fake-client-id","clientSecret":"fake-client-secret","deviceCode":"fake-device-code",)"
            R"("grantType":"urn:ietf:params:oauth:grant-type:device_code"})");
  EXPECT_EQ(env.requests("/client/register").size(), 1u);  // polls never register
  EXPECT_TRUE(info_lines(log).empty()) << info_lines(log).front();

  // Through the desktop's shared HTTPS client: unsigned JSON POSTs with their exact length.
  for (const auto& r : env.fake.requests()) {
    SCOPED_TRACE(r["path"].get<std::string>());
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["headers"].value("content-type", ""), "application/json");
    EXPECT_EQ(r["headers"].value("content-length", ""), std::to_string(r["body"].get<std::string>().size()));
    EXPECT_FALSE(r["headers"].contains("authorization"));
  }
}

TEST(DeviceCode, AGivenStartUrlAndRegionAreUsedAndAMissingCompleteUriIsEmpty) {
  LoginEnv env(Script{{"/device_authorization",
                 {R"({"status":200,"json":{"deviceCode":"d","userCode":"u","verificationUri":"https://v/","expiresIn":5,"interval":2}})"}}});
  auto started = start(env, "https://corp.example/start", "eu-west-3");
  EXPECT_EQ(started.response.verification_uri_complete, "");
  EXPECT_EQ(started.response.region, "eu-west-3");
  EXPECT_EQ(started.response.start_url, "https://corp.example/start");
  EXPECT_EQ(started.client.region, "eu-west-3");
}

// Which stored registration a start reuses; a reused one is neither registered nor written again.
TEST(DeviceCode, AStoredRegistrationIsReusedOnlyWhenItFits) {
  struct Row {
    const char* what;
    std::string stored;  // the stored JSON text
    bool reused;
    std::vector<std::string> log;
  };
  const auto json = [](const DeviceRegistration& r) { return r.to_json().value(); };
  const Row rows[] = {
      {"usable", json(registration()), true, {}},
      {"scopes in another order",
       json(registration(OAuthFlow::DeviceCode, "na-east-1", 86400,
                         std::vector<std::string>{"sayloom:conversations", "sayloom:completions", "sayloom:analysis"})),
       true,
       {}},
      {"a scope missing",
       json(registration(OAuthFlow::DeviceCode, "na-east-1", 86400,
                         std::vector<std::string>{"sayloom:completions", "sayloom:analysis"})),
       false,
       {"WARN Invalid scopes in device registration, ignoring"}},
      {"no scopes", json(registration(OAuthFlow::DeviceCode, "na-east-1", 86400, std::nullopt)), false,
       {"WARN Invalid scopes in device registration, ignoring"}},
      {"of the browser log-in", json(registration(OAuthFlow::PKCE)), false, {}},
      {"for another region", json(registration(OAuthFlow::DeviceCode, "eu-2")), false, {}},
      {"expiring within a minute", json(registration(OAuthFlow::DeviceCode, "na-east-1", 30)), false, {}},
      {"not JSON", "{broken", false, {"ERROR Failed to read device registration from keychain"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LoginEnv env(Script{{"/client/register",
                   {R"({"status":200,"json":{"clientId":"new-client","clientSecret":"new-secret","clientSecretExpiresAt":4102444800}})"}}});
    env.put(DEVICE_REGISTRATION_KEY, row.stored);
    if (row.reused) {
      // Any write of the registration would fail and be logged.
      env.sql("CREATE TRIGGER no_write BEFORE INSERT ON auth_kv WHEN NEW.key = 'sayloom:odic:device-registration' "
              "BEGIN SELECT RAISE(FAIL, 'written'); END;");
    }
    base::log::ScopedCapture log;
    auto started = start(env);
    EXPECT_EQ(info_lines(log), row.log);
    EXPECT_EQ(env.requests("/client/register").size(), row.reused ? 0u : 1u);
    EXPECT_EQ(started.client.client_id, row.reused ? "fake-client-id" : "new-client");
    if (row.reused) {
      EXPECT_EQ(env.stored(DEVICE_REGISTRATION_KEY), row.stored);
    } else {
      const auto now = DeviceRegistration::from_json(env.stored(DEVICE_REGISTRATION_KEY).value()).value();
      EXPECT_EQ(now.client_id, "new-client");
      EXPECT_EQ(now.client_secret_expires_at, OffsetDateTime::from_unix(4102444800));
    }
    EXPECT_EQ(env.requests("/device_authorization").at(0)["body"].get<std::string>().find(
                  row.reused ? "\"clientId\":\"fake-client-id\"" : "\"clientId\":\"new-client\""),
              1u);
  }
}

TEST(DeviceCode, PollOutcomesForTheServicesAnswers) {
  LoginEnv env(Script{{"/token",
                 {service_error("SlowDownException"), service_error("ExpiredTokenException"),
                  service_error("AccessDeniedException")}}});
  auto started = start(env);
  base::log::ScopedCapture log;
  auto slow = poll(env, started);
  EXPECT_EQ(slow.kind, PollCreateToken::Kind::Pending);
  EXPECT_EQ(slow.slow_down, std::chrono::seconds(5));
  EXPECT_TRUE(info_lines(log).empty());
  for (int i = 0; i < 2; ++i) {
    auto failed = poll(env, started);
    ASSERT_EQ(failed.kind, PollCreateToken::Kind::Error);
    EXPECT_EQ(failed.error->kind(), Error::Kind::SdkCreateToken);
  }
  EXPECT_EQ(info_lines(log), (std::vector<std::string>{"ERROR Failed to poll for mavrin id token",
                                                  "ERROR Failed to poll for mavrin id token"}));
  EXPECT_FALSE(env.stored(TOKEN_KEY).has_value());
}

TEST(DeviceCode, APollUsesTheClientThatStartedIt) {
  LoginEnv env(Script{{"/client/register",
                 {R"({"status":200,"json":{"clientId":"starting-client","clientSecret":"starting-secret","clientSecretExpiresAt":4102444800}})"}}});
  auto started = start(env);
  ASSERT_TRUE(base::block_on(env.store().delete_(DEVICE_REGISTRATION_KEY)));
  EXPECT_EQ(poll(env, started).kind, PollCreateToken::Kind::Complete);
  EXPECT_EQ(env.requests("/client/register").size(), 1u);
  EXPECT_NE(env.requests("/token").at(0)["body"].get<std::string>().find(
                R"("clientId":"starting-client","clientSecret":"starting-secret")"),
            std::string::npos);
}

TEST(DeviceCode, ATokenThatCannotBeStoredIsAnError) {
  LoginEnv env;
  auto started = start(env);
  env.sql("CREATE TRIGGER read_only BEFORE INSERT ON auth_kv BEGIN SELECT RAISE(FAIL, 'read-only'); END;");
  base::log::ScopedCapture log;
  auto r = poll(env, started);
  ASSERT_EQ(r.kind, PollCreateToken::Kind::Error);
  EXPECT_EQ(r.error->kind(), Error::Kind::Setting);
  EXPECT_EQ(r.error->message(), "read-only");
  EXPECT_EQ(info_lines(log), std::vector<std::string>{"ERROR Failed to store mavrin id token"});
}

TEST(DeviceCode, ARegionThatIsNotAHostLabelSendsNothing) {
  LoginEnv env;
  auto r = base::block_on(start_device_authorization(env.store(), std::nullopt, "x.evil.example/#"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Security);
  auto p = base::block_on(poll_create_token(env.store(), "d", std::nullopt, "x.evil.example/#", registration()));
  ASSERT_EQ(p.kind, PollCreateToken::Kind::Error);
  EXPECT_EQ(p.error->kind(), Error::Kind::Security);
  EXPECT_TRUE(env.fake.requests().empty());
}

}  // namespace
}  // namespace kiv_auth::mavrin_id
