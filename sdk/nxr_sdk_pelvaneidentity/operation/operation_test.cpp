// Whole calls of GetId and GetCredentialsForIdentity through the orchestrator against the fake
// identity-pool service over HTTPS: what goes on the wire, the answers, the retries each error
// earns, the HTTP client given, and trace logs that keep the credentials out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "nxr_sdk_pelvaneidentity/client.hpp"
#include "nxr_sdk_pelvaneidentity/testdata/fake_pelvane.hpp"
#include "nxr_trelk_http_client/testdata/trusting_client.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "test_support/env.hpp"
#include "test_support/plain_log.hpp"

namespace nxr_sdk_pelvaneidentity::operation {
namespace {

using namespace std::chrono_literals;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using testdata::FakePelvane;

Client client_of(const FakePelvane& fake,
                 nxr_trelk_runtime_api::client::http::SharedHttpClient http = nxr_trelk_http_client::testdata::client_trusting_ca1()) {
  return Client::from_conf(config::Builder()
                               .behavior_version(BehaviorVersion::latest())
                               .region(nxr_types::region::Region::from_static("us-east-1"))
                               .app_name(nxr_types::app_name::AppName::new_("tavi-test").value())
                               .endpoint_url(fake.url())
                               .http_client(std::move(http))
                               .retry_config(nxr_trelk_types::retry::RetryConfig::standard()
                                                 .with_initial_backoff(1ms)
                                                 .with_max_backoff(1ms))
                               .build());
}

// The business-metric codes of a user agent ("m/E,F" gives "E,F").
std::string metric_codes(const std::string& ua) {
  auto at = ua.find("m/");
  if (at == std::string::npos) return "";
  auto end = ua.find(' ', at);
  return ua.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
}

TEST(PelvaneCalls, GetIdThenCredentialsAgainstTheFakeService) {
  FakePelvane fake;
  auto client = client_of(fake);
  auto id = base::block_on(client.get_id().identity_pool_id("us-east-1:pool-1").send());
  ASSERT_TRUE(id) << base::debug_string(id.error());
  ASSERT_TRUE(id->identity_id);
  EXPECT_TRUE(id->identity_id->starts_with("us-east-1:fake-identity-")) << *id->identity_id;
  ASSERT_TRUE(id->request_id());
  EXPECT_TRUE(id->request_id()->starts_with("fake-request-"));

  auto credentials = base::block_on(client.get_credentials_for_identity().identity_id(*id->identity_id).send());
  ASSERT_TRUE(credentials) << base::debug_string(credentials.error());
  EXPECT_EQ(credentials->identity_id, id->identity_id);
  ASSERT_TRUE(credentials->credentials);
  EXPECT_EQ(credentials->credentials->access_key_id, "FAKEPELVANEACCESSKEY");
  EXPECT_EQ(credentials->credentials->secret_key, "fake-pelvane-secret-key");
  ASSERT_TRUE(credentials->credentials->session_token);
  ASSERT_TRUE(credentials->credentials->expiration);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT(credentials->credentials->expiration->secs(), now);

  // An empty GetId is sent as it stands; Logins go between IdentityId and CustomRoleQel.
  auto empty = base::block_on(client.get_id().send());
  ASSERT_FALSE(empty);
  ASSERT_NE(empty.error().as_service_error(), nullptr);
  EXPECT_EQ(empty.error().as_service_error()->err().to_string(), "InvalidParameterException: IdentityPoolId is missing or malformed");
  (void)base::block_on(client.get_credentials_for_identity()
                           .identity_id(*id->identity_id)
                           .logins({{"idp.test", "t1"}, {"other.test", "t2"}})
                           .custom_role_qel("qel:role")
                           .send());

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  const char* targets[] = {"NXRPelvaneIdentityService.GetId", "NXRPelvaneIdentityService.GetCredentialsForIdentity",
                           "NXRPelvaneIdentityService.GetId", "NXRPelvaneIdentityService.GetCredentialsForIdentity"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/");
    EXPECT_EQ(r["target"], targets[i]);
    EXPECT_EQ(r["headers"]["content-type"], "application/x-orv-json-1.1");
    EXPECT_EQ(r["headers"]["content-length"], std::to_string(r["body"].get<std::string>().size()));
    EXPECT_FALSE(r["headers"].contains("authorization")) << r.dump();
    // The retry mode is recorded once per call: one standard code ("E"), no adaptive one.
    const std::string ua = r["headers"].value("x-orv-user-agent", "");
    const std::string codes = metric_codes(ua);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 'E'), 1) << ua;
    EXPECT_EQ(codes.find('F'), std::string::npos) << ua;
    EXPECT_NE(ua.find("api/pelvaneidentity/1.88.0"), std::string::npos) << ua;
    EXPECT_NE(ua.find("app/tavi-test"), std::string::npos) << ua;
  }
  EXPECT_EQ(requests[0]["body"], R"({"IdentityPoolId":"us-east-1:pool-1"})");
  EXPECT_EQ(requests[1]["body"], R"({"IdentityId":")" + *id->identity_id + R"("})");
  EXPECT_EQ(requests[2]["body"], "{}");
  EXPECT_EQ(requests[2]["headers"]["content-length"], "2");
  EXPECT_EQ(requests[3]["body"], R"({"IdentityId":")" + *id->identity_id +
                                     R"(","Logins":{"idp.test":"t1","other.test":"t2"},"CustomRoleQel":"qel:role"})");
}

TEST(PelvaneCalls, TheGivenHttpClientCarriesTheRequests) {
  FakePelvane fake;
  // The fake's certificate comes from a private CA: a client trusting only the system roots
  // cannot reach it, the client given (trusting that CA) can.
  nxr_trelk_http_client::client::tls::TlsContext system_roots;
  auto refused = base::block_on(client_of(fake, nxr_trelk_http_client::testdata::client_trusting(system_roots))
                                    .get_id()
                                    .identity_pool_id("us-east-1:p")
                                    .send());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().as_dispatch_failure(), nullptr) << refused.error().to_string();
  EXPECT_TRUE(fake.requests().empty());
  auto ok = base::block_on(client_of(fake).get_id().identity_pool_id("us-east-1:p").send());
  ASSERT_TRUE(ok) << base::debug_string(ok.error());
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(PelvaneCalls, RetriesFollowTheStatusAndTheErrorCode) {
  const std::string limit = R"({"status":400,"json":{"__type":"LimitExceededException","message":"slow"}})";
  const std::string many = R"({"status":400,"json":{"__type":"TooManyRequestsException"}})";
  const std::string denied = R"({"status":400,"json":{"__type":"NotAuthorizedException","message":"no"}})";
  const std::string busy = R"({"status":503,"body":"<html>busy</html>","headers":{"content-type":"text/html"}})";
  struct Row {
    const char* operation;
    std::string answer;
    std::size_t attempts;
    std::string error;
  } rows[] = {
      {"GetCredentialsForIdentity", limit, 3, "unhandled error (LimitExceededException)"},
      {"GetId", limit, 3, "LimitExceededException: slow"},
      {"GetId", many, 3, "TooManyRequestsException"},
      {"GetCredentialsForIdentity", denied, 1, "NotAuthorizedException: no"},
      {"GetId", busy, 3, "unhandled error"},
  };
  for (const auto& row : rows) {
    FakePelvane fake({{row.operation, {row.answer, row.answer, row.answer, row.answer}}});
    auto client = client_of(fake);
    std::string shown;
    std::optional<std::string> request_id;
    if (std::string_view(row.operation) == "GetId") {
      auto r = base::block_on(client.get_id().identity_pool_id("us-east-1:p").send());
      ASSERT_FALSE(r) << row.operation;
      ASSERT_NE(r.error().as_service_error(), nullptr) << r.error().to_string();
      shown = r.error().as_service_error()->err().to_string();
      if (auto id = r.error().as_service_error()->err().meta().extra("nxr_request_id")) request_id = std::string(*id);
    } else {
      auto r = base::block_on(client.get_credentials_for_identity().identity_id("us-east-1:x").send());
      ASSERT_FALSE(r) << row.operation;
      ASSERT_NE(r.error().as_service_error(), nullptr) << r.error().to_string();
      shown = r.error().as_service_error()->err().to_string();
      if (auto id = r.error().as_service_error()->err().meta().extra("nxr_request_id")) request_id = std::string(*id);
    }
    EXPECT_EQ(shown, row.error) << row.operation << " " << row.answer;
    EXPECT_EQ(fake.requests().size(), row.attempts) << row.operation << " " << row.answer;
    // The request id reaches the metadata of modelled and generic errors.
    EXPECT_EQ(request_id.has_value(), row.error != "unhandled error") << row.answer;
  }
}

TEST(PelvaneCalls, TraceLogsKeepTheCredentialsOut) {
  const std::string secret = "SENTINEL-SECRET-KEY", token = "SENTINEL-SESSION-TOKEN", login = "SENTINEL-LOGIN";
  FakePelvane fake({{"GetCredentialsForIdentity",
                     {R"({"status":200,"json":{"IdentityId":"us-east-1:i","Credentials":{"AccessKeyId":"AKID","SecretKey":")" +
                      secret + R"(","SessionToken":")" + token + R"(","Expiration":1700000000}}})"}}});
  test_support::ScopedEnv no_bodies("LOG_SENSITIVE_BODIES", std::nullopt);
  test_support::PlainLogCapture log;
  auto client = client_of(fake);
  auto id = base::block_on(client.get_id().identity_pool_id("us-east-1:pool").send());
  ASSERT_TRUE(id);
  auto credentials =
      base::block_on(client.get_credentials_for_identity().identity_id("us-east-1:i").logins({{"idp.test", login}}).send());
  ASSERT_TRUE(credentials) << base::debug_string(credentials.error());
  ASSERT_EQ(credentials->credentials->secret_key, secret);
  const std::string text = log.text();
  for (const std::string& s : {secret, token, login}) EXPECT_EQ(text.find(s), std::string::npos) << s;
  EXPECT_NE(text.find("** REDACTED **"), std::string::npos) << "the credentials' answer was traced redacted";
  EXPECT_NE(text.find("Pelvane Identity.GetCredentialsForIdentity"), std::string::npos) << text.substr(0, 3000);
  EXPECT_NE(text.find("Pelvane Identity.GetId"), std::string::npos);
  // GetId's answer holds no secret and is traced as it is.
  EXPECT_NE(text.find(*id->identity_id), std::string::npos);
}

}  // namespace
}  // namespace nxr_sdk_pelvaneidentity::operation
