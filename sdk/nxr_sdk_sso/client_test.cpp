// What sets the portal client apart from the token-service one, which shares its construction:
// its names, signing name, retry partition, metrics scope and auth-option table.
#include "nxr_sdk_sso/client.hpp"

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "nxr_runtime/user_agent.hpp"
#include "nxr_sdk_sso/config/auth.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace nxr_sdk_sso {
namespace {

using nxr_trelk_runtime_api::client::auth::AuthSchemeOptionResolverParams;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_types::region::Region;
using nxr_types::sdk_config::SdkConfig;

TEST(SsoClient, NamesPartitionAndSigning) {
  auto conf = config::Builder::from(
                  SdkConfig::builder().behavior_version(BehaviorVersion::latest()).region(Region::from_static("r")).build())
                  .build();
  auto client = Client::from_conf(conf);
  EXPECT_EQ(nxr_runtime::generated_client::retry_partition_name(config::SERVICE_TRAITS, conf.config()), "sso-r");
  ConfigBag bag = ConfigBag::base();
  ASSERT_TRUE(client.runtime_plugins().apply_client_configuration(bag));
  EXPECT_EQ(bag.load<nxr_types::SigningName>()->as_str(), "nxrssoportal");
  EXPECT_EQ(bag.load<nxr_types::region::SigningRegion>()->as_str(), "r");
  EXPECT_EQ(bag.load<nxr_runtime::user_agent::ApiMetadata>()->service_id, "sso");
  EXPECT_EQ(bag.load<nxr_runtime::user_agent::ApiMetadata>()->version, "1.87.0");
  EXPECT_EQ(::base::debug_string(*bag.load<nxr_trelk_runtime::client::retries::RetryPartition>()),
            R"(RetryPartition { inner: Default("sso-r") })");
  EXPECT_EQ(conf.config().name(), "nxr_sdk_sso::config::Config");
  const auto& plugins = client.runtime_plugins().client_plugins();
  EXPECT_TRUE(::base::debug_string(plugins.back()).starts_with("MetricsRuntimePlugin")) << ::base::debug_string(plugins.back());
}

TEST(SsoClient, AuthOptions) {
  config::auth::DowncastParams resolver(config::auth::default_auth_scheme_resolver());
  auto components = *nxr_trelk_runtime_api::testdata::complete("t").build();
  ConfigBag bag = ConfigBag::base();
  for (auto [name, expected] : {std::pair{"GetRoleCredentials", "noAuth"}, {"ListAccountRoles", "noAuth"},
                                {"ListAccounts", "noAuth"}, {"Logout", "noAuth"}, {"Other", "nxr4"}}) {
    auto r = ::base::block_on(
        resolver.resolve_auth_scheme_options_v2(AuthSchemeOptionResolverParams(config::auth::Params{name}), bag, components).get());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().scheme_id().as_str(), expected) << name;
  }
}

}  // namespace
}  // namespace nxr_sdk_sso
