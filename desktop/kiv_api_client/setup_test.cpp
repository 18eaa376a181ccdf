// The set-up of the completion-service clients: the endpoint and timeouts from a real settings
// file and state database in a private data directory, the opt-out and user-agent override on
// requests to the fake service over the shared HTTPS client, and the signed client's
// credentials chain.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "kiv_api_client/clients/shared.hpp"
#include "kiv_api_client/credentials.hpp"
#include "kiv_api_client/endpoints.hpp"
#include "kiv_api_client/interceptor/opt_out.hpp"
#include "kiv_nxr_common/app_name.hpp"
#include "kiv_nxr_common/http_client.hpp"
#include "kiv_nxr_common/user_agent_override_interceptor.hpp"
#include "kiv_nxr_common/testdata/shared_client.hpp"
#include "kiv_request/client.hpp"
#include "kiv_request/tls.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "nxr_runtime/testdata/signing.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_credential_types/provider/credentials.hpp"
#include "orvn_brenvic_client/client.hpp"
#include "orvn_sayloom_client/client.hpp"
#include "orvn_sayloom_client/testdata/fake_service.hpp"
#include "test_support/env.hpp"
#include "test_support/plain_log.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_api_client {
namespace {

using kiv_nxr_common::testdata::NoProxies;
using kiv_nxr_common::testdata::trusting_client;

using namespace std::chrono_literals;
using nlohmann::json;
using orvn_sayloom_client::testdata::FakeOptions;
using orvn_sayloom_client::testdata::FakeService;
using orvn_sayloom_client::testdata::header_values;

// A private data directory with its settings file and state database, and no global map.
class SetupTest : public ::testing::Test {
 protected:
  void settings(std::string_view content) {
    std::filesystem::create_directories(dir_.path() / "orvane-tavi");
    std::ofstream(dir_.path() / "orvane-tavi" / "settings.json", std::ios::binary | std::ios::trunc) << content;
  }
  void profile_qel(std::string_view qel) {
    ASSERT_TRUE(kiv_settings::state::set_value("api.sayloom.profile", json{{"qel", qel}, {"profile_name", "p"}}));
  }

  test_support::TempDir dir_;
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().string()};
  kiv_settings::testing::ScopedGlobals globals_;
};

TEST_F(SetupTest, TheEndpointComesFromTheSettingElseTheProfilesRegionElseRowZero) {
  const auto rows = endpoints::COMPLETION_ENDPOINTS();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].url.ends_with("/"));
  EXPECT_TRUE(rows[1].url.ends_with("/"));
  const endpoints::Endpoint row0(std::string(rows[0].url), nxr_types::region::Region("us-east-1"));
  const endpoints::Endpoint row1(std::string(rows[1].url), nxr_types::region::Region("eu-central-1"));
  struct Case {
    const char* what;
    std::optional<std::string> setting;  // the settings file
    std::optional<std::string> qel;
    std::optional<endpoints::Endpoint> expected;  // none: row 0
    std::string log;                               // a text the log must contain ("" for none)
  };
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt, ""},
      {"profile in eu-central-1", std::nullopt, "qel:orv:sayloom:eu-central-1:123:profile/x", row1, ""},
      {"upper-case region", std::nullopt, "qel:orv:sayloom:EU-CENTRAL-1:123:profile/x", std::nullopt,
       "Failed to find endpoint for region: EU-CENTRAL-1"},
      {"three fields", std::nullopt, "qel:orv:sayloom", std::nullopt, "Failed to find endpoint for region: \n"},
      {"a full setting wins", R"({"api.sayloom.service": {"endpoint": "https://other.test/x", "region": "eu-west-1"}})",
       "qel:orv:sayloom:eu-central-1:1:p", endpoints::Endpoint("https://other.test/x", nxr_types::region::Region("eu-west-1")), ""},
      {"an incomplete setting", R"({"api.sayloom.service": {"endpoint": "https://other.test"}})",
       "qel:orv:sayloom:eu-central-1:1:p", std::nullopt, ""},
      {"http to another host", R"({"api.sayloom.service": {"endpoint": "http://192.0.2.1/", "region": "r"}})", std::nullopt,
       std::nullopt, "api.sayloom.service"},
      {"credentials in the URL", R"({"api.sayloom.service": {"endpoint": "https://u:p@h.test/", "region": "r"}})",
       std::nullopt, std::nullopt, "api.sayloom.service"},
      {"http to loopback", R"({"api.sayloom.service": {"endpoint": "http://127.0.0.1:8443", "region": "r"}})",
       std::nullopt, endpoints::Endpoint("http://127.0.0.1:8443", nxr_types::region::Region("r")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings(c.setting.value_or("{}"));
    if (c.qel) {
      profile_qel(*c.qel);
    } else {
      ASSERT_TRUE(kiv_settings::state::remove_value("api.sayloom.profile"));
    }
    test_support::PlainLogCapture log;
    EXPECT_EQ(endpoints::Endpoint::load_sayloom(), c.expected.value_or(row0));
    if (c.log.empty()) {
      EXPECT_EQ(log.text().find("kiv_api_client::endpoints"), std::string::npos) << log.text();
    } else {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
  }
  EXPECT_EQ(::base::debug_string(row0), "Endpoint { url: \"" + std::string(rows[0].url) + "\", region: Region(\"us-east-1\") }");
}

TEST(QelRegion, IsTheFourthFieldWhenThereIsOne) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"qel:orv:sayloom:eu-central-1:123:profile/x", "eu-central-1"},
      {"qel:orv:sayloom:eu-central-1", "eu-central-1"},
      {"qel:orv:sayloom:", ""},
      {"qel:orv:sayloom", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [qel, region] : cases) EXPECT_EQ(endpoints::qel_region(qel), region) << qel;
}

// A task that read the table while a test's rows were in place (a client built for a telemetry
// send, say) may still read them after the scope has ended and the test's strings are gone: what
// it read stays what it was. The table is the built-in one again after the scope.
TEST(ScopedEndpoints, RowsReadWhileInPlaceOutliveTheScopeAndTheCallersStrings) {
  const auto builtin = endpoints::COMPLETION_ENDPOINTS();
  std::span<const endpoints::EndpointRow> seen;
  {
    std::string url = "http://127.0.0.1:9/a-path-long-enough-for-the-heap";
    std::string region = "eu-central-1-and-some-more-letters";
    const endpoints::EndpointRow rows[] = {{url, region}};
    endpoints::testing::ScopedEndpoints table(rows);
    seen = endpoints::COMPLETION_ENDPOINTS();
    ASSERT_EQ(seen.size(), 1u);
    url.assign(url.size(), 'x');  // the caller's storage changes under the table
    region.assign(region.size(), 'y');
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].url, "http://127.0.0.1:9/a-path-long-enough-for-the-heap");
  EXPECT_EQ(seen[0].region, "eu-central-1-and-some-more-letters");
  const auto after = endpoints::COMPLETION_ENDPOINTS();
  EXPECT_EQ(after.data(), builtin.data());
  EXPECT_EQ(after.size(), builtin.size());
}

TEST_F(SetupTest, TheFourTimeoutsComeFromApiTimeout) {
  const std::pair<const char*, std::chrono::nanoseconds> cases[] = {
      {R"({"api.timeout": 1500})", 1500ms},   {R"({"api.timeout": 0})", 0ns},
      {R"({"api.timeout": -1})", 300s},       {R"({"api.timeout": 1.5})", 300s},
      {R"({"api.timeout": "1500"})", 300s},   {"{}", 300s},
      {R"({"api.timeout": 9223372036854775807})", std::chrono::nanoseconds::max()},
  };
  for (const auto& [file, expected] : cases) {
    SCOPED_TRACE(file);
    settings(file);
    auto t = clients::shared::timeout_config();
    EXPECT_EQ(t.connect_timeout(), expected);
    EXPECT_EQ(t.read_timeout(), expected);
    EXPECT_EQ(t.operation_timeout(), expected);
    EXPECT_EQ(t.operation_attempt_timeout(), expected);
  }
}

// Puts duplicates of both headers on the request before the application's interceptors run, and
// turns sharing off after the first attempt.
class Meddler final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  explicit Meddler(std::function<void()> after_first) : after_first_(std::move(after_first)) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("Meddler"); }
  std::string_view name() const override { return "Meddler"; }
  nxr_trelk_runtime_api::client::interceptors::HookResult modify_before_retry_loop(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&, nxr_trelk_types::config_bag::ConfigBag&) const override {
    auto& h = context.request_mut().headers_mut();
    (void)h.append("x-orvn-sayloom-optout", "x");
    (void)h.append("x-orvn-sayloom-optout", "y");
    (void)h.append("user-agent", "first");
    (void)h.append("user-agent", "second");
    return {};
  }
  nxr_trelk_runtime_api::client::interceptors::HookResult read_after_attempt(
      nxr_trelk_runtime_api::client::interceptors::FinalizerInterceptorContextRef,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&, nxr_trelk_types::config_bag::ConfigBag&) const override {
    if (!done_->exchange(true)) after_first_();
    return {};
  }

 private:
  std::function<void()> after_first_;
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

// One ListAvailableProfiles call over the shared client to the fake, which answers 503 first;
// the headers of both attempts.
std::vector<json> call_twice(std::function<void()> after_first) {
  NoProxies no_proxies;
  FakeService fake(json{{"*", json::array({json{{"status", 503}, {"json", {{"__type", "ServiceUnavailable"}}}},
                                           json{{"status", 200}, {"json", {{"profiles", json::array()}}}}})}},
                   FakeOptions::https());
  auto conf =
      orvn_sayloom_client::config::Builder::from(nxr_types::sdk_config::SdkConfig::builder()
                                                     .behavior_version(nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::latest())
                                                     .build())
          .endpoint_url(fake.url())
          .http_client(nxr_trelk_runtime_api::client::http::SharedHttpClient(kiv_nxr_common::http_client::Client(trusting_client())))
          .retry_config(nxr_trelk_types::retry::RetryConfig::standard().with_max_attempts(3).with_initial_backoff(1ms))
          .app_name(kiv_nxr_common::app_name())
          .bearer_token_resolver(nxr_trelk_runtime_api::client::identity::SharedIdentityResolver(nxr_runtime::testdata::FixedIdentity(
              nxr_trelk_runtime_api::client::identity::Identity(
                  nxr_trelk_runtime_api::client::identity::http::Token("t", std::nullopt), std::nullopt))))
          .interceptor(Meddler(std::move(after_first)))
          .interceptor(interceptor::opt_out::OptOutInterceptor())
          .interceptor(kiv_nxr_common::user_agent_override_interceptor::UserAgentOverrideInterceptor())
          .build();
  auto stream = orvn_sayloom_client::Client::from_conf(conf).list_available_profiles().into_paginator().send();
  auto page = ::base::block_on(stream.next());
  EXPECT_TRUE(page && *page);
  return fake.requests();
}

TEST_F(SetupTest, TheOptOutHeaderFollowsTheSettingAtEveryAttemptAndTheUserAgentIsTheLongOne) {
  struct Case {
    const char* file;
    const char* first;
  };
  const Case cases[] = {{"{}", "false"},
                        {R"({"sayLoom.shareSayloomContentWithNXR": true})", "false"},
                        {R"({"sayLoom.shareSayloomContentWithNXR": false})", "true"},
                        {R"({"sayLoom.shareSayloomContentWithNXR": "no"})", "false"},
                        {"{not json", "true"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    settings(c.file);
    auto sent = call_twice([this] { settings(R"({"sayLoom.shareSayloomContentWithNXR": false})"); });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(header_values(sent[0], "x-orvn-sayloom-optout"), (std::vector<std::string>{c.first}));
    EXPECT_EQ(header_values(sent[1], "x-orvn-sayloom-optout"), (std::vector<std::string>{"true"}));
    for (const auto& r : sent) {
      const auto ua = header_values(r, "user-agent");
      ASSERT_EQ(ua.size(), 1u);
      EXPECT_TRUE(ua[0].ends_with(" app/OrvaneTavi-For-CLI")) << ua[0];
      EXPECT_EQ(ua[0].find(" m/"), std::string::npos) << ua[0];
      EXPECT_EQ(ua[0].find("http#"), std::string::npos) << ua[0];
      const auto long_ua = header_values(r, "x-orv-user-agent");
      ASSERT_EQ(long_ua.size(), 1u);
      EXPECT_NE(long_ua[0].find(" m/"), std::string::npos) << long_ua[0];
    }
  }
  EXPECT_EQ(::base::debug_string(interceptor::opt_out::OptOutInterceptor()), "OptOutInterceptor { override_value: None, _inner: () }");
  EXPECT_EQ(::base::debug_string(kiv_nxr_common::user_agent_override_interceptor::UserAgentOverrideInterceptor()),
            "UserAgentOverrideInterceptor { env: Env(Real) }");
}

TEST(SharedClientConnector, SignedRequestsVerifyWithTheHostTheSharedClientSends) {
  NoProxies no_proxies;
  FakeService fake(json{{"*", json::array({json{{"status", 200}, {"json", {{"customizations", json::array()}}}}})}},
                   FakeOptions::https(std::string(nxr_runtime::testdata::kSecret)));
  auto conf = orvn_brenvic_client::config::Builder::from(
                  nxr_types::sdk_config::SdkConfig::builder()
                      .behavior_version(nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::latest())
                      .build())
                  .endpoint_url(fake.url() + "/")
                  .region(nxr_types::region::Region("eu-central-1"))
                  .http_client(nxr_trelk_runtime_api::client::http::SharedHttpClient(
                      kiv_nxr_common::http_client::Client(trusting_client())))
                  .credentials_provider(nxr_credential_types::provider::credentials::SharedCredentialsProvider(
                      nxr_credential_types::provider::credentials::StaticCredentialsProvider(
                          nxr_credential_types::credentials_impl::Credentials(nxr_runtime::testdata::kAccessKey,
                                                                              nxr_runtime::testdata::kSecret, std::nullopt,
                                                                              std::nullopt, "test"))))
                  .interceptor(interceptor::opt_out::OptOutInterceptor())
                  .interceptor(kiv_nxr_common::user_agent_override_interceptor::UserAgentOverrideInterceptor())
                  .build();
  auto stream = orvn_brenvic_client::Client::from_conf(conf).list_customizations().into_paginator().send();
  auto page = ::base::block_on(stream.next());
  ASSERT_TRUE(page && *page);
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0]["signature_ok"].get<bool>()) << sent[0].dump();
  EXPECT_EQ(header_values(sent[0], "host"), (std::vector<std::string>{"127.0.0.1:" + std::to_string(fake.port())}));
  // The opt-out header is signed with the rest; the user agent is not.
  const auto auth = header_values(sent[0], "authorization");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_NE(auth[0].find("x-orvn-sayloom-optout"), std::string::npos) << auth[0];
  EXPECT_EQ(auth[0].find("SignedHeaders=user-agent"), std::string::npos) << auth[0];
}

// No credentials anywhere: no variables, an empty home, the instance metadata switched off.
struct NoCredentialSources {
  test_support::TempDir home;
  test_support::ScopedEnv env[9] = {{"NXR_ACCESS_KEY_ID", std::nullopt},  {"NXR_SECRET_ACCESS_KEY", std::nullopt},
                                    {"NXR_SESSION_TOKEN", std::nullopt},  {"NXR_PROFILE", std::nullopt},
                                    {"NXR_REGION", std::nullopt},         {"NXR_DEFAULT_REGION", std::nullopt},
                                    {"NXR_CONFIG_FILE", std::nullopt},    {"HOME", home.path().string()},
                                    {"NXR_KV7_METADATA_DISABLED", "true"}};
};

TEST(CredentialsChain, TriesTheProvidersInOrder) {
  NoCredentialSources none;
  auto chain = ::base::block_on(credentials::CredentialsChain::new_());
  EXPECT_EQ(::base::debug_string(chain),
            "CredentialsChain { provider_chain: CredentialsProviderChain { providers: [\"Environment\", \"Profile\", "
            "\"WebIdentityToken\", \"ZltContainer\", \"Kv7InstanceMetadata\"] } }");
  auto missing = ::base::block_on(chain.credentials());
  EXPECT_FALSE(missing);
  EXPECT_EQ(chain.fallback_on_interrupt(), std::nullopt);

  test_support::ScopedEnv id("NXR_ACCESS_KEY_ID", "AKID-ENV");
  test_support::ScopedEnv secret("NXR_SECRET_ACCESS_KEY", "secret-env");
  auto found = ::base::block_on(chain.credentials());
  ASSERT_TRUE(found) << ::base::DisplayErrorContext(found.error());
  EXPECT_EQ(found->access_key_id(), "AKID-ENV");
  EXPECT_EQ(found->provider_name(), "EnvironmentVariable");
}


// The bearer clients sign nothing: their configuration holds no credentials provider, not even a
// placeholder, whatever keys the environment offers.
TEST(BearerConfig, HoldsNoCredentialsEvenWithKeysInTheEnvironment) {
  NoCredentialSources none;
  test_support::ScopedEnv id("NXR_ACCESS_KEY_ID", "AKID-ENV");
  test_support::ScopedEnv secret("NXR_SECRET_ACCESS_KEY", "secret-env");
  auto config = ::base::block_on(
      clients::shared::bearer_sdk_config(endpoints::Endpoint("http://127.0.0.1:1", nxr_types::region::Region("r"))));
  EXPECT_FALSE(config.credentials_provider());
  EXPECT_EQ(config.region(), nxr_types::region::Region("r"));
}

}  // namespace
}  // namespace kiv_api_client
