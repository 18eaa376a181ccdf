// Construction of the OIDC client: the conversion from the shared configuration, the entries
// the build adds, the service plugin, the plugin order of from_conf, the auth-scheme table and
// the programming error of a missing behaviour version.
#include "nxr_sdk_oidc/client.hpp"

#include <gtest/gtest.h>

#include "base/runtime.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nxr_runtime/user_agent.hpp"
#include "nxr_sdk_oidc/config/auth.hpp"
#include "nxr_trelk_runtime/client/orchestrator/auth.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_types/endpoint_config.hpp"
#include "nxr_types/origin.hpp"
#include "nxr_types/service_config.hpp"

namespace nxr_sdk_oidc {
namespace {

using namespace std::chrono_literals;
using nxr_trelk_runtime_api::client::auth::AuthSchemeOptionResolverParams;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution;
using nxr_trelk_runtime_api::client::runtime_plugin::Order;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugin;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugins;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::Layer;
using nxr_trelk_types::timeout::TimeoutConfig;
using nxr_types::endpoint_config::EndpointUrl;
using nxr_types::region::Region;
using nxr_types::region::SigningRegion;
using nxr_types::sdk_config::SdkConfig;

nxr_types::sdk_config::Builder latest() { return SdkConfig::builder().behavior_version(BehaviorVersion::latest()); }

// A per-service settings source with one value for one key.
class OneSetting final : public nxr_types::service_config::LoadServiceConfig {
 public:
  explicit OneSetting(std::string value) : value_(std::move(value)) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("OneSetting"); }
  std::optional<std::string> load_config(const nxr_types::service_config::ServiceConfigKey& key) const override {
    if (key.service_id() == "SSO OIDC" && key.profile() == "endpoint_url" && key.env() == "NXR_ENDPOINT_URL") return value_;
    return std::nullopt;
  }

 private:
  std::string value_;
};

// What a frozen layer shows over a lower layer holding a region and an endpoint URL.
ConfigBag over_lower(const config::Config& conf) {
  ConfigBag bag = ConfigBag::base();
  Layer lower("lower");
  lower.store_put(Region::from_static("lower-region"));
  lower.store_put(EndpointUrl{"https://lower.test"});
  bag.push_layer(std::move(lower));
  bag.push_shared_layer(conf.config());
  return bag;
}

TEST(OidcConfig, ConversionFromTheSharedConfiguration) {
  struct Row {
    const char* name;
    std::optional<std::string> shared_url;
    bool programmatic;
    std::optional<std::string> service_url;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"programmatic beats the service's", "https://shared.test", true, "https://service.test", "https://shared.test"},
      {"the service's beats the shared", "https://shared.test", false, "https://service.test", "https://service.test"},
      {"the shared without the service's", "https://shared.test", false, std::nullopt, "https://shared.test"},
      {"the service's alone", std::nullopt, false, "https://service.test", "https://service.test"},
      {"programmatic but absent: unset", std::nullopt, true, "https://service.test", std::nullopt},
      {"nothing: unset", std::nullopt, false, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    auto sdk = latest();
    sdk.set_endpoint_url(row.shared_url);
    if (row.programmatic) sdk.insert_origin("endpoint_url", nxr_types::origin::Origin::shared_config());
    if (row.service_url) sdk = std::move(sdk).service_config(OneSetting(*row.service_url));
    auto conf = config::Builder::from(std::move(sdk).build()).build();
    ConfigBag bag = over_lower(conf);
    const EndpointUrl* url = bag.load<EndpointUrl>();
    if (row.expected) {
      ASSERT_NE(url, nullptr) << row.name;
      EXPECT_EQ(url->url, *row.expected) << row.name;
    } else {
      EXPECT_EQ(url, nullptr) << row.name << ": an explicit unset hides the lower layer";
    }
  }

  // Without a region (and without the flags) explicit unsets hide the lower layer's values; the
  // build stores the API metadata and the signing name, and no signing region.
  auto plain = config::Builder::from(latest().build()).build();
  ConfigBag bag = over_lower(plain);
  EXPECT_EQ(bag.load<Region>(), nullptr);
  EXPECT_EQ(bag.load<SigningRegion>(), nullptr);
  EXPECT_EQ(bag.load<nxr_types::endpoint_config::UseFips>(), nullptr);
  ASSERT_NE(bag.load<nxr_runtime::user_agent::ApiMetadata>(), nullptr);
  EXPECT_EQ(bag.load<nxr_runtime::user_agent::ApiMetadata>()->service_id, "oidc");
  EXPECT_EQ(bag.load<nxr_runtime::user_agent::ApiMetadata>()->version, "1.89.0");
  ASSERT_NE(bag.load<nxr_types::SigningName>(), nullptr);
  EXPECT_EQ(bag.load<nxr_types::SigningName>()->as_str(), "oidc-oauth");
  EXPECT_EQ(plain.app_name(), nullptr);
  EXPECT_EQ(plain.config().name(), "nxr_sdk_oidc::config::Config");

  // With a region and the flags they are stored, and the signing region follows the region.
  auto regional = config::Builder::from(latest().region(Region::from_static("region-x")).use_fips(true).use_dual_stack(false).build()).build();
  ASSERT_NE(regional.config().load<Region>(), nullptr);
  EXPECT_EQ(regional.config().load<Region>()->as_ref(), "region-x");
  ASSERT_NE(regional.config().load<SigningRegion>(), nullptr);
  EXPECT_EQ(regional.config().load<SigningRegion>()->as_str(), "region-x");
  ASSERT_NE(regional.config().load<nxr_types::endpoint_config::UseFips>(), nullptr);
  EXPECT_TRUE(regional.config().load<nxr_types::endpoint_config::UseFips>()->value);
  ASSERT_NE(regional.config().load<nxr_types::endpoint_config::UseDualStack>(), nullptr);
  EXPECT_FALSE(regional.config().load<nxr_types::endpoint_config::UseDualStack>()->value);
}

TEST(OidcConfig, TimeoutsMergeAndAnAbsentArgumentChangesNothing) {
  auto sdk = latest().timeout_config(TimeoutConfig::builder().connect_timeout(3s).read_timeout(4s).build()).build();
  auto builder = config::Builder::from(sdk);
  builder.set_timeout_config(TimeoutConfig::builder().operation_timeout(9s).build());
  builder.set_timeout_config(std::nullopt);
  auto conf = std::move(builder).build();
  ASSERT_NE(conf.timeout_config(), nullptr);
  EXPECT_EQ(conf.timeout_config()->connect_timeout(), 3s);
  EXPECT_EQ(conf.timeout_config()->read_timeout(), 4s);
  EXPECT_EQ(conf.timeout_config()->operation_timeout(), 9s);
}

TEST(OidcConfig, RetryPartitionNamesTheRegion) {
  using nxr_runtime::generated_client::retry_partition_name;
  EXPECT_EQ(retry_partition_name(config::SERVICE_TRAITS, config::Builder::from(latest().build()).build().config()), "oidc");
  auto regional = config::Builder::from(latest().region(Region::from_static("region-x")).build()).build();
  EXPECT_EQ(retry_partition_name(config::SERVICE_TRAITS, regional.config()), "oidc-region-x");
}

// A caller plugin of a given order that records, when applied, whether the static plugin of the
// configuration (whose interceptor "FromBuilder" it looks for) and the metrics plugin were
// applied before it.
struct ProbeLog {
  std::mutex mutex;
  std::vector<std::string> lines;
};

class Named final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  explicit Named(std::string_view name) : name_(name) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write(name_); }
  std::string_view name() const override { return name_; }

 private:
  std::string_view name_;
};

class Probe final : public RuntimePlugin {
 public:
  Probe(std::string name, Order order, std::shared_ptr<ProbeLog> log) : name_(std::move(name)), order_(order), log_(std::move(log)) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write(name_); }
  Order order() const override { return order_; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder& current) const override {
    bool static_seen = false, metrics_seen = false;
    for (const auto& i : current.interceptors()) {
      static_seen = static_seen || i.name() == "FromBuilder";
      metrics_seen = metrics_seen || ::base::debug_string(i).find("MetricsInterceptor") != std::string::npos;
    }
    std::lock_guard lock(log_->mutex);
    log_->lines.push_back(name_ + (static_seen ? " after-static" : " before-static") +
                          (metrics_seen ? " after-metrics" : " before-metrics"));
    return RuntimeComponentsBuilder(name_);
  }

 private:
  std::string name_;
  Order order_;
  std::shared_ptr<ProbeLog> log_;
};

std::string head(const std::string& debug) { return debug.substr(0, debug.find_first_of(" ({")); }

TEST(OidcClient, PluginsApplyInTheirOrderClasses) {
  auto log = std::make_shared<ProbeLog>();
  auto conf = config::Builder::from(latest().build())
                  .interceptor(Named("FromBuilder"))
                  .runtime_plugin(Probe("overrides-1", Order::Overrides, log))
                  .runtime_plugin(Probe("defaults-1", Order::Defaults, log))
                  .runtime_plugin(Probe("overrides-2", Order::Overrides, log))
                  .runtime_plugin(Probe("defaults-2", Order::Defaults, log))
                  .build();
  auto client = client::Client::from_conf(conf);

  std::vector<std::string> heads;
  for (const auto& p : client.handle()->runtime_plugins.client_plugins()) heads.push_back(head(::base::debug_string(p)));
  // The last of a name (the default plugins hold static plugins of their own).
  auto at = [&](std::string_view name) { return heads.rend() - std::find(heads.rbegin(), heads.rend(), name) - 1; };
  EXPECT_LT(at("ServiceRuntimePlugin"), at("defaults-1"));
  EXPECT_LT(at("defaults-1"), at("defaults-2"));
  EXPECT_LT(at("defaults-2"), at("StaticRuntimePlugin"));
  EXPECT_LT(at("StaticRuntimePlugin"), at("NoAuthRuntimePlugin"));
  EXPECT_LT(at("NoAuthRuntimePlugin"), at("MetricsRuntimePlugin"));
  EXPECT_LT(at("MetricsRuntimePlugin"), at("overrides-1"));
  EXPECT_LT(at("overrides-1"), at("overrides-2"));
  EXPECT_EQ(heads.back(), "overrides-2");

  // from_conf applied them once to validate; once more here.
  EXPECT_EQ(log->lines.size(), 4u);
  log->lines.clear();
  ConfigBag bag = ConfigBag::base();
  auto merged = client.handle()->runtime_plugins.apply_client_configuration(bag);
  ASSERT_TRUE(merged);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"defaults-1 before-static before-metrics", "defaults-2 before-static before-metrics",
                                                  "overrides-1 after-static after-metrics", "overrides-2 after-static after-metrics"}));

  // The service plugin: its layer with the orchestration marker, its components in order.
  const auto& service = client.handle()->runtime_plugins.client_plugins()[static_cast<std::size_t>(at("ServiceRuntimePlugin"))];
  EXPECT_EQ(service.order(), Order::Defaults);
  ASSERT_TRUE(service.config());
  EXPECT_EQ(service.config()->name(), "NXROIDCService");
  EXPECT_NE(service.config()->load<nxr_trelk_runtime::client::orchestrator::auth::AuthSchemeAndEndpointOrchestrationV2>(), nullptr);
  const auto components = service.runtime_components(RuntimeComponentsBuilder("current"));
  std::vector<std::string> names;
  for (const auto& i : components.get().interceptors()) names.emplace_back(i.name());
  EXPECT_EQ(names, (std::vector<std::string>{"ConnectionPoisoningInterceptor", "RetryModeFeatureTrackerInterceptor",
                                             "ServiceClockSkewInterceptor", "RequestInfoInterceptor", "UserAgentInterceptor",
                                             "InvocationIdInterceptor", "RecursionDetectionInterceptor"}));
  const std::string shown = ::base::debug_string(components.get());
  EXPECT_NE(shown.find("DowncastParams(DefaultAuthSchemeResolver"), std::string::npos) << shown;
  EXPECT_NE(shown.find("DowncastParams(DefaultResolver"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Nxr4AuthScheme"), std::string::npos) << shown;
  EXPECT_NE(shown.find("HttpStatusCodeClassifier"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("BearerAuthScheme"), std::string::npos) << shown;

  // Copies share the configuration's frozen layer; each client has its own handle.
  auto again = client::Client::from_conf(conf);
  EXPECT_NE(again.handle(), client.handle());
  EXPECT_EQ(&again.config().config().layer(), &client.config().config().layer());
}

TEST(OidcAuth, TheOperationsAreUnsignedAndOtherNamesGetTheServiceDefault) {
  config::auth::DowncastParams adapter{config::auth::default_auth_scheme_resolver()};
  EXPECT_TRUE(::base::debug_string(adapter).starts_with("DowncastParams(DefaultAuthSchemeResolver {")) << ::base::debug_string(adapter);
  ConfigBag bag = ConfigBag::base();
  auto components = RuntimeComponentsBuilder("test")
                        .with_time_source(nxr_trelk_async::time::SharedTimeSource())
                        .with_sleep_impl(std::nullopt);
  struct Row {
    const char* operation;
    const char* scheme;
  };
  for (const Row row : {Row{"CreateToken", "noAuth"}, Row{"RegisterClient", "noAuth"}, Row{"StartDeviceAuthorization", "noAuth"},
                        Row{"ListThings", "nxr4"}, Row{"createtoken", "nxr4"}}) {
    auto options = config::auth::default_auth_scheme_resolver().resolve_auth_scheme(config::auth::Params{row.operation});
    ASSERT_EQ(options.size(), 1u) << row.operation;
    EXPECT_EQ(options[0].scheme_id().as_str(), row.scheme) << row.operation;
    EXPECT_FALSE(options[0].properties()) << row.operation;
  }
  struct Foreign {
    void fmt_debug(::base::DebugFormatter& f) const { f.write("Foreign"); }
  };
  auto rc = nxr_sdk_oidc::client::Client::from_conf(config::Builder::from(latest().build()).build());
  auto built = [&] {
    ConfigBag b = ConfigBag::base();
    auto merged = rc.handle()->runtime_plugins.apply_client_configuration(b);
    return std::move(*merged).build();
  }();
  ASSERT_TRUE(built) << built.error().to_string();
  auto ok = base::block_on(adapter.resolve_auth_scheme_options_v2(AuthSchemeOptionResolverParams(config::auth::Params{"CreateToken"}), bag, *built).get());
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[0].scheme_id().as_str(), "noAuth");
  auto foreign = base::block_on(adapter.resolve_auth_scheme_options_v2(AuthSchemeOptionResolverParams(Foreign{}), bag, *built).get());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().to_string(), "params of expected type was not present");
}

TEST(OidcClient, WithoutABehaviorVersionTheCallerGetsTheProgrammingError) {
  auto conf = config::Builder().build();
  try {
    (void)client::Client::from_conf(conf);
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(
        "Invalid client configuration: A behavior major version must be set when sending a request or constructing a client."))
        << e.what();
  }
  // A usable one builds.
  EXPECT_NO_THROW((void)client::Client::new_(latest().build()));
}

}  // namespace
}  // namespace nxr_sdk_oidc
