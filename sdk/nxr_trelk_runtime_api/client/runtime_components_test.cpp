#include "nxr_trelk_runtime_api/client/runtime_components.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace {

using namespace nxr_trelk_runtime_api::client;
using namespace runtime_components;
using namespace runtime_plugin;
using nxr_trelk_types::config_bag::Layer;
using namespace nxr_trelk_runtime_api::testdata;


TEST(RuntimeComponentsBuilder, BuildChecksTheRequiredComponentsInOrder) {
  EXPECT_EQ(RuntimeComponentsBuilder("b").build().error().message(),
            "the `auth_scheme_option_resolver` runtime component is required");
  auto no_strategy = complete("b");
  no_strategy.set_retry_strategy(std::nullopt);
  EXPECT_EQ(std::move(no_strategy).build().error().message(), "the `retry_strategy` runtime component is required");
  auto no_resolvers = RuntimeComponentsBuilder("b")
                          .with_auth_scheme_option_resolver(Resolver{})
                          .with_endpoint_resolver(Endpoints{})
                          .with_auth_scheme(Scheme("noAuth", "S"))
                          .with_identity_cache(Cache{});
  EXPECT_EQ(std::move(no_resolvers).build().error().message(),
            "at least one `identity_resolvers` runtime component is required");
  EXPECT_EQ(base::debug_string(BuildError("x")), R"(BuildError("x"))");

  auto built = complete("b").build();
  ASSERT_TRUE(built.has_value());
  EXPECT_FALSE(built->http_client().has_value());
  EXPECT_FALSE(built->time_source().has_value());
  EXPECT_FALSE(built->sleep_impl().has_value());
  EXPECT_TRUE(built->auth_scheme("noAuth").has_value());
  EXPECT_FALSE(built->auth_scheme("nxr4").has_value());
  EXPECT_TRUE(built->identity_resolver("noAuth").has_value());
  EXPECT_FALSE(built->identity_resolver("httpBearerAuth").has_value());
}

// The same rules whether the merged builders are copied from or handed over.
TEST(RuntimeComponentsBuilder, MergeReplacesSinglesByOriginMapsByIdAndAppendsLists) {
  std::vector<std::string> texts;
  for (const bool handed_over : {false, true}) {
    SCOPED_TRACE(handed_over ? "moved" : "copied");
    auto client = complete("client").with_interceptor(Named("A")).with_interceptor(Named("B"));
    Endpoints other;
    other.name = "OperationEndpoints";
    auto operation = RuntimeComponentsBuilder("operation")
                         .with_endpoint_resolver(other)
                         .with_auth_scheme(Scheme("noAuth", "Replacement"))
                         .with_auth_scheme(Scheme("nxr4", "Nxr4"))
                         .with_interceptor(Named("C"));
    RuntimeComponentsBuilder merged("merged orchestrator components");
    if (handed_over) {
      merged.merge_from(std::move(client)).merge_from(std::move(operation)).merge_from(RuntimeComponentsBuilder("nothing"));
    } else {
      merged.merge_from(client).merge_from(operation).merge_from(RuntimeComponentsBuilder("nothing"));
    }
    std::string text = base::debug_string(merged);
    texts.push_back(text);
    EXPECT_NE(text.find(R"(endpoint_resolver: Some(Tracked { _origin: "operation", value: OperationEndpoints }))"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(retry_strategy: Some(Tracked { _origin: "client", value: Strategy }))"), std::string::npos) << text;
    std::vector<std::string> names;
    for (const auto& i : merged.interceptors()) names.emplace_back(i.name());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
    auto built = std::move(merged).build();
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(base::debug_string(*built->auth_scheme("noAuth")), "Replacement");
    EXPECT_EQ(base::debug_string(*built->auth_scheme("nxr4")), "Nxr4");
  }
  // The map's order may differ; the fields before it may not.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].substr(0, texts[0].find("auth_schemes")), texts[1].substr(0, texts[1].find("auth_schemes")));
}

TEST(RuntimeComponentsBuilder, ClassifiersAreSortedStablyByPriority) {
  auto b = complete("b")
               .with_retry_classifier(Classifier("twenty", 20))
               .with_retry_classifier(Classifier("zero-a", 0))
               .with_retry_classifier(Classifier("ten", 10))
               .with_retry_classifier(Classifier("zero-b", 0));
  auto built = std::move(b).build();
  std::vector<std::string> order;
  for (const auto& c : built->retry_classifiers()) order.emplace_back(c.name());
  EXPECT_EQ(order, (std::vector<std::string>{"zero-a", "zero-b", "ten", "twenty"}));
}

// Copies, merges into empty lists and built components share a plugin's lists and maps; a
// change to any holder is its own and leaves the others as they were.
TEST(RuntimeComponentsBuilder, SharedListsAndMapsChangeOnlyInTheHolderThatChangesThem) {
  auto names = [](TrackedValues<SharedInterceptor> list) {
    std::string out;
    for (const auto& i : list) out += i.name();
    return out;
  };
  const auto plugin = complete("plugin").with_interceptor(Named("A")).with_retry_classifier(Classifier("ten", 10));
  RuntimeComponentsBuilder call("call");
  call.merge_from(plugin);
  EXPECT_EQ(&call.interceptors()[0], &plugin.interceptors()[0]);  // shared, not copied

  RuntimeComponentsBuilder copy = plugin;
  copy.push_interceptor(Named("B")).push_auth_scheme(auth::SharedAuthScheme(Scheme("nxr4", "Nxr4")));
  call.merge_from(RuntimeComponentsBuilder("operation").with_interceptor(Named("C")).with_retry_classifier(Classifier("zero", 0)));
  auto built = std::move(call).build();
  ASSERT_TRUE(built);
  EXPECT_EQ(names(plugin.interceptors()), "A");
  EXPECT_EQ(names(copy.interceptors()), "AB");
  EXPECT_EQ(names(built->interceptors()), "AC");
  EXPECT_EQ(plugin.retry_classifiers().size(), 1u);
  ASSERT_EQ(built->retry_classifiers().size(), 2u);
  EXPECT_EQ(built->retry_classifiers()[0].name(), "zero");  // sorted in its own copy
  EXPECT_FALSE(built->auth_scheme("nxr4").has_value());
  EXPECT_TRUE(std::move(copy).build()->auth_scheme("nxr4").has_value());

  // Components built straight from a copy keep the shared, already sorted list.
  auto again = RuntimeComponentsBuilder(plugin).build();
  ASSERT_TRUE(again);
  EXPECT_EQ(&again->retry_classifiers()[0], &plugin.retry_classifiers()[0]);
  EXPECT_EQ(&again->interceptors()[0], &plugin.interceptors()[0]);
}

TEST(RuntimeComponentsBuilder, ValidationPasses) {
  int asked = 0;
  auto failing = SharedConfigValidator::base_client_config_fn(
      [](const RuntimeComponentsBuilder&, const ConfigBag&) -> ValidationResult { return std::unexpected(base::BoxError::msg("bad config")); });
  auto b = complete("b").with_http_client(CountingHttpClient(&asked)).with_config_validator(failing);
  auto bag = ConfigBag::base();
  auto base_pass = b.validate_base_client_config(bag);
  ASSERT_FALSE(base_pass.has_value());
  EXPECT_EQ(base_pass.error().message(), "bad config");
  EXPECT_EQ(asked, 0);  // the HTTP client is not asked after a failure
  auto built = std::move(b).build();
  EXPECT_TRUE(built->validate_final_config(bag).has_value());  // the function form is passed over
  EXPECT_EQ(asked, 1);
}

TEST(RuntimeComponentsBuilder, DebugTextShowsOriginsAndTheEmptyBuilder) {
  EXPECT_EQ(base::debug_string(EMPTY_RUNTIME_COMPONENTS_BUILDER()),
            "RuntimeComponentsBuilder { builder_name: \"empty\", auth_scheme_option_resolver: None, http_client: None, "
            "endpoint_resolver: None, auth_schemes: None, identity_cache: None, identity_resolvers: None, interceptors: [], "
            "retry_classifiers: [], retry_strategy: None, time_source: None, sleep_impl: None, config_validators: [] }");
}

TEST(Auth, TheStaticResolverOffersItsIdsInOrder) {
  auth::StaticAuthSchemeOptionResolver resolver({"nxr4", "noAuth"});
  auth::AuthSchemeOptionResolverParams params{auth::StaticAuthSchemeOptionResolverParams{}};
  auto bag = ConfigBag::base();
  auto components = complete("b").build();
  auto future = resolver.resolve_auth_scheme_options_v2(params, bag, *components);
  ASSERT_TRUE(future.is_ready());
  auto options = base::block_on(std::move(future).get());
  ASSERT_TRUE(options.has_value());
  ASSERT_EQ(options->size(), 2u);
  EXPECT_EQ((*options)[0].scheme_id().as_str(), "nxr4");
  EXPECT_EQ((*options)[1].scheme_id().as_str(), "noAuth");
  EXPECT_FALSE((*options)[0].properties().has_value());
}

TEST(AuthDeathTest, TheFirstFormHasNoDefault) {
  struct OnlyV2 final : auth::ResolveAuthSchemeOptions {
    void fmt_debug(base::DebugFormatter& f) const override { f.write("OnlyV2"); }
  };
  auth::AuthSchemeOptionResolverParams params{0};
  EXPECT_DEATH((void)OnlyV2().resolve_auth_scheme_options(params),
               "^not implemented: This method is deprecated, use `resolve_auth_scheme_options_v2` instead.\n");
}

// ---- plugins ----

struct OrderedPlugin final : RuntimePlugin {
  Order o;
  std::string tag;
  OrderedPlugin(Order order, std::string t) : o(order), tag(std::move(t)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write(tag); }
  Order order() const override { return o; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override {
    return RuntimeComponentsBuilder("ordered").with_interceptor(Named(tag));
  }
};

TEST(RuntimePlugins, InsertionKeepsTheListSortedAndStable) {
  auto plugins = RuntimePlugins()
                     .with_client_plugin(OrderedPlugin(Order::Overrides, "O1"))
                     .with_client_plugin(OrderedPlugin(Order::Defaults, "D1"))
                     .with_client_plugin(OrderedPlugin(Order::Overrides, "O2"))
                     .with_client_plugin(OrderedPlugin(Order::NestedComponents, "N"))
                     .with_client_plugin(OrderedPlugin(Order::Defaults, "D2"))
                     .with_client_plugins({})
                     .with_operation_plugin(OrderedPlugin(Order::Defaults, "op"));
  EXPECT_EQ(base::debug_string(plugins), "RuntimePlugins { client_plugins: [D1, D2, O1, O2, N], operation_plugins: [op] }");
  auto bag = ConfigBag::base();
  auto merged = plugins.apply_client_configuration(bag);
  std::vector<std::string> names;
  for (const auto& i : merged->interceptors()) names.emplace_back(i.name());
  EXPECT_EQ(names, (std::vector<std::string>{"D1", "D2", "O1", "O2", "N"}));
}

struct Value {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<Value>;
  std::string v;
  void fmt_debug(base::DebugFormatter& f) const { f.write(v); }
};

FrozenLayer layer_with(std::string v) {
  Layer l(std::string("layer ") + v);
  l.store_put(Value{std::move(v)});
  return std::move(l).freeze();
}

TEST(RuntimePlugins, ApplyingPushesLayersInOrderAndMergesComponents) {
  base::log::ScopedCapture capture(base::log::Level::Trace);
  auto empty = RuntimePlugins().apply_client_configuration(*std::make_unique<ConfigBag>(ConfigBag::base()));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->builder_name(), "apply_client_configuration");
  EXPECT_TRUE(capture.contains("applying client runtime plugins"));

  StaticRuntimePlugin bare;
  EXPECT_EQ(bare.order(), Order::Overrides);
  EXPECT_TRUE(bare.runtime_components(EMPTY_RUNTIME_COMPONENTS_BUILDER()).is_borrowed());
  EXPECT_EQ(bare.runtime_components(EMPTY_RUNTIME_COMPONENTS_BUILDER()).get().builder_name(), "empty");

  auto plugins = RuntimePlugins()
                     .with_client_plugin(StaticRuntimePlugin().with_config(layer_with("client 1")))
                     .with_client_plugin(StaticRuntimePlugin()
                                             .with_config(layer_with("client 2"))
                                             .with_runtime_components(RuntimeComponentsBuilder("two").with_interceptor(Named("I2"))))
                     .with_client_plugin(StaticRuntimePlugin())  // no layer: pushes nothing
                     .with_operation_plugin(StaticRuntimePlugin().with_config(layer_with("operation")));
  auto bag = ConfigBag::base();
  auto client = plugins.apply_client_configuration(bag);
  EXPECT_EQ(bag.load<Value>()->v, "client 2");
  auto operation = plugins.apply_operation_configuration(bag);
  EXPECT_EQ(bag.load<Value>()->v, "operation");
  EXPECT_EQ(operation->builder_name(), "apply_operation_configuration");
  ASSERT_EQ(client->interceptors().size(), 1u);
  EXPECT_NE(base::debug_string(*client).find(R"(Tracked { _origin: "two", value: SharedInterceptor { interceptor: I2 } })"),
            std::string::npos);
  int layers = 0;
  auto it = bag.layers();
  while (it.next() != nullptr) ++layers;
  EXPECT_EQ(layers, 4);  // the head and three pushed layers
}

}  // namespace
