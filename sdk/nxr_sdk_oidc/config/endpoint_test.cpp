#include "nxr_sdk_oidc/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "nxr_endpoint_lib/rules.hpp"
#include "nxr_endpoint_lib/testdata/tables.hpp"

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

}  // namespace
}  // namespace nxr_sdk_oidc::config::endpoint
