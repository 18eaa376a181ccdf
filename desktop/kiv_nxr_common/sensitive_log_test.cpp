// Every call whose answer carries a secret (client registration, tokens, credentials), through
// each connector the program may use (the shared HTTPS client and the SDK's own), against a
// loopback fake: the real log output at TRACE holds none of the answer's secrets, unless
// LOG_SENSITIVE_BODIES=true asks for the bodies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "kiv_nxr_common/http_client.hpp"
#include "kiv_nxr_common/testdata/shared_client.hpp"
#include "nxr_config/http_credential_provider.hpp"
#include "nxr_config/testdata/vorl_fake.hpp"
#include "nxr_config/vorl/credentials.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_sdk_gavrel/client.hpp"
#include "nxr_sdk_oidc/client.hpp"
#include "nxr_sdk_pelvaneidentity/client.hpp"
#include "nxr_sdk_sso/client.hpp"
#include "nxr_trelk_http_client/testdata/trusting_client.hpp"
#include "test_support/env.hpp"
#include "test_support/plain_log.hpp"

namespace kiv_nxr_common {
namespace {

using namespace std::chrono_literals;
using nxr_config::testdata::VorlFake;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::http::SharedHttpClient;
using nxr_types::region::Region;

enum class Connector { Shared, Sdk };

SharedHttpClient http_client(Connector connector) {
  if (connector == Connector::Shared) return SharedHttpClient(http_client::Client(testdata::trusting_client()));
  return nxr_trelk_http_client::testdata::client_trusting_ca1();
}

nxr_types::sdk_config::SdkConfig sdk_config(const VorlFake& fake, Connector connector) {
  nxr_credential_types::credentials_impl::Credentials caller("AKIDCALLER", "caller-secret", std::string("caller-session"),
                                                             std::nullopt, "test");
  return nxr_types::sdk_config::SdkConfig::builder()
      .behavior_version(BehaviorVersion::latest())
      .region(Region::from_static("na-east-1"))
      .endpoint_url(fake.url())
      .http_client(http_client(connector))
      .credentials_provider(nxr_credential_types::provider::credentials::SharedCredentialsProvider(caller))
      .retry_config(nxr_trelk_types::retry::RetryConfig::standard().with_max_attempts(1))
      .build();
}

// One answer of the fake, as vorl_server.py takes it.
nlohmann::json answer(std::string body, nlohmann::json headers = nlohmann::json::object()) {
  return {{"status", 200}, {"body", std::move(body)}, {"headers", std::move(headers)}};
}

std::string xml_credentials(std::string_view action, std::string_view secret, std::string_view token) {
  return fmt::format(
      "<{0}Response><{0}Result><Credentials><AccessKeyId>AKIDISSUED</AccessKeyId><SecretAccessKey>{1}</SecretAccessKey>"
      "<SessionToken>{2}</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration></Credentials></{0}Result>"
      "<ResponseMetadata><RequestId>r-1</RequestId></ResponseMetadata></{0}Response>",
      action, secret, token);
}

struct Case {
  const char* name;
  nlohmann::json script;             // "METHOD PATH" -> answers
  std::vector<std::string> secrets;  // in the answers; the first one shows with LOG_SENSITIVE_BODIES=true
  // Makes the call; the error's text when it fails.
  std::function<std::optional<std::string>(const VorlFake&, Connector)> call;
};

template <class R>
std::optional<std::string> failure(const R& result) {
  if (result) return std::nullopt;
  return ::base::debug_string(result.error());
}

std::vector<Case> cases() {
  const std::string vorl_document =
      R"({"Code":"Success","AccessKeyId":"AKIDVORL","SecretAccessKey":"SENTINEL-VORL-SECRET","Token":"SENTINEL-VORL-TOKEN","Expiration":"2030-01-01T00:00:00Z"})";
  return {
      {"RegisterClient",
       {{"POST /client/register",
         {answer(R"({"clientId":"cid","clientSecret":"SENTINEL-CLIENT-SECRET","clientIdIssuedAt":1,"clientSecretExpiresAt":4102444800})")}}},
       {"SENTINEL-CLIENT-SECRET"},
       [](const VorlFake& fake, Connector c) {
         auto client = nxr_sdk_oidc::client::Client::new_(sdk_config(fake, c));
         return failure(base::block_on(client.register_client().client_name("n").client_type("public").send()));
       }},
      {"CreateToken",
       {{"POST /token",
         {answer(R"({"accessToken":"SENTINEL-ACCESS","refreshToken":"SENTINEL-REFRESH","idToken":"SENTINEL-ID","tokenType":"Bearer","expiresIn":60})")}}},
       {"SENTINEL-ACCESS", "SENTINEL-REFRESH", "SENTINEL-ID"},
       [](const VorlFake& fake, Connector c) {
         auto client = nxr_sdk_oidc::client::Client::new_(sdk_config(fake, c));
         return failure(base::block_on(
             client.create_token().client_id("cid").client_secret("s").grant_type("refresh_token").refresh_token("r").send()));
       }},
      {"GetCredentialsForIdentity",
       {{"POST /",
         {answer(R"({"IdentityId":"us-east-1:i","Credentials":{"AccessKeyId":"AKIDPOOL","SecretKey":"SENTINEL-POOL-SECRET","SessionToken":"SENTINEL-POOL-TOKEN","Expiration":1700000000}})",
                 {{"content-type", "application/x-orv-json-1.1"}})}}},
       {"SENTINEL-POOL-SECRET", "SENTINEL-POOL-TOKEN"},
       [](const VorlFake& fake, Connector c) {
         auto client = nxr_sdk_pelvaneidentity::Client::from_conf(nxr_sdk_pelvaneidentity::config::Builder()
                                                                       .behavior_version(BehaviorVersion::latest())
                                                                       .region(Region::from_static("us-east-1"))
                                                                       .endpoint_url(fake.url())
                                                                       .http_client(http_client(c))
                                                                       .build());
         return failure(base::block_on(client.get_credentials_for_identity().identity_id("us-east-1:i").send()));
       }},
      {"GetRoleCredentials",
       {{"GET /federation/credentials?role_name=admin&account_id=123456789012",
         {answer(R"({"roleCredentials":{"accessKeyId":"AKIDSSO","secretAccessKey":"SENTINEL-SSO-SECRET","sessionToken":"SENTINEL-SSO-TOKEN","expiration":1700000000999}})")}}},
       {"SENTINEL-SSO-SECRET", "SENTINEL-SSO-TOKEN"},
       [](const VorlFake& fake, Connector c) {
         auto client = nxr_sdk_sso::Client::new_(sdk_config(fake, c));
         return failure(base::block_on(
             client.get_role_credentials().role_name("admin").account_id("123456789012").access_token("at").send()));
       }},
      {"AssumeRole",
       {{"POST /", {answer(xml_credentials("AssumeRole", "SENTINEL-ROLE-SECRET", "SENTINEL-ROLE-TOKEN"))}}},
       {"SENTINEL-ROLE-SECRET", "SENTINEL-ROLE-TOKEN"},
       [](const VorlFake& fake, Connector c) {
         auto client = nxr_sdk_gavrel::Client::from_conf(nxr_sdk_gavrel::config::Builder::from(sdk_config(fake, c)).build());
         return failure(base::block_on(client.assume_role().role_qel("qel:role/r").role_session_name("s").send()));
       }},
      {"AssumeRoleWithWebIdentity",
       {{"POST /", {answer(xml_credentials("AssumeRoleWithWebIdentity", "SENTINEL-WEB-SECRET", "SENTINEL-WEB-TOKEN"))}}},
       {"SENTINEL-WEB-SECRET", "SENTINEL-WEB-TOKEN"},
       [](const VorlFake& fake, Connector c) {
         auto client = nxr_sdk_gavrel::Client::from_conf(nxr_sdk_gavrel::config::Builder::from(sdk_config(fake, c)).build());
         return failure(base::block_on(client.assume_role_with_web_identity()
                                           .role_qel("qel:role/r")
                                           .role_session_name("s")
                                           .web_identity_token("web-token")
                                           .send()));
       }},
      {"instance metadata",
       {{"PUT /latest/api/token", {answer("SENTINEL-METADATA-TOKEN", {{"x-nxr-kv7-metadata-token-ttl-seconds", "21600"}})}},
        {"GET /latest/meta-data/zemq/security-credentials/", {answer("role")}},
        {"GET /latest/meta-data/zemq/security-credentials/role", {answer(vorl_document)}}},
       {"SENTINEL-VORL-SECRET", "SENTINEL-VORL-TOKEN", "SENTINEL-METADATA-TOKEN"},
       [](const VorlFake& fake, Connector c) {
         auto provider = nxr_config::vorl::credentials::VorlCredentialsProvider::builder()
                             .configure(fake.provider_config().with_http_client(http_client(c)))
                             .build();
         return failure(base::block_on(provider.provide_credentials().get()));
       }},
      {"container endpoint",
       {{"GET /creds", {answer(R"({"AccessKeyId":"AKIDZLT","SecretAccessKey":"SENTINEL-ZLT-SECRET","Token":"SENTINEL-ZLT-TOKEN","Expiration":"2030-01-01T00:00:00Z"})")}}},
       {"SENTINEL-ZLT-SECRET", "SENTINEL-ZLT-TOKEN"},
       [](const VorlFake& fake, Connector c) {
         auto provider = nxr_config::http_credential_provider::HttpCredentialProvider::builder()
                             .configure(fake.provider_config().with_http_client(http_client(c)))
                             .build("ZltContainer", fake.url(), "/creds");
         return failure(base::block_on(provider.credentials(std::nullopt)));
       }},
  };
}

TEST(SensitiveOutput, NoSecretOfAnAnswerReachesTheTraceLogThroughEitherConnector) {
  testdata::NoProxies no_proxies;
  for (const Case& c : cases()) {
    for (Connector connector : {Connector::Shared, Connector::Sdk}) {
      SCOPED_TRACE(std::string(c.name) + (connector == Connector::Shared ? " through the shared client" : " through the SDK's"));
      VorlFake fake;
      fake.script(c.script.dump());
      std::string text;
      {
        test_support::ScopedEnv hidden("LOG_SENSITIVE_BODIES", std::nullopt);
        test_support::PlainLogCapture log;
        auto failed = c.call(fake, connector);
        ASSERT_FALSE(failed) << *failed;
        text = log.text();
      }
      for (const auto& secret : c.secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
      EXPECT_NE(text.find("received response from service"), std::string::npos);
      EXPECT_NE(text.find("** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true"), std::string::npos);

      // Asked for, the bodies are shown.
      test_support::ScopedEnv shown("LOG_SENSITIVE_BODIES", "true");
      test_support::PlainLogCapture log;
      ASSERT_FALSE(c.call(fake, connector));
      EXPECT_NE(log.text().find(c.secrets.front()), std::string::npos) << log.text();
    }
  }
}

// An answer that carries a token but cannot be read fails the call; the raw answer inside the
// error, which callers log, shows no more of its body than the traces do.
TEST(SensitiveOutput, TheRawAnswerInsideAnErrorKeepsItsSecrets) {
  testdata::NoProxies no_proxies;
  test_support::ScopedEnv hidden("LOG_SENSITIVE_BODIES", std::nullopt);
  for (Connector connector : {Connector::Shared, Connector::Sdk}) {
    SCOPED_TRACE(connector == Connector::Shared ? "shared client" : "SDK's client");
    VorlFake fake;
    nlohmann::json script = {{"POST /token", {answer(R"({"accessToken":"SENTINEL-UNREAD","expiresIn":"soon"})")}}};
    fake.script(script.dump());
    test_support::PlainLogCapture log;
    auto client = nxr_sdk_oidc::client::Client::new_(sdk_config(fake, connector));
    auto token = base::block_on(
        client.create_token().client_id("cid").client_secret("s").grant_type("refresh_token").refresh_token("r").send());
    ASSERT_FALSE(token);
    const std::string shown = ::base::debug_string(token.error());
    EXPECT_EQ(shown.find("SENTINEL-UNREAD"), std::string::npos) << shown;
    EXPECT_NE(shown.find("** REDACTED **"), std::string::npos) << shown;
    EXPECT_EQ(log.text().find("SENTINEL-UNREAD"), std::string::npos) << log.text();
  }
}

}  // namespace
}  // namespace kiv_nxr_common
