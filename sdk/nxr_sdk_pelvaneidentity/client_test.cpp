// Construction of the identity-pool client: the entries the build adds, the retry partition,
// the service plugin and the order of the client plugins, the auth-scheme table and the
// programming error of a missing behaviour version.
#include "nxr_sdk_pelvaneidentity/client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "nxr_runtime/user_agent.hpp"
#include "nxr_sdk_pelvaneidentity/config/auth.hpp"
#include "nxr_trelk_runtime/client/orchestrator/auth.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"

namespace nxr_sdk_pelvaneidentity {
namespace {

using nxr_trelk_runtime_api::client::auth::AuthSchemeOptionResolverParams;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::Order;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_types::region::Region;
using nxr_types::region::SigningRegion;

config::Builder latest() { return config::Builder().behavior_version(BehaviorVersion::latest()); }

TEST(PelvaneConfig, BuildStoresTheServiceEntries) {
  auto plain = latest().app_name(nxr_types::app_name::AppName::new_("tavi").value()).build();
  EXPECT_EQ(plain.config().name(), "nxr_sdk_pelvaneidentity::config::Config");
  const auto* api = plain.config().load<nxr_runtime::user_agent::ApiMetadata>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->service_id, "pelvaneidentity");
  EXPECT_EQ(api->version, "1.88.0");
  ASSERT_NE(plain.config().load<nxr_types::SigningName>(), nullptr);
  EXPECT_EQ(plain.config().load<nxr_types::SigningName>()->as_str(), "pelvane-identity");
  EXPECT_EQ(plain.config().load<SigningRegion>(), nullptr);
  EXPECT_FALSE(plain.region());
  ASSERT_NE(plain.app_name(), nullptr);
  EXPECT_EQ(plain.app_name()->as_str(), "tavi");
  EXPECT_TRUE(plain.time_source());
  EXPECT_EQ(plain.behavior_version(), BehaviorVersion::latest());

  auto regional = latest().region(Region::from_static("us-east-1")).build();
  ASSERT_TRUE(regional.region());
  EXPECT_EQ(regional.region()->as_ref(), "us-east-1");
  ASSERT_NE(regional.config().load<SigningRegion>(), nullptr);
  EXPECT_EQ(regional.config().load<SigningRegion>()->as_str(), "us-east-1");
}

TEST(PelvaneConfig, RetryPartitionNamesTheRegion) {
  using nxr_runtime::generated_client::retry_partition_name;
  struct Row {
    std::optional<std::string> region;
    std::string expected;
  };
  for (const Row& row : {Row{std::nullopt, "pelvaneidentity"}, Row{"eu-west-1", "pelvaneidentity-eu-west-1"},
                         Row{"us-east-1", "pelvaneidentity-us-east-1"}}) {
    auto builder = latest();
    if (row.region) builder.set_region(Region(*row.region));
    EXPECT_EQ(retry_partition_name(config::SERVICE_TRAITS, std::move(builder).build().config()), row.expected);
  }
}

std::string head(const std::string& debug) { return debug.substr(0, debug.find_first_of(" ({")); }

TEST(PelvaneClient, PluginsInTheirOrderAndTheServicePlugin) {
  auto client = Client::from_conf(latest().region(Region::from_static("us-east-1")).build());
  std::vector<std::string> heads;
  for (const auto& p : client.runtime_plugins().client_plugins()) heads.push_back(head(::base::debug_string(p)));
  // The last of a name (the default plugins hold static plugins of their own).
  auto at = [&](std::string_view name) {
    auto it = std::find(heads.rbegin(), heads.rend(), name);
    EXPECT_NE(it, heads.rend()) << name;
    return heads.rend() - it - 1;
  };
  EXPECT_LT(at("ServiceRuntimePlugin"), at("StaticRuntimePlugin"));
  EXPECT_LT(at("StaticRuntimePlugin"), at("NoAuthRuntimePlugin"));
  EXPECT_LT(at("NoAuthRuntimePlugin"), at("MetricsRuntimePlugin"));
  EXPECT_EQ(heads.back(), "MetricsRuntimePlugin");
  EXPECT_NE(::base::debug_string(client.runtime_plugins().client_plugins().back()).find("nxr-sdk-pelvaneidentity"),
            std::string::npos)
      << ::base::debug_string(client.runtime_plugins().client_plugins().back());
  EXPECT_NE(::base::debug_string(client.runtime_plugins()).find("pelvaneidentity-us-east-1"), std::string::npos);

  const auto& service = client.runtime_plugins().client_plugins()[static_cast<std::size_t>(at("ServiceRuntimePlugin"))];
  EXPECT_EQ(service.order(), Order::Defaults);
  ASSERT_TRUE(service.config());
  EXPECT_EQ(service.config()->name(), "NXRPelvaneIdentityService");
  EXPECT_NE(service.config()->load<nxr_trelk_runtime::client::orchestrator::auth::AuthSchemeAndEndpointOrchestrationV2>(), nullptr);
  const auto components = service.runtime_components(RuntimeComponentsBuilder("current"));
  std::vector<std::string> names;
  for (const auto& i : components.get().interceptors()) names.emplace_back(i.name());
  EXPECT_EQ(names, (std::vector<std::string>{"ConnectionPoisoningInterceptor", "RetryModeFeatureTrackerInterceptor",
                                             "ServiceClockSkewInterceptor", "RequestInfoInterceptor", "UserAgentInterceptor",
                                             "InvocationIdInterceptor", "RecursionDetectionInterceptor"}));
  const std::string shown = ::base::debug_string(components.get());
  for (const char* part : {"DowncastParams(DefaultAuthSchemeResolver", "DowncastParams(DefaultResolver", "Nxr4AuthScheme",
                           "HttpStatusCodeClassifier"}) {
    EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
  }
  EXPECT_EQ(shown.find("BearerAuthScheme"), std::string::npos) << shown;

  // Each client has its own handle over the same frozen configuration.
  auto conf = latest().build();
  auto a = Client::from_conf(conf);
  auto b = Client::from_conf(conf);
  EXPECT_NE(a.handle(), b.handle());
  EXPECT_EQ(&a.config().config().layer(), &b.config().config().layer());
}

TEST(PelvaneAuth, TheFourOperationsAreUnsignedAndOtherNamesGetNxr4) {
  for (std::string_view name : {"GetId", "GetCredentialsForIdentity", "GetOpenIdToken", "UnlinkIdentity", "DescribeIdentity",
                                "getid", ""}) {
    const bool unsigned_op = name == "GetId" || name == "GetCredentialsForIdentity" || name == "GetOpenIdToken" ||
                             name == "UnlinkIdentity";
    auto options = config::auth::default_auth_scheme_resolver().resolve_auth_scheme(config::auth::Params{std::string(name)});
    ASSERT_EQ(options.size(), 1u) << name;
    EXPECT_EQ(options[0].scheme_id().as_str(), unsigned_op ? "noAuth" : "nxr4") << name;
    EXPECT_FALSE(options[0].properties()) << name;
  }

  // Through the runtime's interface: the client's own params only.
  config::auth::DowncastParams adapter{config::auth::default_auth_scheme_resolver()};
  auto client = Client::from_conf(latest().build());
  ConfigBag bag = ConfigBag::base();
  auto merged = client.runtime_plugins().apply_client_configuration(bag);
  ASSERT_TRUE(merged);
  auto built = std::move(*merged).build();
  ASSERT_TRUE(built) << built.error().to_string();
  auto ok = base::block_on(adapter.resolve_auth_scheme_options_v2(AuthSchemeOptionResolverParams(config::auth::Params{"GetId"}), bag, *built).get());
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0].scheme_id().as_str(), "noAuth");
  struct Foreign {
    void fmt_debug(::base::DebugFormatter& f) const { f.write("Foreign"); }
  };
  auto foreign = base::block_on(adapter.resolve_auth_scheme_options_v2(AuthSchemeOptionResolverParams(Foreign{}), bag, *built).get());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().to_string(), "params of expected type was not present");
}

TEST(PelvaneClient, WithoutABehaviorVersionTheCallerGetsTheProgrammingError) {
  try {
    (void)Client::from_conf(config::Builder().build());
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(
        "Invalid client configuration: A behavior major version must be set when sending a request or constructing a client."))
        << e.what();
  }
}

}  // namespace
}  // namespace nxr_sdk_pelvaneidentity
