// The default credentials chain: its order, what it asks and what it leaves alone, and the
// region it is built with.

#include "nxr_config/default_provider/credentials.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "nxr_config/testdata/vorl_fake.hpp"
#include "test_support/env.hpp"

namespace nxr_config::default_provider::credentials {
namespace {

using nxr_credential_types::provider::error::CredentialsErrorKind;
using provider_config::Env;
using provider_config::Fs;
using provider_config::ProviderConfig;
using provider_config::Region;

// Without a configuration the builder is left unconfigured, which is the case the last test needs.
// A region of none makes the build ask the region chain.
DefaultCredentialsChain build(std::optional<ProviderConfig> config, std::optional<Region> region) {
  auto builder = config ? DefaultCredentialsChain::builder().configure(std::move(*config)) : DefaultCredentialsChain::builder();
  builder.set_region(std::move(region));
  return base::block_on(std::move(builder).build());
}

// Goes through `provide_credentials`, the interface's entry point, and so covers the override as
// well as `credentials` behind it. Blocking here keeps a temporary chain alive for the whole
// lookup.
future::CredentialsResult fetch(const DefaultCredentialsChain& chain) { return base::block_on(chain.provide_credentials().get()); }

TEST(DefaultCredentialsChain, TheFiveProvidersInOrder) {
  auto chain = build(ProviderConfig::default_().with_env(Env::fake()).with_fs(Fs::in_memory()), Region::from_static("na-east-1"));
  EXPECT_EQ(base::debug_string(chain),
            "DefaultCredentialsChain { provider_chain: CredentialsProviderChain { providers: [\"Environment\", \"Profile\", "
            "\"WebIdentityToken\", \"ZltContainer\", \"Kv7InstanceMetadata\"] } }");
}

// The later providers are given settings of their own, a token file, a role and two endpoints, so
// the untouched file counter and the empty request list show that the chain stopped at its first
// answer.
TEST(DefaultCredentialsChain, EnvironmentKeysAnswerAndNothingElseIsAsked) {
  testdata::VorlFake endpoints;
  // Shared with the hook below, so the counter stays valid for as long as the file system keeps
  // the hook.
  auto file_reads = std::make_shared<std::atomic<int>>(0);
  auto fs = Fs::in_memory([file_reads](const std::filesystem::path&) -> base::awaitable<void> {
    ++*file_reads;
    co_return;
  });
  auto env = Env::fake({{"NXR_ACCESS_KEY_ID", "AKID"},
                        {"NXR_SECRET_ACCESS_KEY", "SEKRET"},
                        {"HOME", "/home/u"},
                        {"NXR_WEB_IDENTITY_TOKEN_FILE", "/token"},
                        {"NXR_ROLE_QEL", "qel:role/r"},
                        {"NXR_CONTAINER_CREDENTIALS_FULL_URI", endpoints.url() + "/creds"},
                        {"NXR_KV7_METADATA_SERVICE_ENDPOINT", endpoints.url()}});
  base::log::ScopedCapture capture;
  // The fixed region matters to the counts: with none, the build would ask the region chain, which
  // goes on to the profile files and the metadata service because no region variable is set.
  auto chain = build(ProviderConfig::default_().with_env(env).with_fs(fs), Region::from_static("na-east-1"));
  auto r = fetch(chain);
  ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
  EXPECT_EQ(r->access_key_id(), "AKID");
  EXPECT_EQ(file_reads->load(), 0);
  EXPECT_TRUE(endpoints.requests().empty());
  // The flag catches the case in which no such record was logged, which the expectation inside the
  // loop would let pass.
  bool loaded = false;
  for (const auto& record : capture.records()) {
    if (record.message == "loaded credentials") {
      loaded = true;
      EXPECT_EQ(record.field("provider"), "Environment");
    }
    // Every step ran inside the chain's own span.
    if (record.target == "nxr_config::meta::credentials::chain") {
      // Stops the test before `front` is called on an empty list. The first span is the outermost
      // one.
      ASSERT_FALSE(record.spans.empty());
      EXPECT_EQ(record.spans.front(), "default_credentials_chain");
    }
  }
  EXPECT_TRUE(loaded);
  EXPECT_EQ(chain.fallback_on_interrupt(), std::nullopt);
}

TEST(DefaultCredentialsChain, NothingConfiguredAsksAllFiveInOrder) {
  base::log::ScopedCapture capture;
  // The same variable turns off the metadata service for the credentials lookup and for the region
  // chain, which this build asks because its region is none.
  auto env = Env::fake({{"HOME", "/home/u"}, {"NXR_KV7_METADATA_DISABLED", "true"}});
  auto chain = build(ProviderConfig::default_().with_env(env).with_fs(Fs::in_memory()), std::nullopt);
  auto r = fetch(chain);
  // Has to stop the test on success, since the lines below read `error()`, which a result holding
  // credentials does not have.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CredentialsErrorKind::CredentialsNotLoaded);
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->message(), "no providers in chain provided credentials");
  EXPECT_EQ(r.error().source()->source(), nullptr);  // no inner errors
  std::vector<std::string> asked;
  for (const auto& record : capture.records()) {
    if (record.level == base::log::Level::Debug && record.message == "provider in chain did not provide credentials") {
      asked.push_back(record.field("provider"));
    }
  }
  // Comparing the whole list checks the order and also that no provider was asked twice or left
  // out.
  EXPECT_EQ(asked, (std::vector<std::string>{"Environment", "Profile", "WebIdentityToken", "ZltContainer", "Kv7InstanceMetadata"}));
}

TEST(DefaultCredentialsChain, TheRegionIsTheFixedOneOrTheRegionChainsAnswer) {
  // The region chain ends at the metadata fake, which answers the region.
  testdata::VorlFake metadata;
  metadata.script(R"({"GET /latest/meta-data/placement/region": [{"status": 200, "body": "from-metadata"}]})");
  auto conf = metadata.provider_config();

  region::ChainSettings fixed;
  fixed.configure(conf);
  fixed.set_region(Region::from_static("fixed"));
  auto with_fixed = base::block_on(std::move(fixed).resolve());
  // A fixed region is stored as an override, and resolving then skips building the region chain,
  // hence the empty request list.
  EXPECT_EQ(with_fixed.region(), std::optional(Region::from_static("fixed")));
  EXPECT_TRUE(metadata.requests().empty());  // the region chain was never asked

  region::ChainSettings asked;
  asked.configure(conf);
  // None clears the override, so `resolve` asks the region chain; the environment and the profile
  // have no region to give, and the metadata fake is reached.
  asked.set_region(std::nullopt);
  auto with_chain = base::block_on(std::move(asked).resolve());
  EXPECT_EQ(with_chain.region(), std::optional(Region::from_static("from-metadata")));
  EXPECT_EQ(metadata.count("GET", "/latest/meta-data/placement/region"), 1u);

  // The chain's builders resolve the same way, once, during build.
  metadata.reset();
  // The reset dropped the request recorded above, so the counts below belong to these builds
  // alone.
  metadata.script(R"({"GET /latest/meta-data/placement/region": [{"status": 200, "body": "from-metadata"}]})");
  build(conf, Region::from_static("fixed"));
  EXPECT_TRUE(metadata.requests().empty());
  // The chain is discarded without being asked for credentials, so the single region request must
  // come from the build itself.
  build(conf, std::nullopt);
  EXPECT_EQ(metadata.count("GET", "/latest/meta-data/placement/region"), 1u);
}

TEST(DefaultCredentialsChain, WithoutConfigureTheDefaultConfigurationIsUsed) {
  // An unconfigured chain reads the process environment, so the keys are placed there for the
  // lifetime of these two guards.
  test_support::ScopedEnv id("NXR_ACCESS_KEY_ID", "AKID-PROCESS");
  test_support::ScopedEnv secret("NXR_SECRET_ACCESS_KEY", "secret-process");
  // A fixed region keeps the build from asking the region chain, which here could go on to the
  // machine's own profile files and metadata service.
  auto r = fetch(build(std::nullopt, Region::from_static("na-east-1")));
  ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
  EXPECT_EQ(r->access_key_id(), "AKID-PROCESS");
}

}  // namespace
}  // namespace nxr_config::default_provider::credentials
