// The signed client's credentials chain over real sources: the process environment, shared
// config files in a temporary home, and the metadata fake on loopback.

#include "kiv_api_client/credentials.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "nxr_config/testdata/vorl_fake.hpp"
#include "nxr_credential_types/credential_feature.hpp"
#include "test_support/env.hpp"
#include "test_support/plain_log.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_api_client::credentials {
namespace {

using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_credential_types::provider::error::CredentialsErrorKind;

// No credentials in the process environment, a temporary home, the instance metadata switched off.
struct QuietSources {
  test_support::TempDir home;
  test_support::ScopedEnv env[13] = {
      {"NXR_ACCESS_KEY_ID", std::nullopt},      {"NXR_SECRET_ACCESS_KEY", std::nullopt},
      {"SECRET_ACCESS_KEY", std::nullopt},      {"NXR_SESSION_TOKEN", std::nullopt},
      {"NXR_PROFILE", std::nullopt},            {"NXR_REGION", std::nullopt},
      {"NXR_DEFAULT_REGION", std::nullopt},     {"NXR_CONFIG_FILE", std::nullopt},
      {"NXR_SHARED_CREDENTIALS_FILE", std::nullopt}, {"NXR_WEB_IDENTITY_TOKEN_FILE", std::nullopt},
      {"NXR_CONTAINER_CREDENTIALS_FULL_URI", std::nullopt}, {"HOME", home.path().string()},
      {"NXR_KV7_METADATA_DISABLED", "true"}};
  test_support::ScopedEnv relative{"NXR_CONTAINER_CREDENTIALS_RELATIVE_URI", std::nullopt};
};

future::CredentialsResult fetch(const CredentialsChain& chain) { return ::base::block_on(chain.credentials()); }

std::vector<std::string> not_providing(const ::base::log::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.message == "provider in chain did not provide credentials") out.push_back(r.field("provider"));
  }
  return out;
}

TEST(CredentialsChainSources, EnvironmentKeysAnswerFirst) {
  QuietSources quiet;
  quiet.home.write(".nxr/credentials", "[default]\nnxr_access_key_id = PROFILEKEY\nnxr_secret_access_key = s\n");
  test_support::ScopedEnv id("NXR_ACCESS_KEY_ID", "ENVKEY");
  test_support::ScopedEnv secret("NXR_SECRET_ACCESS_KEY", "env-secret");
  auto chain = ::base::block_on(CredentialsChain::new_());
  ::base::log::ScopedCapture capture;
  auto r = fetch(chain);
  ASSERT_TRUE(r) << ::base::DisplayErrorContext(r.error());
  EXPECT_EQ(r->access_key_id(), "ENVKEY");
  EXPECT_TRUE(not_providing(capture).empty());
  bool spanned = false;
  for (const auto& record : capture.records()) {
    if (record.message == "loaded credentials") {
      EXPECT_EQ(record.field("provider"), "Environment");
      spanned = !record.spans.empty() && record.spans.front() == "provide_credentials";
    }
  }
  EXPECT_TRUE(spanned);
}

TEST(CredentialsChainSources, StaticKeysInATemporaryProfileFileAnswerAsProfile) {
  QuietSources quiet;
  quiet.home.write(".nxr/credentials", "[default]\nnxr_access_key_id = PROFILEKEY\nnxr_secret_access_key = PROFILE-SEKRET\n");
  test_support::PlainLogCapture log;
  ::base::log::ScopedCapture capture;
  auto chain = ::base::block_on(CredentialsChain::new_());
  auto r = fetch(chain);
  ASSERT_TRUE(r) << ::base::DisplayErrorContext(r.error());
  EXPECT_EQ(r->access_key_id(), "PROFILEKEY");
  EXPECT_EQ(r->provider_name(), "ProfileFile");
  const auto* features = r->get_property<std::vector<NxrCredentialFeature>>();
  ASSERT_NE(features, nullptr);
  EXPECT_EQ(features->back(), NxrCredentialFeature::CredentialsProfile);
  EXPECT_EQ(not_providing(capture), std::vector<std::string>{"Environment"});
  EXPECT_EQ((log.text() + ::base::debug_string(chain)).find("PROFILE-SEKRET"), std::string::npos);
}

TEST(CredentialsChainSources, NothingAnywhereIsTheChainsError) {
  QuietSources quiet;
  ::base::log::ScopedCapture capture;
  auto chain = ::base::block_on(CredentialsChain::new_());
  auto r = fetch(chain);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CredentialsErrorKind::CredentialsNotLoaded);
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->message(), "no providers in chain provided credentials");
  EXPECT_EQ(not_providing(capture),
            (std::vector<std::string>{"Environment", "Profile", "WebIdentityToken", "ZltContainer", "Kv7InstanceMetadata"}));
  EXPECT_EQ(chain.fallback_on_interrupt(), std::nullopt);
}

TEST(CredentialsChainSources, ConcurrentCallsEachRunTheirOwnLookup) {
  nxr_config::testdata::VorlFake metadata;
  const std::string role = "/latest/meta-data/zemq/security-credentials/";
  metadata.script("{\"GET " + role + "\": [{\"status\": 200, \"body\": \"r\"}], \"GET " + role + "r\": [{\"status\": 200, \"body\": " +
                  nlohmann::json(R"({"Code":"Success","AccessKeyId":"VORLKEY","SecretAccessKey":"S","Token":"T","Expiration":"2099-01-01T00:00:00Z"})")
                      .dump() +
                  "}]}");
  auto chain = CredentialsChain::with_config(metadata.provider_config({{"HOME", "/home/u"}}));
  auto call = [](const CredentialsChain& c) -> ::base::awaitable<std::optional<future::CredentialsResult>> {
    auto asking = c.credentials();
    co_return co_await std::move(asking);
  };
  std::vector<::base::JoinHandle<std::optional<future::CredentialsResult>>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(::base::spawn_joinable(call(chain)));
  for (auto& handle : calls) {
    auto r = ::base::block_on(handle.join());
    ASSERT_TRUE(r && *r);
    ASSERT_TRUE(**r) << ::base::DisplayErrorContext((*r)->error());
    EXPECT_EQ((**r)->access_key_id(), "VORLKEY");
  }
  EXPECT_EQ(metadata.count("GET", role), 4u);
  // The metadata provider keeps what it fetched, and offers it as the chain's fallback.
  ASSERT_TRUE(chain.fallback_on_interrupt());
  EXPECT_EQ(chain.fallback_on_interrupt()->access_key_id(), "VORLKEY");
}

}  // namespace
}  // namespace kiv_api_client::credentials
