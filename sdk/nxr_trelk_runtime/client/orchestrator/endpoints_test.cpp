#include "nxr_trelk_runtime/client/orchestrator/endpoints.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/runtime.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace {

using namespace nxr_trelk_runtime::client::orchestrator::endpoints;
using nxr_trelk_runtime_api::client::endpoint::ResolveEndpoint;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::http::Method;
using nxr_trelk_runtime_api::http::Request;
namespace testdata = nxr_trelk_runtime_api::testdata;

struct Applying {
  InterceptorContext ctx{Input::erase(std::string("input"))};
  ConfigBag bag = ConfigBag::base();
  Applying() {
    Request request;
    EXPECT_TRUE(request.set_uri("/items?limit=2").has_value());
    request.set_method(Method::POST);
    (void)request.headers_mut().insert("x-tag", std::string("old"));
    (void)request.headers_mut().insert("authorization", std::string("Bearer very-secret"));
    ctx.set_request(std::move(request));
  }
  const Request& request() const { return *ctx.request(); }
};

TEST(ApplyEndpoint, SetsTheUriAndReplacesTheNamedHeaders) {
  Applying plain;
  ASSERT_TRUE(apply_endpoint(*Endpoint::builder().url("https://service.test/base").build(), plain.ctx, plain.bag).has_value());
  EXPECT_EQ(plain.request().uri().as_string(), "https://service.test/base/items?limit=2");
  EXPECT_EQ(plain.request().headers().len(), 2u);

  Applying headed;
  auto endpoint = *Endpoint::builder().url("https://service.test").header("x-tag", "one").header("x-tag", "two").build();
  ASSERT_TRUE(apply_endpoint(endpoint, headed.ctx, headed.bag).has_value());
  EXPECT_EQ(headed.request().headers().get_all("x-tag"), (std::vector<std::string_view>{"one", "two"}));
}

TEST(ApplyEndpoint, FailuresNameTheEndpointAndTheRequestButNoHeaderValue) {
  Applying bad_url;
  auto r = apply_endpoint(*Endpoint::builder().url("not a uri").build(), bad_url.ctx, bad_url.bag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "failed to apply endpoint `not a uri` to request `POST /items`");
  ASSERT_NE(r.error().source(), nullptr);
  const std::string whole = base::DisplayErrorContext(r.error());
  EXPECT_EQ(whole.find("very-secret"), std::string::npos) << whole;
  EXPECT_EQ(bad_url.request().uri().as_string(), "/items?limit=2");

  Applying bad_name;
  auto named = apply_endpoint(*Endpoint::builder().url("https://service.test").header("bad name", "v").build(), bad_name.ctx,
                              bad_name.bag);
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().message(), "invalid header name");
  EXPECT_NE(named.error().source(), nullptr);
  EXPECT_EQ(bad_name.request().uri().as_string(), "https://service.test/items?limit=2");  // already applied

  Applying bad_value;
  auto valued =
      apply_endpoint(*Endpoint::builder().url("https://service.test").header("x-tag", "a\nb").build(), bad_value.ctx, bad_value.bag);
  ASSERT_FALSE(valued.has_value());
  EXPECT_EQ(valued.error().message(), "invalid header value");
  EXPECT_FALSE(bad_value.request().headers().contains("x-tag"));  // removed before the bad value
}

// Reports the identity it was given in the endpoint's URL.
struct Echo final : ResolveEndpoint {
  bool fail = false;
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Echo"); }
  nxr_trelk_runtime_api::client::endpoint::EndpointFuture resolve_endpoint(const EndpointResolverParams& params) const override {
    if (fail) return std::expected<Endpoint, base::BoxError>(std::unexpected(base::BoxError::msg("no endpoint")));
    const Identity* identity = params.get_property<Identity>();
    std::string who = identity == nullptr ? "none" : *identity->data<std::string>();
    return std::expected<Endpoint, base::BoxError>(*Endpoint::builder().url("https://" + who + ".test").build());
  }
};

TEST(OrchestrateEndpoint, ResolvesWithTheIdentityAppliesAndStoresTheEndpoint) {
  auto resolve_with = [](bool fail) {
    Echo echo;
    echo.fail = fail;
    return *testdata::complete("c").with_endpoint_resolver(echo).build();
  };
  const auto components = resolve_with(false);
  Applying call;
  call.bag.interceptor_state().store_put(EndpointResolverParams(std::string("params")));
  for (std::string who : {"first", "second"}) {
    auto r = base::block_on(orchestrate_endpoint(Identity(who, std::nullopt), call.ctx, components, call.bag));
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  const auto* params = call.bag.load<EndpointResolverParams>();
  EXPECT_EQ(*params->get_property<Identity>()->data<std::string>(), "second");
  ASSERT_NE(call.bag.load<Endpoint>(), nullptr);
  EXPECT_EQ(call.bag.load<Endpoint>()->url(), "https://second.test");
  EXPECT_EQ(call.request().uri().as_string(), "https://second.test/items?limit=2");

  Applying failing;
  failing.bag.interceptor_state().store_put(EndpointResolverParams(std::string("params")));
  auto r = base::block_on(orchestrate_endpoint(Identity(std::string("x"), std::nullopt), failing.ctx, resolve_with(true), failing.bag));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no endpoint");
  EXPECT_EQ(failing.bag.load<Endpoint>(), nullptr);
  EXPECT_EQ(failing.request().uri().as_string(), "/items?limit=2");
}

TEST(StaticUriEndpointResolver, GivesItsUrlWhateverTheParamsAndRefusesAnEmptyOne) {
  EndpointResolverParams params(std::string("ignored"));
  auto resolver = StaticUriEndpointResolver::uri("http://127.0.0.1:8080/latest");
  EXPECT_EQ(base::debug_string(resolver), "StaticUriEndpointResolver { endpoint: \"http://127.0.0.1:8080/latest\" }");
  auto endpoint = base::block_on(resolver.resolve_endpoint(params).get());
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->url(), "http://127.0.0.1:8080/latest");
  EXPECT_TRUE(endpoint->headers().empty());
  EXPECT_EQ(*params.get<std::string>(), "ignored");

  auto empty = base::block_on(StaticUriEndpointResolver::uri("").resolve_endpoint(params).get());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "URL was unset");
}

}  // namespace
