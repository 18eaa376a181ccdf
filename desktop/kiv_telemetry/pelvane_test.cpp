// The identity-pool credentials against the loopback identity-pool fake, alone and as the
// credentials of a metrics client whose posts the metrics fake verifies.
#include "kiv_telemetry/pelvane.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/task.hpp"
#include "base/runtime.hpp"
#include "kiv_telemetry/endpoint.hpp"
#include "nxr_sdk_pelvaneidentity/client.hpp"
#include "nxr_sdk_pelvaneidentity/testdata/fake_pelvane.hpp"
#include "orvn_fennick_telemetry_client/client.hpp"
#include "orvn_fennick_telemetry_client/testdata/fake_metrics.hpp"
#include "test_support/env.hpp"

namespace kiv_telemetry::pelvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nxr_sdk_pelvaneidentity::testdata::FakePelvane;
using nxr_sdk_pelvaneidentity::testdata::FakePelvaneOptions;
using orvn_fennick_telemetry_client::testdata::FakeMetrics;

constexpr const char* kSecret = "fake-pelvane-secret-key";

TelemetryStage stage_of(const FakePelvane& pool, std::string endpoint = "http://127.0.0.1:9") {
  TelemetryStage stage = TelemetryStage::prod();
  stage.endpoint = std::move(endpoint);
  stage.pelvane_pool_id = "us-east-1:00000000-1111-4222-8333-444444444444";
  stage.pelvane_endpoint = pool.url();
  return stage;
}

std::expected<Credentials, CredentialsError> fetch(const TelemetryStage& stage) {
  PelvaneProvider provider(stage);
  return base::block_on([](const PelvaneProvider& p) -> base::awaitable<std::expected<Credentials, CredentialsError>> {
    co_return co_await p.provide_credentials().get();
  }(provider));
}

std::vector<std::string> targets(const FakePelvane& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.requests()) out.push_back(r["target"].get<std::string>());
  return out;
}

TEST(PelvaneProvider, GetIdThenCredentialsOfThatIdentity) {
  FakePelvane fake({}, {.tls = false});
  const auto stage = stage_of(fake);
  const auto before = std::chrono::system_clock::now();
  auto creds = fetch(stage);
  ASSERT_TRUE(creds) << creds.error().to_string();
  EXPECT_EQ(creds->access_key_id(), "FAKEPELVANEACCESSKEY");
  EXPECT_EQ(creds->secret_access_key(), kSecret);
  ASSERT_TRUE(creds->session_token());
  EXPECT_TRUE(creds->session_token()->starts_with("fake-pelvane-session-token-"));
  ASSERT_TRUE(creds->expiry());
  EXPECT_GT(*creds->expiry(), before + 3500s);
  EXPECT_LT(*creds->expiry(), before + 3700s);
  EXPECT_EQ(creds->provider_name(), "");

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["target"], "NXRPelvaneIdentityService.GetId");
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()), json({{"IdentityPoolId", stage.pelvane_pool_id}}));
  EXPECT_EQ(requests[1]["target"], "NXRPelvaneIdentityService.GetCredentialsForIdentity");
  EXPECT_EQ(json::parse(requests[1]["body"].get<std::string>()), json({{"IdentityId", "us-east-1:fake-identity-1"}}));
  // Its debug form names the stage and nothing fetched.
  const std::string debug = base::debug_string(PelvaneProvider(stage));
  EXPECT_TRUE(debug.starts_with("PelvaneProvider { telemetry_stage: TelemetryStage { name: \"prod\"")) << debug;
  EXPECT_EQ(debug.find(kSecret), std::string::npos);
}

TEST(PelvaneProvider, AnswersWithoutUsableCredentials) {
  const std::string get_cred = "NXRPelvaneIdentityService.GetCredentialsForIdentity";
  const std::string get_id = "NXRPelvaneIdentityService.GetId";
  struct Case {
    const char* name;
    FakePelvane::Script script;
    std::string error;                   // the error's text, or its source's for an operation error
    std::vector<std::string> targets;    // the calls made
  };
  const auto ok = [](const json& body) { return json{{"status", 200}, {"json", body}}.dump(); };
  const auto refused = [](const char* code) {
    return json{{"status", 400}, {"json", {{"__type", code}, {"message", "refused"}}}}.dump();
  };
  const std::vector<Case> cases = {
      {"GetId without an id", {{"GetId", {ok(json::object())}}}, "no identity_id from get_id", {get_id}},
      {"GetId refused", {{"GetId", {refused("NotAuthorizedException")}}}, "NotAuthorizedException: refused", {get_id}},
      {"no credentials", {{"GetCredentialsForIdentity", {ok({{"IdentityId", "x"}})}}},
       "no credentials from get_credentials_for_identity", {get_id, get_cred}},
      {"neither key", {{"GetCredentialsForIdentity", {ok({{"Credentials", json::object()}})}}}, "access key id not found",
       {get_id, get_cred}},
      {"no secret key", {{"GetCredentialsForIdentity", {ok({{"Credentials", {{"AccessKeyId", "A"}}}})}}},
       "secret access key not found", {get_id, get_cred}},
      {"GetCredentialsForIdentity refused", {{"GetCredentialsForIdentity", {refused("ResourceNotFoundException")}}},
       "ResourceNotFoundException: refused", {get_id, get_cred}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePelvane fake(c.script, {.tls = false});
    auto creds = fetch(stage_of(fake));
    ASSERT_FALSE(creds);
    EXPECT_EQ(creds.error().kind(), CredentialsError::Kind::ProviderError);
    ASSERT_NE(creds.error().source(), nullptr);
    const std::string text = creds.error().source()->to_string();
    if (std::string(c.name).ends_with("refused")) {
      // The operation's own error, as the service named it.
      EXPECT_NE(base::DisplayErrorContext(*creds.error().source()).find(c.error), std::string::npos)
          << base::DisplayErrorContext(*creds.error().source());
      using GetIdError = nxr_trelk_runtime_api::client::result::SdkError<
          nxr_sdk_pelvaneidentity::operation::get_id::GetIdError, nxr_trelk_runtime_api::http::Response>;
      EXPECT_EQ(creds.error().source()->downcast_ref<GetIdError>() != nullptr, c.targets.size() == 1);
    } else {
      EXPECT_EQ(text, c.error);
    }
    EXPECT_EQ(targets(fake), c.targets);
  }

  // Only the two keys are required; the id GetId gave is passed on as it is, also when empty.
  FakePelvane bare({{"GetId", {ok({{"IdentityId", ""}})}},
                    {"GetCredentialsForIdentity", {ok({{"Credentials", {{"AccessKeyId", "A"}, {"SecretKey", "S"}}}})}}},
                   {.tls = false});
  auto creds = fetch(stage_of(bare));
  ASSERT_TRUE(creds) << creds.error().to_string();
  EXPECT_EQ(creds->access_key_id(), "A");
  EXPECT_FALSE(creds->session_token());
  EXPECT_FALSE(creds->expiry());
  EXPECT_EQ(json::parse(bare.requests()[1]["body"].get<std::string>()), json({{"IdentityId", ""}}));
}

// A metrics client that signs with the pool's credentials, as the telemetry client makes it.
orvn_fennick_telemetry_client::client::Client metrics_client(const TelemetryStage& stage) {
  using namespace orvn_fennick_telemetry_client;
  return client::Client::from_conf(
      config::Builder()
          .behavior_version(nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .region(stage.region)
          .credentials_provider(nxr_credential_types::provider::credentials::SharedCredentialsProvider(PelvaneProvider(stage)))
          .endpoint_resolver(std::make_shared<const endpoint::StaticEndpoint>(stage.endpoint))
          .retry_config(nxr_trelk_types::retry::RetryConfig::standard().with_initial_backoff(1ms))
          .build());
}

base::awaitable<bool> post_async(orvn_fennick_telemetry_client::client::Client client) {
  auto sending = client.post_metrics()
                     .nxr_product(orvn_fennick_telemetry_client::types::NxrProduct(
                         orvn_fennick_telemetry_client::types::NxrProduct::Kind::SayloomTerminal))
                     .nxr_product_version("1.0")
                     .client_id("0a1b2c3d-4e5f-4061-8723-a4b5c6d7e8f9")
                     .send();
  auto sent = co_await std::move(sending);
  if (!sent) ADD_FAILURE() << base::DisplayErrorContext(sent.error());
  co_return sent.has_value();
}

bool post(const orvn_fennick_telemetry_client::client::Client& client) { return base::block_on(post_async(client)); }

std::size_t get_ids(const FakePelvane& fake) {
  std::size_t n = 0;
  for (const auto& t : targets(fake)) n += t == "NXRPelvaneIdentityService.GetId";
  return n;
}

// The metrics service verifies each post with the secret the pool gave; a set is reused while
// valid and fetched again when it is about to expire.
TEST(PelvaneProvider, SignsTheMetricPostsAndIsAskedAgainNearExpiry) {
  struct Row {
    int lifetime_seconds;
    std::size_t get_ids_after_two_posts;
  };
  for (const Row row : {Row{3600, 1}, Row{2, 2}}) {
    SCOPED_TRACE(row.lifetime_seconds);
    FakePelvane pool({}, FakePelvaneOptions{.tls = false, .lifetime_seconds = row.lifetime_seconds});
    FakeMetrics metrics({}, {.tls = false, .secret = kSecret});
    auto client = metrics_client(stage_of(pool, metrics.url()));
    ASSERT_TRUE(post(client));
    ASSERT_TRUE(post(client));
    const auto posts = metrics.requests();
    ASSERT_EQ(posts.size(), 2u);
    for (const auto& p : posts) {
      EXPECT_TRUE(p["signature"]["ok"].get<bool>()) << p.dump();
      EXPECT_EQ(p["signature"]["access_key"], "FAKEPELVANEACCESSKEY");
      EXPECT_EQ(p["headers"]["x-orv-security-token"].get<std::string>().rfind("fake-pelvane-session-token-", 0), 0u);
    }
    EXPECT_EQ(get_ids(pool), row.get_ids_after_two_posts);
  }
}

// Many posts of a new client at once: the identity cache runs the loads, each a GetId and a
// GetCredentialsForIdentity; every post is signed.
TEST(PelvaneProvider, ConcurrentColdPosts) {
  FakePelvane pool({}, {.tls = false});
  FakeMetrics metrics({}, {.tls = false, .secret = kSecret});
  auto client = metrics_client(stage_of(pool, metrics.url()));
  constexpr int kPosts = 50;
  base::block_on([](orvn_fennick_telemetry_client::client::Client c) -> base::awaitable<void> {
    std::vector<base::JoinHandle<bool>> handles;
    for (int i = 0; i < kPosts; ++i) {
      handles.push_back(base::spawn_joinable(post_async(c)));
    }
    for (auto& h : handles) {
      auto done = co_await h.join();
      EXPECT_TRUE(done && *done);
    }
  }(client));
  const auto posts = metrics.requests();
  ASSERT_EQ(posts.size(), static_cast<std::size_t>(kPosts));
  for (const auto& p : posts) EXPECT_TRUE(p["signature"]["ok"].get<bool>()) << p.dump();
  const std::size_t loads = get_ids(pool);
  EXPECT_EQ(loads, 1u) << "GetId calls for " << kPosts << " concurrent cold posts";
  EXPECT_EQ(targets(pool).size(), 2 * loads);
}

}  // namespace
}  // namespace kiv_telemetry::pelvane
