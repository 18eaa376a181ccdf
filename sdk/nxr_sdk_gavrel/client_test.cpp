// The token-service client's configuration, construction and operation assembly, and one
// signed call of a test operation against a python3 server on loopback that checks the NXR4
// signature with its own code.
#include "nxr_sdk_gavrel/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/runtime.hpp"
#include "nxr_config/env_service_config.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_runtime/auth.hpp"
#include "nxr_runtime/client_plugins.hpp"
#include "nxr_runtime/generated_operation.hpp"
#include "nxr_runtime/testdata/signing.hpp"
#include "nxr_runtime/testdata/standard_headers.hpp"
#include "nxr_runtime/user_agent.hpp"
#include "nxr_sdk_gavrel/config/auth.hpp"
#include "nxr_sdk_gavrel/config/endpoint.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "nxr_trelk_runtime/client/orchestrator/auth.hpp"
#include "nxr_trelk_runtime/client/retries/strategy/standard.hpp"
#include "nxr_trelk_runtime/client/retries/token_bucket.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"
#include "test_support/env.hpp"

namespace nxr_sdk_gavrel {
namespace {

using namespace std::chrono_literals;
using nxr_runtime::generated_client::RuntimePlugins;
using nxr_trelk_runtime_api::client::auth::AuthSchemeOption;
using nxr_trelk_runtime_api::client::auth::AuthSchemeOptionResolverParams;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::Order;
using nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::Layer;
using nxr_trelk_types::timeout::TimeoutConfig;
using nxr_types::endpoint_config::EndpointUrl;
using nxr_types::origin::Origin;
using nxr_types::region::Region;
using nxr_types::region::SigningRegion;
using nxr_types::sdk_config::SdkConfig;

// Starts from a set behaviour version because Client::from_conf throws without one; the tests add
// their own settings on top.
nxr_types::sdk_config::Builder latest() { return SdkConfig::builder().behavior_version(BehaviorVersion::latest()); }

// A bag with `lower` under the layer of `conf`.
ConfigBag over(const config::Config& conf, std::optional<Layer> lower = std::nullopt) {
  // Layers pushed later lie on top and answer a load first, so `lower` plays the part of settings
  // from a less specific source that the configuration should win over.
  ConfigBag bag = ConfigBag::base();
  if (lower) bag.push_layer(std::move(*lower));
  bag.push_shared_layer(conf.config());
  return bag;
}

// Cuts debug text down to the leading type name: "DowncastParams(...)" becomes "DowncastParams".
// Text without a space, parenthesis or brace is returned whole.
std::string head(const std::string& debug) { return debug.substr(0, debug.find_first_of(" ({")); }

std::vector<std::string> scheme_ids(const std::vector<AuthSchemeOption>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) out.emplace_back(o.scheme_id().as_str());
  return out;
}

// Answers each request with an error; the configuration test needs a token provider to be present,
// not a token.
struct NoTokens final : nxr_credential_types::provider::token::ProvideToken {
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("NoTokens"); }
  nxr_credential_types::provider::future::ProvideToken provide_token() const override {
    return nxr_credential_types::provider::token::Result(
        std::unexpected(nxr_credential_types::provider::error::TokenError::provider_error("no token")));
  }
};

// Service configuration answered from a fixed map, so the endpoint rows do not depend on the
// process environment or on files.
class MapServiceConfig final : public nxr_types::service_config::LoadServiceConfig {
 public:
  explicit MapServiceConfig(std::map<std::string, std::string> env) : env_(std::move(env)) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("MapServiceConfig"); }
  std::optional<std::string> load_config(const nxr_types::service_config::ServiceConfigKey& key) const override {
    std::string service = key.service_id();
    // Forms the suffix of the variable name: a service id "Some Service" would become
    // "SOME_SERVICE". The cast to unsigned char is needed because toupper is undefined for
    // negative char values.
    for (char& c : service) c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The order is the precedence: NXR_ENDPOINT_URL_GAVREL is looked up before NXR_ENDPOINT_URL,
    // and the first one found is returned.
    for (const std::string& name : {key.env() + "_" + service, key.env()}) {
      if (auto it = env_.find(name); it != env_.end()) return it->second;
    }
    return std::nullopt;
  }

 private:
  std::map<std::string, std::string> env_;
};

// Goes through the two extremes, a shared configuration with nothing but a version and one with
// nearly everything set, and checks which items end up in the layer and which in the components.
TEST(GavrelConfig, ItemsWrittenFromTheSharedConfiguration) {
  Layer lower("lower");
  lower.store_put(Region::from_static("hidden"));
  auto none = config::Builder::from(latest().build()).build();
  ConfigBag bag = over(none, std::move(lower));
  EXPECT_EQ(bag.load<Region>(), nullptr);  // explicitly unset hides the lower layer's region
  // Flags that were not set are absent from the bag rather than stored as false.
  EXPECT_EQ(bag.load<nxr_types::endpoint_config::UseFips>(), nullptr);
  EXPECT_EQ(bag.load<EndpointUrl>(), nullptr);
  EXPECT_EQ(bag.load<SigningRegion>(), nullptr);
  EXPECT_FALSE(none.region());
  // The plugin tests below recognise the client's configuration layer by this name.
  EXPECT_EQ(none.config().name(), "nxr_sdk_gavrel::config::Config");
  ASSERT_NE(bag.load<nxr_types::SigningName>(), nullptr);
  EXPECT_EQ(bag.load<nxr_types::SigningName>()->as_str(), "gavrel");
  ASSERT_NE(bag.load<nxr_runtime::user_agent::ApiMetadata>(), nullptr);
  // These two fields become the "api/gavrel/1.89.0" piece that the loopback test looks for in the
  // header.
  EXPECT_EQ(bag.load<nxr_runtime::user_agent::ApiMetadata>()->service_id, "gavrel");
  EXPECT_EQ(bag.load<nxr_runtime::user_agent::ApiMetadata>()->version, "1.89.0");
  // No credentials: no resolver for "nxr4"; the system clock is registered.
  const std::string nxr4_id = R"(AuthSchemeId { scheme_id: "nxr4" })";
  EXPECT_EQ(::base::debug_string(none.runtime_components()).find(nxr4_id), std::string::npos);
  EXPECT_TRUE(none.time_source());

  nxr_credential_types::credentials_impl::Credentials creds("AK", "SK", std::nullopt, std::nullopt, "test");
  auto full = config::Builder::from(latest()
                                        .region(Region::from_static("r"))
                                        .use_fips(true)
                                        .use_dual_stack(false)
                                        .credentials_provider(
                                            nxr_credential_types::provider::credentials::SharedCredentialsProvider(creds))
                                        .token_provider(nxr_credential_types::provider::token::SharedTokenProvider(NoTokens{}))
                                        .build())
                  .build();
  ConfigBag full_bag = over(full);
  // Setting the region stores it twice, as Region and as SigningRegion, so signing follows the
  // region without a setting of its own.
  ASSERT_NE(full_bag.load<SigningRegion>(), nullptr);
  EXPECT_EQ(full_bag.load<SigningRegion>()->as_str(), "r");
  EXPECT_EQ(full.region()->as_ref(), "r");
  EXPECT_TRUE(full_bag.load<nxr_types::endpoint_config::UseFips>()->value);
  // An explicit false is stored as a value, so the pointer is valid here, while the unset flag
  // above loaded as null.
  EXPECT_FALSE(full_bag.load<nxr_types::endpoint_config::UseDualStack>()->value);
  EXPECT_NE(::base::debug_string(full.runtime_components()).find(nxr4_id), std::string::npos);
  // The token provider never reaches the client.
  EXPECT_EQ(::base::debug_string(full.runtime_components()).find("httpBearerAuth"), std::string::npos);

  // A clone shares the frozen layer.
  config::Config copy = full;
  // Comparing addresses, not contents, shows that copying a Config does not copy the layer.
  EXPECT_EQ(&copy.config().layer(), &full.config().layer());
}

// Each row builds a configuration from a shared URL, the recorded origin of that URL and a service
// loader, and compares the URL that ends up in the bag. The origin decides whether the loader may
// replace the shared URL.
TEST(GavrelConfig, EndpointUrlRule) {
  const std::map<std::string, std::string> service_env = {{"NXR_ENDPOINT_URL_GAVREL", "http://service"},
                                                          {"NXR_ENDPOINT_URL", "http://general"}};
  const std::map<std::string, std::string> general_env = {{"NXR_ENDPOINT_URL", "http://general"}};
  // An empty optional means "not given". For the loader that differs from an empty map: the former
  // installs no loader, the latter installs one that finds nothing.
  struct Row {
    const char* name;
    std::optional<std::string> shared;
    std::optional<Origin> origin;
    std::optional<std::map<std::string, std::string>> loader;
    std::optional<std::string> expected;
  };
  // The shared_config origin marks a URL set in code. It wins even when the URL is absent, so the
  // second row ends with no URL although the service variable has one.
  const Row rows[] = {
      {"set in code wins over the service variable", "http://code", Origin::shared_config(), service_env, "http://code"},
      {"set in code even when absent", std::nullopt, Origin::shared_config(), service_env, std::nullopt},
      {"environment origin: the service value", "http://general", Origin::shared_environment_variable(), service_env,
       "http://service"},
      {"profile origin: the service value", "http://p", Origin::shared_profile_file(), service_env, "http://service"},
      {"the general variable without a service one", "http://shared", std::nullopt, general_env, "http://general"},
      {"a loader without a value: the shared URL", "http://shared", std::nullopt, std::map<std::string, std::string>{},
       "http://shared"},
      {"no loader: the shared URL unchanged", "http://shared", Origin::shared_environment_variable(), std::nullopt,
       "http://shared"},
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    auto sdk = latest();
    sdk.set_endpoint_url(row.shared);
    // The origin is recorded under the setting's name, separately from the value, so a row can
    // have an origin without a URL.
    if (row.origin) sdk.insert_origin("endpoint_url", *row.origin);
    // This builder step works on an rvalue, so the builder is moved in and the result assigned
    // back.
    if (row.loader) sdk = std::move(sdk).service_config(MapServiceConfig(*row.loader));
    auto conf = config::Builder::from(std::move(sdk).build()).build();
    ConfigBag bag = over(conf);
    const EndpointUrl* url = bag.load<EndpointUrl>();
    // A missing item becomes an empty optional, which lets one comparison cover rows with and
    // without an expected URL.
    EXPECT_EQ(url ? std::optional(url->url) : std::nullopt, row.expected) << row.name;
  }

  // The real loader's four places: service variable, general variable, services section, key.
  test_support::ScopedEnv env[] = {{"NXR_ENDPOINT_URL_GAVREL", "http://from-env-service"}, {"NXR_ENDPOINT_URL", std::nullopt}};
  auto real = config::Builder::from(
                  latest()
                      .service_config(nxr_config::env_service_config::EnvServiceConfig(nxr_types::os_shim_internal::Env::real(), nullptr))
                      .build())
                  .build();
  ConfigBag real_bag = over(real);
  ASSERT_NE(real_bag.load<EndpointUrl>(), nullptr);
  EXPECT_EQ(real_bag.load<EndpointUrl>()->url, "http://from-env-service");
}

// A later timeout configuration is merged field by field: what it sets wins, what it leaves unset
// comes from the stored one.
TEST(GavrelConfig, TimeoutsMergeOverTheStoredOnes) {
  auto b = config::Builder::from(latest()
                                     .timeout_config(TimeoutConfig::builder().connect_timeout(1s).read_timeout(2s).build())
                                     .build());
  // The new connect timeout of 5s replaces the stored 1s; the read timeout is unset here, so the
  // stored 2s remains.
  b.set_timeout_config(TimeoutConfig::builder().connect_timeout(5s).build());
  // Passing nothing leaves the merged result as it was and does not clear it.
  b.set_timeout_config(std::nullopt);
  auto conf = std::move(b).build();
  const TimeoutConfig* t = conf.timeout_config();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->connect_timeout(), std::optional<std::chrono::nanoseconds>(5s));
  EXPECT_EQ(t->read_timeout(), std::optional<std::chrono::nanoseconds>(2s));

  auto d = config::Builder::from(latest().timeout_config(TimeoutConfig::builder().connect_timeout(1s).build()).build());
  // Disabling counts as a set value. If it were treated as unset, the stored connect timeout of 1s
  // would come back through the merge.
  d.set_timeout_config(TimeoutConfig::builder().disable_connect_timeout().read_timeout(3s).build());
  auto disabled = std::move(d).build();
  EXPECT_FALSE(disabled.timeout_config()->connect_timeout());
  // The read timeout of 3s is still there, so the configuration as a whole has timeouts.
  EXPECT_TRUE(disabled.timeout_config()->has_timeouts());
}

// Checks that client plugins are arranged by their order value and not just by when they were
// added, then looks at what the service plugin contributes on its own.
TEST(GavrelClient, PluginsInTheirOrderAndTheServicePluginsComponents) {
  // The overrides plugin is added first on purpose; the expected list has it last, after the
  // defaults one.
  auto conf = config::Builder::from(latest().build())
                  .runtime_plugin(StaticRuntimePlugin().with_order(Order::Overrides).with_config([] {
                    Layer l("caller-overrides");
                    return std::move(l).freeze();
                  }()))
                  .runtime_plugin(StaticRuntimePlugin().with_order(Order::Defaults).with_config([] {
                    Layer l("caller-defaults");
                    return std::move(l).freeze();
                  }()))
                  .build();
  auto client = Client::from_conf(conf);
  const auto& list = client.runtime_plugins().client_plugins();
  std::vector<std::string> names;
  for (const auto& p : list) {
    auto layer = p.config();
    // Both caller plugins have the same type, so they are told apart by layer name; the others are
    // shown by type. The check on `layer` covers plugins without a configuration layer.
    names.push_back(layer && layer->name().starts_with("caller") ? std::string(layer->name()) : head(::base::debug_string(p)));
  }
  // The test pins the last seven plugins by name; for those before them it checks just the order
  // value.
  const std::vector<std::string> tail(names.end() - 7, names.end());
  // "caller-defaults" comes after the service plugin and before the plugins of later order. The
  // StaticRuntimePlugin in the middle is the one carrying the client's Config, as the check on its
  // layer name below shows.
  EXPECT_EQ(tail, (std::vector<std::string>{"ServiceRuntimePlugin", "caller-defaults", "EnforceContentLengthRuntimePlugin",
                                            "StaticRuntimePlugin", "NoAuthRuntimePlugin", "MetricsRuntimePlugin",
                                            "caller-overrides"}));
  // Written as i + 7 < size because subtracting from an unsigned size would wrap around for a
  // short list.
  for (std::size_t i = 0; i + 7 < list.size(); ++i) EXPECT_EQ(list[i].order(), Order::Defaults) << names[i];
  EXPECT_EQ(list[list.size() - 7].config()->name(), "NXRSecurityTokenServiceV20110615");
  // Index size - 4 is the fourth of the seven names above, the StaticRuntimePlugin.
  EXPECT_EQ(list[list.size() - 4].config()->name(), "nxr_sdk_gavrel::config::Config");

  // The service plugin: the marker in its layer; its components in their order.
  nxr_runtime::generated_client::ServiceRuntimePlugin service(config::SERVICE_TRAITS, conf.parts());
  EXPECT_NE(service.config()->load<nxr_trelk_runtime::client::orchestrator::auth::AuthSchemeAndEndpointOrchestrationV2>(),
            nullptr);
  auto contribution = service.runtime_components(RuntimeComponentsBuilder("x"));
  const auto& components = contribution.get();
  // The builder passed in is called "x"; a different name in the result shows that the plugin
  // contributes a builder of its own.
  EXPECT_EQ(components.builder_name(), "ServiceRuntimePlugin");
  EXPECT_EQ(head(::base::debug_string(*components.auth_scheme_option_resolver())), "DowncastParams");
  // The debug text names the operation that has auth rules of its own, which shows that they
  // reached the wrapped resolver.
  EXPECT_TRUE(::base::debug_string(*components.auth_scheme_option_resolver()).find("AssumeRoleWithWebIdentity") !=
              std::string::npos);
  EXPECT_EQ(head(::base::debug_string(*components.endpoint_resolver())), "DowncastParams");
  std::vector<std::string> interceptors;
  for (const auto& i : components.interceptors()) interceptors.emplace_back(i.name());
  // An exact comparison: adding, removing or moving an interceptor in the service plugin has to be
  // reflected here. The retry mode tracker and the user agent interceptor are both registered at
  // this level, not per operation.
  EXPECT_EQ(interceptors, (std::vector<std::string>{"ConnectionPoisoningInterceptor", "RetryModeFeatureTrackerInterceptor",
                                                    "ServiceClockSkewInterceptor", "RequestInfoInterceptor",
                                                    "UserAgentInterceptor", "InvocationIdInterceptor",
                                                    "RecursionDetectionInterceptor"}));
  std::vector<std::string> classifiers;
  for (const auto& c : components.retry_classifiers()) classifiers.emplace_back(c.name());
  // The service plugin brings the status classifier; the operation plugin brings three others,
  // checked further down.
  EXPECT_EQ(classifiers, std::vector<std::string>{"HTTP Status Code"});
  EXPECT_TRUE(::base::debug_string(components).find("Nxr4AuthScheme") != std::string::npos);
}

// The partition name decides which clients share a retry quota; it is made of the service name
// and, if set, the region.
TEST(GavrelClient, RetryPartitionsAndTheSharedQuota) {
  using nxr_runtime::generated_client::retry_partition_name;
  // Without a region the name is the service alone, with no trailing dash.
  EXPECT_EQ(retry_partition_name(config::SERVICE_TRAITS, config::Builder::from(latest().build()).build().config()), "gavrel");
  EXPECT_EQ(retry_partition_name(config::SERVICE_TRAITS,
                                 config::Builder::from(latest().region(Region::from_static("r")).build()).build().config()),
            "gavrel-r");

  // Two clients of one service and region draw on one quota.
  auto quota_of = [](const Client& client) {
    ConfigBag bag = ConfigBag::base();
    EXPECT_TRUE(client.runtime_plugins().apply_client_configuration(bag));
    const auto* partition = bag.load<nxr_trelk_runtime::client::retries::RetryPartition>();
    EXPECT_NE(partition, nullptr);
    EXPECT_EQ(::base::debug_string(*partition), R"(RetryPartition { inner: Default("gavrel-quota-test") })");
    return nxr_trelk_runtime::client::retries::strategy::standard::TOKEN_BUCKET().get_or_init(
        *partition, [] { return nxr_trelk_runtime::client::retries::token_bucket::TokenBucket(); });
  };
  // This region name is used by no other test here, so draining its quota leaves the partitions of
  // the other tests alone.
  auto make = [] { return Client::from_conf(config::Builder::from(latest().region(Region::from_static("quota-test")).build()).build()); };
  auto first = quota_of(make());
  auto second = quota_of(make());
  // The permits must be kept: one that is destroyed returns its tokens, and the loop below, which
  // runs until nothing can be acquired, would not end.
  std::vector<nxr_trelk_runtime::client::retries::token_bucket::OwnedPermit> taken;
  while (auto permit = first.acquire(nxr_trelk_types::retry::ErrorKind::ServerError)) taken.push_back(std::move(*permit));
  EXPECT_FALSE(taken.empty());
  // All permits were taken through `first`, yet `second` is drained as well, which proves that
  // both handles refer to one quota.
  EXPECT_LT(second.available_permits(), 5u);
  EXPECT_FALSE(second.acquire(nxr_trelk_types::retry::ErrorKind::ServerError));
  // Destroying the permits gives the tokens back, so the shared bucket is full again when the test
  // ends.
  taken.clear();
  EXPECT_EQ(second.available_permits(), second.max_permits());
}

TEST(GavrelClient, AMissingBehaviorVersionIsAProgrammingError) {
  // Building the Config without a version succeeds; the missing version is reported when a client
  // is made from it.
  auto conf = config::Builder::from(SdkConfig::builder().build()).build();
  try {
    (void)Client::from_conf(conf);
    // Reached just when no exception was thrown; without it the test would pass in that case.
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    // Compares the beginning alone, so the message may go on with further detail.
    EXPECT_TRUE(std::string_view(e.what()).starts_with(
        "Invalid client configuration: A behavior major version must be set when sending a request or constructing a "
        "client."))
        << e.what();
  }
}

// Auth schemes are chosen by operation name: two names need no signature, and the rest, known or
// not, fall back to signing.
TEST(GavrelOperations, AuthOptionsPerOperation) {
  // The default resolver works on this service's own parameter type; the wrapper accepts
  // type-erased parameters and turns them back first.
  config::auth::DowncastParams resolver(config::auth::default_auth_scheme_resolver());
  auto components = *nxr_trelk_runtime_api::testdata::complete("t").build();
  ConfigBag bag = ConfigBag::base();
  // Resolves the options for one operation name. On an error the expectation fails and an empty
  // list is returned, so the comparison below still runs.
  auto options = [&](std::string name) {
    auto r = resolver.resolve_auth_scheme_options_v2(AuthSchemeOptionResolverParams(config::auth::Params{std::move(name)}), bag,
                                                     components);
    auto v = ::base::block_on(std::move(r).get());
    EXPECT_TRUE(v);
    return v ? scheme_ids(*v) : std::vector<std::string>{};
  };
  EXPECT_EQ(options("AssumeRole"), std::vector<std::string>{"nxr4"});
  EXPECT_EQ(options("AssumeRoleWithWebIdentity"), std::vector<std::string>{"noAuth"});
  EXPECT_EQ(options("AssumeRoleWithSAML"), std::vector<std::string>{"noAuth"});
  // A name without a rule of its own gets the default, "nxr4", and so is not sent unsigned by
  // accident.
  EXPECT_EQ(options("SomethingElse"), std::vector<std::string>{"nxr4"});
  // A different tag makes a different parameter type with the same contents. The operation name is
  // a valid one, so the failure comes from the type alone.
  struct OtherTag {};
  auto wrong = ::base::block_on(
      resolver
          .resolve_auth_scheme_options_v2(
              AuthSchemeOptionResolverParams(nxr_runtime::generated_operation::AuthParams<OtherTag>{"AssumeRole"}), bag,
              components)
          .get());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "params of expected type was not present");
}

// The error codes the operations' classifier retries, as the service documents them.
TEST(GavrelOperations, ThrottlingAndTransientCodes) {
  // Compared as an ordered list, so a reordering fails here as well as a missing or added code.
  const std::vector<std::string> throttling = {
      "Throttling",           "ThrottlingException",     "ThrottledException",     "RequestThrottledException",
      "TooManyRequestsException", "ProvisionedThroughputExceededException", "TransactionInProgressException",
      "RequestLimitExceeded", "BandwidthLimitExceeded", "LimitExceededException",
      "RequestThrottled",     "SlowDown",                "PriorRequestNotComplete", "KV7ThrottledException"};
  EXPECT_EQ(nxr_runtime::generated_operation::throttling_codes(), throttling);
  EXPECT_EQ(nxr_runtime::generated_operation::transient_codes(),
            (std::vector<std::string>{"RequestTimeout", "RequestTimeoutException"}));
}

// A test operation: POST "/" with the input as body; a 200's body is the output.
struct Failure {
  // The HTTP status of the reply, set by deserialize for anything other than 200.
  std::uint16_t status;
  std::string message() const { return "failure " + std::to_string(status); }
  // Neither a code nor a retry kind is offered, so a Failure gives classifiers that read the
  // modelled error nothing to act on.
  std::optional<std::string_view> code() const { return std::nullopt; }
  std::optional<nxr_trelk_types::retry::ErrorKind> retryable_error_kind() const { return std::nullopt; }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("Failure").field("status", status).finish(); }
};
struct TestInput {
  std::string body;
  // Prints the type name without the body, so the input's contents stay out of debug text.
  void fmt_debug(::base::DebugFormatter& f) const { f.write("TestInput"); }
};
// Holds at compile time what the generated-operation templates need: the types, the names and the
// two conversion functions. It has no state; the plugin, the endpoint interceptor and send() take
// it as a template argument.
struct TestOperation {
  using Input = TestInput;
  using Output = std::string;
  using Error = Failure;
  using AuthParams = config::auth::Params;
  using EndpointParamsBuilder = config::endpoint::ParamsBuilder;
  static constexpr std::string_view NAME = "TestOperation";
  static constexpr std::string_view SERVICE = "Gavrel";
  static constexpr std::string_view INPUT_NAME = "TestInput";
  static constexpr std::string_view ENDPOINT_INTERCEPTOR = "TestOperationEndpointParamsInterceptor";
  // Decides whether the operation's layer gets a signing configuration; the plugin test below
  // checks both values.
  static constexpr bool SIGNED = true;
  static constexpr std::string_view SERIALIZER = "TestOperationRequestSerializer";
  static constexpr std::string_view DESERIALIZER = "TestOperationResponseDeserializer";
  static constexpr std::string_view SPAN = "Gavrel.TestOperation";
  static constexpr std::string_view LOG_TARGET = "nxr_sdk_gavrel::operation::test_operation";
  // Takes the input by value so that the body can be moved into the request.
  static std::expected<nxr_trelk_runtime::client::orchestrator::operation::Request, ::base::BoxError> serialize(TestInput in,
                                                                                                               const ConfigBag&) {
    return nxr_runtime::testdata::post_serializer()(std::move(in.body));
  }
  static std::expected<std::string, Failure> deserialize(const nxr_trelk_runtime::client::orchestrator::operation::Response& r) {
    // Any other status, including other 2xx ones, becomes a Failure, and the reply's body is
    // dropped.
    if (r.status().as_u16() != 200) return std::unexpected(Failure{r.status().as_u16()});
    // If the body's bytes are not available as one block in memory, the output is an empty string.
    return std::string(r.body().bytes().value_or(""));
  }
};
// The name is borrowed from a real operation because auth options are resolved by name, and this
// one resolves to "noAuth". The redeclared constants hide those of the base; the conversions are
// inherited unchanged.
struct UnsignedTestOperation : TestOperation {
  static constexpr std::string_view NAME = "AssumeRoleWithWebIdentity";
  static constexpr bool SIGNED = false;
};

// Looks at one operation's plugin without a client: first the layer that carries its settings,
// then the interceptors and classifiers it adds.
TEST(GavrelOperations, TheOperationPluginsLayerAndComponents) {
  nxr_runtime::generated_operation::OperationRuntimePlugin<TestOperation> plugin;
  auto layer = plugin.config();
  auto again = plugin.config();
  ASSERT_TRUE(layer && again);
  // Separate layers mean that one call's settings are not shared with the next through the plugin.
  EXPECT_NE(&layer->layer(), &again->layer());  // a fresh layer on every call
  EXPECT_EQ(layer->name(), "TestOperation");
  EXPECT_NE(layer->load<nxr_trelk_runtime_api::client::ser_de::SharedRequestSerializer>(), nullptr);
  EXPECT_NE(layer->load<nxr_trelk_runtime_api::client::ser_de::SharedResponseDeserializer>(), nullptr);
  EXPECT_NE(layer->load<nxr_trelk_runtime_api::client::orchestrator::SensitiveOutput>(), nullptr);
  EXPECT_EQ(layer->load<nxr_trelk_runtime_api::client::orchestrator::Metadata>()->service(), "Gavrel");
  // The auth parameters carry the operation's NAME, which is the key the auth option resolver
  // selects by.
  EXPECT_EQ(layer->load<AuthSchemeOptionResolverParams>()->get<config::auth::Params>()->operation_name, "TestOperation");
  const auto* signing = layer->load<nxr_runtime::auth::Nxr4OperationSigningConfig>();
  ASSERT_NE(signing, nullptr);
  // The operation names no region or signing name itself; the client's configuration has them in
  // its own layer.
  EXPECT_FALSE(signing->region || signing->region_set || signing->name);
  const auto& o = signing->signing_options;
  // Pins the default signing options: the URI is encoded twice and its path normalised, and the
  // signature goes into the request headers.
  EXPECT_TRUE(o.double_uri_encode && o.normalize_uri_path);
  EXPECT_FALSE(o.content_sha256_header || o.omit_session_token || o.signing_optional || o.payload_override || o.expires_in);
  EXPECT_EQ(o.signature_type, nxr_runtime::auth::HttpSignatureType::HttpRequestHeaders);
  // With SIGNED false the item is missing altogether, rather than present with signing switched
  // off.
  EXPECT_EQ(nxr_runtime::generated_operation::OperationRuntimePlugin<UnsignedTestOperation>()
                .config()
                ->load<nxr_runtime::auth::Nxr4OperationSigningConfig>(),
            nullptr);

  auto contribution = plugin.runtime_components(RuntimeComponentsBuilder("x"));
  const auto& components = contribution.get();
  EXPECT_EQ(components.builder_name(), "TestOperation");
  std::vector<std::string> names;
  for (const auto& i : components.interceptors()) names.emplace_back(i.name());
  // The second name is the operation's ENDPOINT_INTERCEPTOR constant, so the interceptor can be
  // recognised per operation.
  EXPECT_EQ(names, (std::vector<std::string>{"StalledStreamProtectionInterceptor", "TestOperationEndpointParamsInterceptor"}));
  std::vector<std::string> classifiers;
  for (const auto& c : components.retry_classifiers()) classifiers.emplace_back(c.name());
  // Together with the status classifier of the service plugin these make up the classifiers of a
  // call.
  EXPECT_EQ(classifiers, (std::vector<std::string>{"Retryable Trelk Errors", "Errors Modeled As Retryable", "NXR Error Code"}));
}

// The interceptor reads the endpoint settings from the config bag before execution and leaves the
// finished parameters in the interceptor state for the resolver.
TEST(GavrelOperations, EndpointParametersComeFromTheBag) {
  using nxr_trelk_runtime_api::client::interceptors::context::Input;
  using nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext;
  nxr_runtime::generated_operation::EndpointParamsInterceptor<TestOperation> interceptor;
  auto params_of = [&](const config::Config& conf) -> std::optional<config::endpoint::Params> {
    ConfigBag bag = over(conf);
    // The body mentions a region on purpose: the expected parameters hold no trace of it, so the
    // input is not their source.
    InterceptorContext ctx(Input::erase(TestInput{"region=ignored"}));
    EXPECT_TRUE(interceptor.read_before_execution(ctx, bag));
    const auto* p = bag.interceptor_state().load<nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams>();
    // Nothing stored, or something of another type, gives an empty optional. That keeps "nothing
    // was written" apart from "defaults were written", which the next check expects.
    if (p == nullptr || p->get<config::endpoint::Params>() == nullptr) return std::nullopt;
    // Returns a copy, because the bag that owns the parameters ends with this function.
    return *p->get<config::endpoint::Params>();
  };
  auto none = params_of(config::Builder::from(latest().build()).build());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, config::endpoint::Params{});
  auto sdk = latest().region(Region::from_static("r")).use_fips(true).use_dual_stack(true).endpoint_url("http://e");
  sdk.insert_origin("endpoint_url", Origin::shared_config());
  auto all = params_of(config::Builder::from(std::move(sdk).build()).build());
  ASSERT_TRUE(all);
  // Region, FIPS, dual stack and URL each come from the setting made above; the last field stays
  // false, as none of those settings touches it.
  EXPECT_EQ(*all, (config::endpoint::Params{"r", true, true, "http://e", false}));

  ConfigBag bag = ConfigBag::base();
  // An input of the wrong type is reported as an error naming the expected type, and the call does
  // not go on with default parameters.
  InterceptorContext wrong(Input::erase(42));
  auto r = interceptor.read_before_execution(wrong, bag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "failed to downcast to TestInput");
}

// Covers how a per-call override is layered over the client's settings, and then how the retry
// mode is recorded as a feature.
TEST(GavrelOperations, OverridesAndTheRetryModeTracker) {
  auto conf = config::Builder::from(latest().region(Region::from_static("client-region")).build()).build();
  auto client = Client::from_conf(conf);
  // Assembles the plugins of one call, applies them to an empty bag and returns the signing region
  // that wins. The optional pointer reports how many operation-level plugins there were.
  auto signing_region_with = [&](std::optional<config::Builder> override_builder, std::size_t* operation_plugins = nullptr) {
    RuntimePlugins plugins = nxr_runtime::generated_operation::operation_runtime_plugins<TestOperation, config::SERVICE_TRAITS>(
        client.runtime_plugins(), conf, std::move(override_builder));
    if (operation_plugins) *operation_plugins = plugins.operation_plugins().size();
    ConfigBag bag = ConfigBag::base();
    // Client configuration goes in first and operation configuration on top; the other way round,
    // an override would be hidden by the client's value.
    EXPECT_TRUE(plugins.apply_client_configuration(bag));
    EXPECT_TRUE(plugins.apply_operation_configuration(bag));
    const SigningRegion* r = bag.load<SigningRegion>();
    return r ? std::string(r->as_str()) : std::string("none");
  };
  std::size_t count = 0;
  EXPECT_EQ(signing_region_with(std::nullopt, &count), "client-region");
  // Without an override there is just the operation's own plugin.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(signing_region_with(config::Builder().region(Region::from_static("override-region")), &count), "override-region");
  // The override adds one more plugin, which carries the settings of its builder.
  EXPECT_EQ(count, 2u);
  auto with_plugins = config::Builder()
                          .runtime_plugin(StaticRuntimePlugin().with_config([] {
                            Layer l("first");
                            return std::move(l).freeze();
                          }()))
                          .runtime_plugin(StaticRuntimePlugin().with_config([] {
                            Layer l("second");
                            return std::move(l).freeze();
                          }()));
  // This override sets plugins but no region, so the client's region shows through.
  EXPECT_EQ(signing_region_with(std::move(with_plugins), &count), "client-region");
  // Four: the operation's plugin, the two added ones and the override itself.
  EXPECT_EQ(count, 4u);
  // Assembled a second time because the lambda above returns just a region and a count, and here
  // the plugins' positions are checked.
  auto ordered = nxr_runtime::generated_operation::operation_runtime_plugins<TestOperation, config::SERVICE_TRAITS>(
      client.runtime_plugins(), conf,
      std::optional(config::Builder()
                        .runtime_plugin(StaticRuntimePlugin().with_config([] {
                          Layer l("first");
                          return std::move(l).freeze();
                        }()))
                        .runtime_plugin(StaticRuntimePlugin().with_config([] {
                          Layer l("second");
                          return std::move(l).freeze();
                        }()))));
  const auto& ops = ordered.operation_plugins();
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(::base::debug_string(ops[0]), "TestOperation");
  EXPECT_EQ(ops[1].config()->name(), "first");
  EXPECT_EQ(ops[2].config()->name(), "second");
  // The override's own layer comes after the plugins it brought along, so its direct settings lie
  // on top of theirs.
  EXPECT_EQ(ops[3].config()->name(), "nxr_sdk_gavrel::config::ConfigOverrideRuntimePlugin");

  using nxr_runtime::client_plugins::RetryModeFeatureTrackerInterceptor;
  using nxr_trelk_runtime::client::sdk_feature::TrelkSdkFeature;
  // Runs the tracker on a bag with the given retry configuration, or with none at all, and returns
  // the features it left there.
  auto features_with = [](std::optional<nxr_trelk_types::retry::RetryConfig> retry) {
    ConfigBag bag = ConfigBag::base();
    if (retry) {
      Layer l("retry");
      l.store_put(*retry);
      bag.push_layer(std::move(l));
    }
    nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext ctx(
        nxr_trelk_runtime_api::client::interceptors::context::Input::erase(0));
    auto components = *nxr_trelk_runtime_api::testdata::complete("t").build();
    EXPECT_TRUE(RetryModeFeatureTrackerInterceptor().read_before_serialization(ctx, components, bag));
    std::vector<std::string> out;
    // Features are appended rather than replaced, so the load gives a sequence to walk and not a
    // single pointer.
    for (const TrelkSdkFeature& f : bag.load<TrelkSdkFeature>()) out.push_back(::base::debug_string(f));
    return out;
  };
  // With no retry configuration in the bag the tracker succeeds and records nothing, so it does
  // not assume a mode.
  EXPECT_EQ(features_with(std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(features_with(nxr_trelk_types::retry::RetryConfig::standard()), std::vector<std::string>{"RetryModeStandard"});
  EXPECT_EQ(features_with(nxr_trelk_types::retry::RetryConfig::adaptive()), std::vector<std::string>{"RetryModeAdaptive"});
}

// One signed request of the test operation through the whole client, to a server that checks
// the signature with its own code; and an unsigned one.
TEST(GavrelOnLoopback, ATestOperationIsSentSignedThroughTheClient) {
  // Clears the proxy variables in both spellings, so the request to the loopback server cannot be
  // sent through a proxy of the surrounding environment.
  test_support::ScopedEnv env[] = {{"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                                   {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                                   {"NO_PROXY", std::nullopt},   {"no_proxy", std::nullopt}};
  // The server is given the same secret as the credentials below, which it needs to compute the
  // signature independently.
  nxr_trelk_http_client::testdata::PyServer server({"--secret", std::string(nxr_runtime::testdata::kSecret)},
                                                   "../../nxr_runtime/testdata/verify_server.py");
  nxr_credential_types::credentials_impl::Credentials creds(nxr_runtime::testdata::kAccessKey, nxr_runtime::testdata::kSecret,
                                                            std::string("SESSION"), std::nullopt, "test");
  auto sdk = latest()
                 .region(Region::from_static("na-east-1"))
                 .endpoint_url(server.url(""))
                 .credentials_provider(nxr_credential_types::provider::credentials::SharedCredentialsProvider(creds));
  // Marks the URL as set in code, which by the endpoint rule keeps it ahead of service-specific
  // values.
  sdk.insert_origin("endpoint_url", Origin::shared_config());
  auto client = Client::from_conf(config::Builder::from(std::move(sdk).build()).build());
  // Uses the client's shared handle and no override, the way a fluent builder's call starts.
  auto out = ::base::block_on(nxr_runtime::generated_operation::send<TestOperation, config::SERVICE_TRAITS>(
      client.handle(), TestInput{"Action=Test"}, std::optional<config::Builder>()));
  ASSERT_TRUE(out) << ::base::DisplayErrorContext(out.error());
  // The server's reply body is a JSON record of its checks, and deserialize hands it through as
  // the output.
  auto record = nlohmann::json::parse(*out);
  EXPECT_TRUE(record["ok"].get<bool>()) << record.dump();
  // Exactly one authorization header: a second one would mean that signing added to an earlier
  // value instead of replacing it.
  EXPECT_EQ(record["authorizations"], 1) << record.dump();
  ASSERT_EQ(record["x_orv_user_agent"].size(), 1u);
  // The service id and version stored by the configuration arrive in the header of a real request.
  EXPECT_TRUE(record["x_orv_user_agent"][0].get<std::string>().find("api/gavrel/1.89.0") != std::string::npos) << record.dump();

  auto plain = ::base::block_on(nxr_runtime::generated_operation::send<UnsignedTestOperation, config::SERVICE_TRAITS>(
      client.handle(), TestInput{"Action=Test"}, std::optional<config::Builder>()));
  ASSERT_TRUE(plain) << ::base::DisplayErrorContext(plain.error());
  std::istringstream lines(*plain);
  std::string last;
  // Keeps the last line of the reply, which is the one parsed below, so records on earlier lines
  // do not matter.
  for (std::string line; std::getline(lines, line);) last = line;
  // No authorization header at all was sent, although the client has credentials: the operation's
  // auth option decides, not their presence.
  EXPECT_EQ(nlohmann::json::parse(last)["authorizations"], 0) << *plain;
}

}  // namespace
}  // namespace nxr_sdk_gavrel
