// The identity-pool endpoint rules: every template and every rule error, over the built-in table
// and the shared fixture tables (partitions without FIPS or dual stack, none named "nxr").
#include "nxr_sdk_pelvaneidentity/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "nxr_endpoint_lib/rules.hpp"
#include "nxr_endpoint_lib/testdata/tables.hpp"
#include "nxr_sdk_sso/config/endpoint.hpp"

namespace nxr_sdk_pelvaneidentity::config::endpoint {
namespace {

using endpoint_lib::diagnostic::DiagnosticCollector;
using endpoint_lib::partition::PartitionResolver;

std::string outcome(const Params& params, const PartitionResolver& table) {
  DiagnosticCollector diagnostics;
  auto r = internals::resolve_endpoint(params, diagnostics, table);
  if (!r) return "error: " + r.error().message();
  EXPECT_TRUE(r->headers().empty());
  EXPECT_TRUE(r->properties().empty());
  return r->url();
}

Params params(std::optional<std::string> region, bool fips = false, bool dual_stack = false,
              std::optional<std::string> endpoint = std::nullopt) {
  return *ParamsBuilder().set_region(region).use_fips(fips).use_dual_stack(dual_stack).set_endpoint(endpoint).build();
}

TEST(PelvaneRules, Table) {
  const auto& builtin = endpoint_lib::DEFAULT_PARTITION_RESOLVER();
  const PartitionResolver* fixture = &nxr_endpoint_lib::testdata::fixture_table("features.json");
  struct Case {
    Params p;
    const PartitionResolver* table;
    std::string expected;
  } cases[] = {
      {params("us-east-1"), &builtin, "https://pelvane-identity.us-east-1.orvanecloud.com"},
      // FIPS with dual stack: the fixed form in the four regions, the dual-stack suffix elsewhere.
      {params("us-east-1", true, true), &builtin, "https://pelvane-identity-fips.us-east-1.orvanecloud.com"},
      {params("us-west-2", true, true), &builtin, "https://pelvane-identity-fips.us-west-2.orvanecloud.com"},
      {params("eu-west-1", true, true), &builtin, "https://pelvane-identity-fips.eu-west-1.api.orvanecloud.com"},
      {params("us-east-1", true), &builtin, "https://pelvane-identity-fips.us-east-1.orvanecloud.com"},
      // The government partition has no form of its own.
      {params("us-gov-west-1", true), &builtin, "https://pelvane-identity-fips.us-gov-west-1.orvanecloud.com"},
      {params("us-gov-west-1", false, true), &builtin, "https://pelvane-identity.us-gov-west-1.api.orvanecloud.com"},
      // Dual stack: the standard suffix in "nxr", the partition's dual-stack suffix elsewhere.
      {params("us-east-1", false, true), &builtin, "https://pelvane-identity.us-east-1.orvanecloud.com"},
      {params("cn-north-1", false, true), &builtin, "https://pelvane-identity.cn-north-1.api.orvanecloud.com.cn"},
      {params("cn-north-1"), &builtin, "https://pelvane-identity.cn-north-1.orvanecloud.com.cn"},
      // Only the fall-back places it; the region goes into the host as it stands.
      {params("foo-1"), &builtin, "https://pelvane-identity.foo-1.orvanecloud.com"},
      {params("US-EAST-1"), &builtin, "https://pelvane-identity.US-EAST-1.orvanecloud.com"},
      {params("us-east-1", false, false, "https://127.0.0.1:9/pool"), &builtin, "https://127.0.0.1:9/pool"},
      {params(std::nullopt, false, false, "https://127.0.0.1:9/pool"), &builtin, "https://127.0.0.1:9/pool"},
      {params("us-east-1", true, true, "https://e.test"), &builtin,
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {params("us-east-1", true, false, "https://e.test"), &builtin,
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {params("us-east-1", false, true, "https://e.test"), &builtin,
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {params("us-east-1", false, false, ""), &builtin, "error: " + std::string(nxr_endpoint_lib::rules::EMPTY_ENDPOINT)},
      {params(std::nullopt), &builtin, "error: Invalid Configuration: Missing Region"},
      {params(std::nullopt, true, true), &builtin, "error: Invalid Configuration: Missing Region"},
      {params("nofips-1", true), fixture, "error: FIPS is enabled but this partition does not support FIPS"},
      {params("nofips-1", true, true), fixture,
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {params("nods-1", true, true), fixture,
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {params("nods-1", false, true), fixture, "error: DualStack is enabled but this partition does not support DualStack"},
      {params("nods-1", true), fixture, "https://pelvane-identity-fips.nods-1.nods.example"},
      {params("nofips-1", false, true), fixture, "https://pelvane-identity.nofips-1.ds.nofips.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.p, *c.table), c.expected) << ::base::debug_string(c.p);
}

TEST(PelvaneResolver, NoNxrPartitionIsTheNoRulesError) {
  DefaultResolver resolver(nxr_endpoint_lib::testdata::fixture_table("no_nxr.json"));
  auto future = resolver.resolve_endpoint(params("zz", false, true));
  auto& r = *future.ready();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "No rules matched these parameters. This is a bug. Params { region: Some(\"zz\"), use_dual_stack: true, "
            "use_fips: false, endpoint: None }");
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->message(), "no NXR partition!");
  // A region the table does list still resolves.
  auto listed = resolver.resolve_endpoint(params("o"));
  ASSERT_TRUE(*listed.ready());
  EXPECT_EQ((*listed.ready())->url(), "https://pelvane-identity.o.s");
}

TEST(PelvaneResolver, DowncastParamsTakesOnlyItsOwnParams) {
  DowncastParams adapter(std::make_shared<const DefaultResolver>());
  EXPECT_TRUE(::base::debug_string(adapter).starts_with("DowncastParams(DefaultResolver {")) << ::base::debug_string(adapter);
  nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams portal(
      *nxr_sdk_sso::config::endpoint::ParamsBuilder().region("us-east-1").build());
  auto refused = adapter.resolve_endpoint(portal);
  ASSERT_TRUE(refused.ready() && !*refused.ready());
  EXPECT_EQ(refused.ready()->error().message(), "params of expected type was not present");

  nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams ours(params("eu-west-1"));
  auto ok = adapter.resolve_endpoint(ours);
  ASSERT_TRUE(ok.ready() && *ok.ready());
  EXPECT_EQ((*ok.ready())->url(), "https://pelvane-identity.eu-west-1.orvanecloud.com");
}

}  // namespace
}  // namespace nxr_sdk_pelvaneidentity::config::endpoint
