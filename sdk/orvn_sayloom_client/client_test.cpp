// Construction of both generated clients: the builder's settings, the conversion from the
// shared configuration, the plugin order of from_conf and its programming errors.
#include "orvn_sayloom_client/client.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "nxr_runtime/auth/nxr4.hpp"
#include "nxr_runtime/user_agent.hpp"
#include "nxr_trelk_runtime/client/auth/http.hpp"
#include "orvn_brenvic_client/client.hpp"

namespace orvn_sayloom_client {
namespace {

using namespace std::chrono_literals;
using nxr_runtime::client_plugins::DefaultAuthOptionsPlugin;
using nxr_runtime::generated_client::RuntimePlugins;
using nxr_trelk_runtime_api::client::auth::AuthSchemeId;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::interceptors::HookResult;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::Layer;
using nxr_trelk_types::timeout::TimeoutConfig;
using nxr_types::region::Region;
using nxr_types::region::SigningRegion;
using nxr_types::sdk_config::SdkConfig;

class Named final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  explicit Named(std::string_view name) : name_(name) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write(name_); }
  std::string_view name() const override { return name_; }

 private:
  std::string_view name_;
};

SdkConfig latest() { return SdkConfig::builder().behavior_version(BehaviorVersion::latest()).build(); }

// The client-level components, merged in plugin order over a fresh bag.
RuntimeComponentsBuilder merged(const RuntimePlugins& plugins, ConfigBag& bag) {
  auto components = plugins.apply_client_configuration(bag);
  EXPECT_TRUE(components);
  return components ? std::move(*components) : RuntimeComponentsBuilder("none");
}

std::vector<std::string> interceptor_names(const RuntimeComponentsBuilder& components) {
  std::vector<std::string> names;
  for (const auto& i : components.interceptors()) names.emplace_back(i.name());
  return names;
}

TEST(GeneratedClient, PluginsAndInterceptorsComeInTheirFixedOrder) {
  auto caller = StaticRuntimePlugin().with_runtime_components(RuntimeComponentsBuilder("caller").with_interceptor(Named("Caller")));
  auto conf = config::Builder::from(latest())
                  .endpoint_url("http://127.0.0.1:1")
                  .interceptor(Named("FromBuilder"))
                  .runtime_plugin(std::move(caller))
                  .build();
  auto client = Client::from_conf(conf);

  const auto& list = client.runtime_plugins().client_plugins();
  ASSERT_GE(list.size(), 5u);
  std::vector<std::string> heads;
  for (const auto& p : list) heads.push_back(::base::debug_string(p).substr(0, ::base::debug_string(p).find_first_of(" ({")));
  // The defaults of order Defaults, the service plugin, the default of order Overrides, the
  // static configuration, no-auth, the caller's.
  const std::vector<std::string> tail(heads.end() - 5, heads.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"ServiceRuntimePlugin", "EnforceContentLengthRuntimePlugin", "StaticRuntimePlugin",
                                            "NoAuthRuntimePlugin", "StaticRuntimePlugin"}));
  for (std::size_t i = 0; i + 4 < list.size(); ++i) {
    EXPECT_EQ(list[i].order(), nxr_trelk_runtime_api::client::runtime_plugin::Order::Defaults) << heads[i];
  }
  // The static plugin carries the frozen config layer.
  EXPECT_EQ(list[list.size() - 3].config()->name(), "orvn_sayloom_client::config::Config");
  ASSERT_TRUE(list[list.size() - 5].config());
  EXPECT_EQ(list[list.size() - 5].config()->name(), "OrvaneSayloomService");

  ConfigBag bag = ConfigBag::base();
  const auto names = interceptor_names(merged(client.runtime_plugins(), bag));
  const std::vector<std::string> expected = {"ConnectionPoisoningInterceptor", "RetryModeFeatureTrackerInterceptor",
                                             "ServiceClockSkewInterceptor",    "RequestInfoInterceptor",
                                             "UserAgentInterceptor",           "InvocationIdInterceptor",
                                             "RecursionDetectionInterceptor",  "EnforceContentLength",
                                             "FromBuilder",                    "Caller"};
  auto first = std::find(names.begin(), names.end(), expected.front());
  ASSERT_NE(first, names.end());
  EXPECT_EQ(std::vector<std::string>(first, names.end()), expected);

  // The bag sees the builder's metadata and the service plugin's token provider.
  ASSERT_NE(bag.load<nxr_runtime::user_agent::ApiMetadata>(), nullptr);
  EXPECT_EQ(bag.load<nxr_runtime::user_agent::ApiMetadata>()->service_id, "sayloomruntime");
  EXPECT_NE(bag.load<config::IdempotencyTokenProvider>(), nullptr);

  // Copies of one Config share layer and plugins; their clients have handles of their own.
  auto again = Client::from_conf(conf);
  EXPECT_NE(again.handle(), client.handle());
  EXPECT_EQ(&again.config().config().layer(), &client.config().config().layer());
}

TEST(GeneratedClient, AClearedEndpointUrlLeavesNoResolver) {
  auto builder = config::Builder::from(latest()).endpoint_url("http://127.0.0.1:1");
  builder.set_endpoint_url(std::nullopt);
  auto client = Client::from_conf(std::move(builder).build());
  auto plugins = client.runtime_plugins();
  plugins = std::move(plugins).with_operation_plugin(DefaultAuthOptionsPlugin({AuthSchemeId("httpBearerAuth")}));
  ConfigBag bag = ConfigBag::base();
  auto components = merged(plugins, bag);
  auto op = plugins.apply_operation_configuration(bag);
  ASSERT_TRUE(op);
  components.merge_from(std::move(*op));
  auto built = std::move(components).build();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().to_string(), "the `endpoint_resolver` runtime component is required");
}

TEST(GeneratedClient, TimeoutsMergeOverEarlierSettings) {
  config::Builder b;
  b.set_timeout_config(TimeoutConfig::builder().connect_timeout(3s).disable_operation_timeout().build());
  b.set_timeout_config(TimeoutConfig::builder().read_timeout(5s).build());
  b.set_timeout_config(std::nullopt);
  auto conf = std::move(b).behavior_version(BehaviorVersion::latest()).build();
  ASSERT_NE(conf.timeout_config(), nullptr);
  EXPECT_EQ(conf.timeout_config()->connect_timeout(), 3s);
  EXPECT_EQ(conf.timeout_config()->read_timeout(), 5s);
  EXPECT_TRUE(conf.timeout_config()->operation_timeout_setting().is_disabled());
  EXPECT_FALSE(conf.timeout_config()->operation_attempt_timeout());
}

TEST(GeneratedClient, WithoutABehaviorVersionConstructionIsAProgrammingError) {
  auto conf = config::Builder().endpoint_url("http://127.0.0.1:1").build();
  try {
    (void)Client::from_conf(conf);
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(
        "Invalid client configuration: A behavior major version must be set when sending a request or constructing a client."))
        << e.what();
  }
}

TEST(GeneratedClient, TheBearerClientHasNoSigningPieces) {
  auto conf = config::Builder::from(latest()).endpoint_url("http://127.0.0.1:1").build();
  auto client = Client::from_conf(conf);
  ConfigBag bag = ConfigBag::base();
  const std::string shown = ::base::debug_string(merged(client.runtime_plugins(), bag));
  EXPECT_NE(shown.find("BearerAuthScheme"), std::string::npos);
  EXPECT_EQ(shown.find("Nxr4AuthScheme"), std::string::npos);
  EXPECT_EQ(shown.find("\"nxr4\""), std::string::npos);
  EXPECT_EQ(bag.load<nxr_types::SigningName>(), nullptr);
  // The shared configuration without an app name leaves an explicit unset.
  EXPECT_EQ(conf.app_name(), nullptr);
  EXPECT_NE(::base::debug_string(conf.config()).find("ExplicitlyUnset"), std::string::npos) << ::base::debug_string(conf.config());
}

// The signed client: region handling, signing name and region, retry partition.
TEST(GeneratedClient, SignedClientRegionSigningAndPartition) {
  namespace brenvic = orvn_brenvic_client;
  using nxr_runtime::generated_client::retry_partition_name;

  auto none = brenvic::config::Builder::from(latest()).endpoint_url("http://127.0.0.1:1").build();
  EXPECT_EQ(retry_partition_name(brenvic::config::SERVICE_TRAITS, none.config()), "sayloom");
  {
    ConfigBag bag = ConfigBag::base();
    Layer lower("lower");
    lower.store_put(Region::from_static("na-east-1"));
    bag.push_layer(std::move(lower));
    bag.push_shared_layer(none.config());
    EXPECT_EQ(bag.load<Region>(), nullptr);
    EXPECT_EQ(bag.load<SigningRegion>(), nullptr);
    ASSERT_NE(bag.load<nxr_types::SigningName>(), nullptr);
    EXPECT_EQ(bag.load<nxr_types::SigningName>()->as_str(), "sayloom");
  }

  auto sdk = SdkConfig::builder().behavior_version(BehaviorVersion::latest()).region(Region::from_static("eu-central-1")).build();
  auto eu = brenvic::config::Builder::from(sdk).endpoint_url("http://127.0.0.1:1").build();
  EXPECT_EQ(retry_partition_name(brenvic::config::SERVICE_TRAITS, eu.config()), "sayloom-eu-central-1");
  ASSERT_NE(eu.config().load<SigningRegion>(), nullptr);
  EXPECT_EQ(eu.config().load<SigningRegion>()->as_str(), "eu-central-1");

  auto client = brenvic::Client::from_conf(eu);
  ConfigBag bag = ConfigBag::base();
  const std::string shown = ::base::debug_string(merged(client.runtime_plugins(), bag));
  EXPECT_NE(shown.find("Nxr4AuthScheme"), std::string::npos);
  EXPECT_EQ(shown.find("BearerAuthScheme"), std::string::npos);
  EXPECT_EQ(bag.load<nxr_runtime::user_agent::ApiMetadata>()->service_id, "sayloom");
  const auto& signed_list = client.runtime_plugins().client_plugins();
  ASSERT_TRUE(signed_list[signed_list.size() - 4].config());
  EXPECT_EQ(signed_list[signed_list.size() - 4].config()->name(), "NXRSayloomService");
  // The bearer client's partition stays fixed.
  EXPECT_EQ(retry_partition_name(config::SERVICE_TRAITS, eu.config()), "sayloomruntime");
}

TEST(GeneratedClient, APerCallOverrideWinsAndKeepsWhatItLeavesUnset) {
  auto conf = config::Builder::from(latest())
                  .endpoint_url("http://127.0.0.1:1")
                  .timeout_config(TimeoutConfig::builder().connect_timeout(3s).build())
                  .build();
  auto plugin = config::config_override_plugin(
      config::Builder().timeout_config(TimeoutConfig::builder().read_timeout(7s).build()).runtime_plugin(StaticRuntimePlugin()),
      conf);
  EXPECT_EQ(plugin.order(), nxr_trelk_runtime_api::client::runtime_plugin::Order::Overrides);
  ASSERT_TRUE(plugin.config());
  EXPECT_EQ(plugin.config()->name(), "orvn_sayloom_client::config::ConfigOverrideRuntimePlugin");
  const TimeoutConfig* timeouts = plugin.config()->load<TimeoutConfig>();
  ASSERT_NE(timeouts, nullptr);
  EXPECT_EQ(timeouts->connect_timeout(), 3s);
  EXPECT_EQ(timeouts->read_timeout(), 7s);
  // The client's endpoint resolver stays; the override's plugins are gone.
  EXPECT_TRUE(plugin.runtime_components(RuntimeComponentsBuilder("x")).get().endpoint_resolver());
  EXPECT_TRUE(::base::debug_string(plugin).starts_with("ConfigOverrideRuntimePlugin { config: "));

  namespace brenvic = orvn_brenvic_client;
  auto signed_conf = brenvic::config::Builder::from(latest()).endpoint_url("http://127.0.0.1:1").build();
  auto regional = brenvic::config::config_override_plugin(
      brenvic::config::Builder().region(Region::from_static("eu-central-1")), signed_conf);
  ASSERT_NE(regional.config()->load<SigningRegion>(), nullptr);
  EXPECT_EQ(regional.config()->load<SigningRegion>()->as_str(), "eu-central-1");
  EXPECT_EQ(regional.config()->name(), "orvn_brenvic_client::config::ConfigOverrideRuntimePlugin");
  auto plain = brenvic::config::config_override_plugin(brenvic::config::Builder(), signed_conf);
  EXPECT_EQ(plain.config()->load<SigningRegion>(), nullptr);
}

}  // namespace
}  // namespace orvn_sayloom_client
