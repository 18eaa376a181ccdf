#include "nxr_sdk_oidc/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "nxr_endpoint_lib/rules.hpp"
#include "nxr_endpoint_lib/testdata/tables.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_types/endpoint_config.hpp"
#include "nxr_types/region.hpp"

namespace nxr_sdk_oidc::config::endpoint {
namespace {

using endpoint_lib::diagnostic::DiagnosticCollector;
using endpoint_lib::partition::PartitionResolver;


Params params(std::optional<std::string> endpoint, std::optional<std::string> region, bool fips = false,
              bool dual_stack = false) {
  return *ParamsBuilder().set_endpoint(endpoint).set_region(region).use_fips(fips).use_dual_stack(dual_stack).build();
}

TEST(OidcRules, Table) {
  const auto& builtin = endpoint_lib::DEFAULT_PARTITION_RESOLVER();
  const PartitionResolver* fixture = &nxr_endpoint_lib::testdata::fixture_table("features.json");
  const std::string host_label_error = "error: " + std::string(nxr_endpoint_lib::rules::INVALID_HOST_LABEL);
  const std::nullopt_t none = std::nullopt;
  struct Case {
    Params p;
    const PartitionResolver* table;
    std::string expected;
  } cases[] = {
      {params("https://127.0.0.1:5/o", "na-east-1"), &builtin, "https://127.0.0.1:5/o"},
      {params("https://127.0.0.1:5/o", none), &builtin, "https://127.0.0.1:5/o"},
      {params("https://e.test", "na-east-1", true), &builtin,
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {params("https://e.test", none, true, true), &builtin,
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {params("https://e.test", "na-east-1", false, true), &builtin,
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {params("", "na-east-1"), &builtin, "error: " + std::string(nxr_endpoint_lib::rules::EMPTY_ENDPOINT)},
      {params(none, none), &builtin, "error: Invalid Configuration: Missing Region"},
      {params(none, none, true, true), &builtin, "error: Invalid Configuration: Missing Region"},
      {params(none, "na-east-1"), &builtin, "https://oidc.na-east-1.orvanecloud.com"},
      {params(none, "unknown"), &builtin, "https://oidc.unknown.orvanecloud.com"},
      {params(none, "na-east-1", true), &builtin, "https://oidc-fips.na-east-1.orvanecloud.com"},
      {params(none, "na-east-1", false, true), &builtin, "https://oidc.na-east-1.api.orvanecloud.com"},
      {params(none, "na-east-1", true, true), &builtin, "https://oidc-fips.na-east-1.api.orvanecloud.com"},
      {params(none, "cn-north-1"), &builtin, "https://oidc.cn-north-1.orvanecloud.com.cn"},
      {params(none, "x.evil/"), &builtin, host_label_error},
      {params(none, "a@b", true), &builtin, host_label_error},
      {params(none, "-a", false, true), &builtin, host_label_error},
      {params(none, std::string(64, 'c')), &builtin, host_label_error},
      {params(none, "gov-1", true), fixture, "https://oidc.gov-1.orvanecloud.com"},
      {params(none, "gov-1"), fixture, "https://oidc.gov-1.gov.example"},
      {params(none, "nofips-1", true), fixture, "error: FIPS is enabled but this partition does not support FIPS"},
      {params(none, "nofips-1", true, true), fixture,
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {params(none, "nods-1", true, true), fixture,
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {params(none, "nods-1", false, true), fixture,
       "error: DualStack is enabled but this partition does not support DualStack"},
      {params(none, "nofips-1", false, true), fixture, "https://oidc.nofips-1.ds.nofips.example"},
  };
  for (const auto& c : cases) {
    DiagnosticCollector diagnostics;
    auto r = internals::resolve_endpoint(c.p, diagnostics, *c.table);
    std::string got = r ? r->url() : "error: " + r.error().message();
    EXPECT_EQ(got, c.expected) << ::base::debug_string(c.p);
    if (r) {
      EXPECT_TRUE(r->headers().empty() && r->properties().empty());
    }
  }
}

TEST(OidcResolver, NoDefaultPartitionIsABugReport) {
  const PartitionResolver& no_nxr = nxr_endpoint_lib::testdata::fixture_table("no_nxr.json");
  DowncastParams adapter(std::make_shared<const DefaultResolver>(no_nxr));
  nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams erased(params(std::nullopt, "zz-9", false, true));
  auto future = adapter.resolve_endpoint(erased);
  auto& r = *future.ready();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "No rules matched these parameters. This is a bug. Params { region: Some(\"zz-9\"), use_dual_stack: true, "
            "use_fips: false, endpoint: None }");
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->message(), "no NXR partition!");

  nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams other(std::string("not params"));
  auto refused = adapter.resolve_endpoint(other);
  EXPECT_EQ(refused.ready()->error().message(), "params of expected type was not present");
}

struct FakeInput {
  void fmt_debug(::base::DebugFormatter& f) const { f.write("FakeInput"); }
};
struct FakeOperation {
  using Input = FakeInput;
  static constexpr std::string_view name = "FakeEndpointParamsInterceptor";
  static constexpr std::string_view input_name = "FakeInput";
};

using nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::CloneableLayer;

// The interceptor's Params for a bag with `base` frozen under `top`.
std::string stored(CloneableLayer base_layer, CloneableLayer top) {
  ConfigBag bag = ConfigBag::base();
  bag.push_shared_layer(std::move(base_layer).freeze());
  bag.push_shared_layer(std::move(top).freeze());
  InterceptorContext context(Input::erase(FakeInput{}));
  EndpointParamsInterceptor<FakeOperation> interceptor;
  auto r = interceptor.read_before_execution(context, bag);
  if (!r) return "error: " + r.error().message();
  const auto* params = bag.load<EndpointResolverParams>();
  if (params == nullptr || params->get<Params>() == nullptr) return "none";
  return ::base::debug_string(*params->get<Params>());
}

TEST(OidcEndpointParams, CollectedFromTheBag) {
  CloneableLayer empty("empty");
  CloneableLayer full("full");
  full.store_put(nxr_types::region::Region("na-east-1"));
  full.store_put(nxr_types::endpoint_config::UseFips{true});
  full.store_put(nxr_types::endpoint_config::UseDualStack{true});
  full.store_put(nxr_types::endpoint_config::EndpointUrl{"https://127.0.0.1:4/"});
  CloneableLayer unset("unset");
  unset.store_or_unset<nxr_types::region::Region>(std::nullopt);
  unset.store_or_unset<nxr_types::endpoint_config::UseFips>(std::nullopt);
  unset.store_or_unset<nxr_types::endpoint_config::EndpointUrl>(std::nullopt);

  EXPECT_EQ(stored(empty, CloneableLayer("top")),
            "Params { region: None, use_dual_stack: false, use_fips: false, endpoint: None }");
  EXPECT_EQ(stored(empty, full),
            "Params { region: Some(\"na-east-1\"), use_dual_stack: true, use_fips: true, endpoint: "
            "Some(\"https://127.0.0.1:4/\") }");
  // An entry unset in a higher layer counts as not set.
  EXPECT_EQ(stored(full, unset),
            "Params { region: None, use_dual_stack: true, use_fips: false, endpoint: None }");
}

TEST(OidcEndpointParams, OnlyTheOperationsOwnInput) {
  ConfigBag bag = ConfigBag::base();
  InterceptorContext context(Input::erase(std::string("another input")));
  EndpointParamsInterceptor<FakeOperation> interceptor;
  EXPECT_EQ(interceptor.name(), "FakeEndpointParamsInterceptor");
  EXPECT_EQ(::base::debug_string(interceptor), "FakeEndpointParamsInterceptor");
  auto r = interceptor.read_before_execution(context, bag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to downcast to FakeInput");
  EXPECT_EQ(bag.load<EndpointResolverParams>(), nullptr);
}

}  // namespace
}  // namespace nxr_sdk_oidc::config::endpoint
