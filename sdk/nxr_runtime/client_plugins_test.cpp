#include "nxr_runtime/client_plugins.hpp"

#include <gtest/gtest.h>

#include <set>

#include "nxr_runtime/testdata/standard_headers.hpp"
#include "nxr_runtime/user_agent.hpp"
#include "nxr_runtime/user_agent/interceptor.hpp"
#include "nxr_trelk_runtime/client/sdk_feature.hpp"
#include "nxr_trelk_runtime/testdata/operation.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_runtime::client_plugins {
namespace {

using nxr_trelk_runtime::client::sdk_feature::TrelkSdkFeature;
using nxr_trelk_runtime::testdata::operation::Operation;
using nxr_trelk_runtime::testdata::operation::Reply;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext;
using nxr_trelk_types::config_bag::Layer;
using nxr_trelk_types::retry::RetryConfig;

void expect_v4_shape(const std::string& token) {
  ASSERT_EQ(token.size(), 36u) << token;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      ASSERT_EQ(token[i], '-') << token;
    } else {
      ASSERT_NE(std::string_view("0123456789abcdef").find(token[i]), std::string_view::npos) << token;
    }
  }
  ASSERT_EQ(token[14], '4') << token;
  ASSERT_NE(std::string_view("89ab").find(token[19]), std::string_view::npos) << token;
}

TEST(IdempotencyToken, DigitsComeFromTheLowNibblesUpAndTheVariantIsTenXX) {
  EXPECT_EQ(uuid_v4_text(0, 0x0123456789abcdefULL), "fedcba98-7654-4321-8000-000000000000");
  // All ones: the variant digit keeps its two low bits over 8.
  EXPECT_EQ(uuid_v4_text(~0ULL, ~0ULL), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  auto seeded = IdempotencyTokenProvider::with_seed(42);
  EXPECT_EQ(seeded.make_idempotency_token(), "6cf58025-516a-4b5e-b989-38967c78d17a");
  EXPECT_EQ(seeded.make_idempotency_token(), "80876237-da52-483a-8f9b-88bab3e101fd");
}

TEST(IdempotencyToken, ManyDrawsKeepTheVersionAndVariantAndCopiesReseed) {
  auto provider = IdempotencyTokenProvider::random();
  std::set<char> variants;
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    const std::string token = provider.make_idempotency_token();
    ASSERT_NO_FATAL_FAILURE(expect_v4_shape(token));
    variants.insert(token[19]);
    seen.insert(token);
  }
  EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
  EXPECT_EQ(seen.size(), 10000u);

  // A copy of a seeded provider does not repeat its sequence; a fixed one copies its text.
  auto seeded = IdempotencyTokenProvider::with_seed(42);
  const IdempotencyTokenProvider copy = seeded;
  EXPECT_NE(copy.make_idempotency_token(), "6cf58025-516a-4b5e-b989-38967c78d17a");
  const IdempotencyTokenProvider fixed = IdempotencyTokenProvider::fixed("tok");
  const IdempotencyTokenProvider fixed_copy = fixed;
  EXPECT_EQ(fixed_copy.make_idempotency_token(), "tok");
  EXPECT_EQ(::base::debug_string(fixed), "IdempotencyTokenProvider { inner: Static(\"tok\") }");
}

struct TokenInput {
  std::optional<std::string> client_token;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("TokenInput").field("client_token", client_token).finish(); }
};

// The interceptor's hook on a context holding `input`, with `provider` in the bag when given.
std::expected<void, ::base::BoxError> run_token_hook(Input input, std::optional<IdempotencyTokenProvider> provider,
                                                     std::optional<std::string>* token_out) {
  Operation op;
  auto plugins = op.plugins();
  auto bag = nxr_trelk_types::config_bag::ConfigBag::base();
  auto builder = plugins.apply_client_configuration(bag);
  EXPECT_TRUE(builder);
  auto operation_part = plugins.apply_operation_configuration(bag);
  EXPECT_TRUE(operation_part);
  builder->merge_from(std::move(*operation_part));
  auto components = std::move(*builder).build();
  EXPECT_TRUE(components) << (components ? std::string() : ::base::debug_string(components.error()));
  if (provider) {
    Layer layer("service");
    layer.store_put(std::move(*provider));
    bag.push_shared_layer(std::move(layer).freeze());
  }
  InterceptorContext ctx(std::move(input));
  auto interceptor = IdempotencyTokenInterceptor<TokenInput, std::optional<std::string>& (*)(TokenInput&)>(
      [](TokenInput& in) -> std::optional<std::string>& { return in.client_token; });
  auto r = interceptor.modify_before_serialization(ctx, *components, bag);
  if (token_out != nullptr) {
    if (auto* typed = ctx.input_mut()->downcast_mut<TokenInput>()) *token_out = typed->client_token;
  }
  return r;
}

TEST(IdempotencyTokenInterceptor, FillsAnEmptyTokenKeepsAGivenOneAndNamesItsFaults) {
  std::optional<std::string> first;
  std::optional<std::string> second;
  ASSERT_TRUE(run_token_hook(Input::erase(TokenInput{}), IdempotencyTokenProvider::with_seed(7), &first));
  ASSERT_TRUE(run_token_hook(Input::erase(TokenInput{}), IdempotencyTokenProvider::with_seed(7), &second));
  ASSERT_TRUE(first && second);
  ASSERT_NO_FATAL_FAILURE(expect_v4_shape(*first));
  // Each call works on a reseeded copy of the client's provider.
  EXPECT_NE(*first, *second);

  std::optional<std::string> kept;
  ASSERT_TRUE(run_token_hook(Input::erase(TokenInput{"caller-token"}), IdempotencyTokenProvider::random(), &kept));
  EXPECT_EQ(kept, "caller-token");

  auto missing = run_token_hook(Input::erase(TokenInput{}), std::nullopt, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "the idempotency provider must be set");
  auto wrong = run_token_hook(Input::erase(std::string("text")), IdempotencyTokenProvider::random(), nullptr);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "correct type");
}

TEST(HeaderSerializationSettings, AddsOnlyMissingHeadersThatAreNotSkipped) {
  nxr_trelk_runtime_api::http::Request request;
  (void)request.headers_mut().insert("content-type", "text/plain");
  const HeaderSerializationSettings defaults;
  defaults.set_default_header(request, "content-type", "application/x-orv-json-1.0");
  defaults.set_default_header(request, "content-length", "2");
  EXPECT_EQ(request.headers().get("content-type"), "text/plain");
  EXPECT_EQ(request.headers().get("content-length"), "2");

  nxr_trelk_runtime_api::http::Request bare;
  const auto skip = HeaderSerializationSettings{}.with_skip_default_content_length(true).with_skip_default_content_type(true);
  skip.set_default_header(bare, "content-type", "application/x-orv-json-1.0");
  skip.set_default_header(bare, "content-length", "2");
  skip.set_default_header(bare, "x-orv-target", "Svc.Op");
  EXPECT_FALSE(bare.headers().contains("content-type"));
  EXPECT_FALSE(bare.headers().contains("content-length"));
  EXPECT_EQ(bare.headers().get("x-orv-target"), "Svc.Op");

  // A control byte fails the request and adds nothing; a tab is allowed.
  nxr_trelk_runtime_api::http::Request bad;
  EXPECT_FALSE(defaults.set_default_header(bad, "x-a", std::string_view("a\x01b")).has_value());
  EXPECT_FALSE(defaults.set_default_header(bad, "x-b", "a\nb").has_value());
  EXPECT_FALSE(defaults.set_default_header(bad, "x-c", "a\x7f").has_value());
  EXPECT_FALSE(bad.headers().contains("x-a"));
  EXPECT_TRUE(defaults.set_default_header(bad, "x-d", "a\tb").has_value());

  auto bag = nxr_trelk_types::config_bag::ConfigBag::base();
  EXPECT_FALSE(HeaderSerializationSettings::from_bag(bag).skip_default_content_type);
  bag.interceptor_state().store_put(skip);
  EXPECT_TRUE(HeaderSerializationSettings::from_bag(bag).skip_default_content_type);
}

// The trackers' features reach "x-orv-user-agent" as business metrics through a real call.
TEST(FeatureTrackers, PaginatorAndRetryModeReachTheUserAgent) {
  struct Case {
    std::optional<RetryConfig> retry;
    bool paginator;
    std::string suffix;  // what the header ends with; empty: no metrics at all
  };
  const Case cases[] = {
      {RetryConfig::adaptive(), true, " m/F,C"},
      {RetryConfig::standard(), false, " m/E"},
      {std::nullopt, true, " m/C"},
      {std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    auto out = testdata::scripted_call({Reply{200, "ok"}}, [&](Operation& op) {
      if (c.paginator) op.components.push_interceptor(PaginatorFeatureTrackerInterceptor());
      op.components.push_interceptor(RetryModeFeatureTrackerInterceptor());
      op.components.push_interceptor(user_agent::interceptor::UserAgentInterceptor());
      op.layer.store_put(user_agent::ApiMetadata("sayloom", "0.1.10231"));
      if (c.retry) op.layer.store_put(*c.retry);
    });
    ASSERT_TRUE(out.result) << ::base::DisplayErrorContext(out.result.error());
    ASSERT_EQ(out.seen.size(), 1u);
    const auto ua = testdata::values_of(out.seen[0], "x-orv-user-agent");
    ASSERT_EQ(ua.size(), 1u);
    if (c.suffix.empty()) {
      EXPECT_EQ(ua[0].find(" m/"), std::string::npos) << ua[0];
    } else {
      EXPECT_TRUE(ua[0].ends_with(c.suffix)) << ua[0];
    }
  }
}

TEST(DefaultAuthOptionsPlugin, ResolvesTheGivenSchemesInOrder) {
  DefaultAuthOptionsPlugin plugin({AuthSchemeId("nxr4"), AuthSchemeId("noAuth")});
  EXPECT_EQ(plugin.order(), Order::Defaults);
  auto resolver = plugin.runtime_components(RuntimeComponentsBuilder("x")).get().auth_scheme_option_resolver();
  ASSERT_TRUE(resolver);
  EXPECT_EQ(plugin.runtime_components(RuntimeComponentsBuilder("x")).get().builder_name(), "default_auth_options");
  EXPECT_NE(::base::debug_string(plugin).find("StaticAuthSchemeOptionResolver { auth_scheme_options: [AuthSchemeId { scheme_id: \"nxr4\" }, "
                                              "AuthSchemeId { scheme_id: \"noAuth\" }] }"),
            std::string::npos)
      << ::base::debug_string(plugin);
}

}  // namespace
}  // namespace nxr_runtime::client_plugins
