#include "nxr_sdk_sso/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "nxr_endpoint_lib/rules.hpp"
#include "nxr_endpoint_lib/testdata/tables.hpp"
#include "nxr_sdk_gavrel/config/endpoint.hpp"

namespace nxr_sdk_sso::config::endpoint {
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

TEST(SsoRules, Table) {
  const auto& builtin = endpoint_lib::DEFAULT_PARTITION_RESOLVER();
  const PartitionResolver* fixture = &nxr_endpoint_lib::testdata::fixture_table("features.json");
  const std::string host_label_error = "error: " + std::string(nxr_endpoint_lib::rules::INVALID_HOST_LABEL);
  struct Case {
    Params p;
    const PartitionResolver* table;
    std::string expected;
  } cases[] = {
      {params("na-east-1"), &builtin, "https://portal.sso.na-east-1.orvanecloud.com"},
      {params("na-east-1", true), &builtin, "https://portal.sso-fips.na-east-1.orvanecloud.com"},
      {params("na-east-1", false, true), &builtin, "https://portal.sso.na-east-1.api.orvanecloud.com"},
      {params("na-east-1", true, true), &builtin, "https://portal.sso-fips.na-east-1.api.orvanecloud.com"},
      // No global endpoint here: the pseudo-region is an ordinary region.
      {params("nxr-global"), &builtin, "https://portal.sso.nxr-global.orvanecloud.com"},
      {params("cn-north-1"), &builtin, "https://portal.sso.cn-north-1.orvanecloud.com.cn"},
      {params(std::nullopt, false, false, "https://127.0.0.1:9/sso"), &builtin, "https://127.0.0.1:9/sso"},
      {params("na-east-1", true, true, "https://e.test"), &builtin,
       "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {params("na-east-1", false, true, "https://e.test"), &builtin,
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {params("na-east-1", false, false, ""), &builtin, "error: " + std::string(nxr_endpoint_lib::rules::EMPTY_ENDPOINT)},
      {params(std::nullopt), &builtin, "error: Invalid Configuration: Missing Region"},
      {params("x.evil/"), &builtin, host_label_error},
      {params("a@b", true), &builtin, host_label_error},
      {params("a:1", false, true), &builtin, host_label_error},
      {params("-a"), &builtin, host_label_error},
      {params(std::string(64, 'b')), &builtin, host_label_error},
      {params("gov-1", true), fixture, "https://portal.sso.gov-1.orvanecloud.com"},
      {params("nofips-1", true), fixture, "error: FIPS is enabled but this partition does not support FIPS"},
      {params("nofips-1", true, true), fixture,
       "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {params("nods-1", false, true), fixture, "error: DualStack is enabled but this partition does not support DualStack"},
      {params("nods-1", true), fixture, "https://portal.sso-fips.nods-1.nods.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.p, *c.table), c.expected) << ::base::debug_string(c.p);
}

TEST(SsoResolver, NoPartitionNamesTheFourParams) {
  const PartitionResolver& no_nxr = nxr_endpoint_lib::testdata::fixture_table("no_nxr.json");
  DefaultResolver resolver(no_nxr);
  auto future = resolver.resolve_endpoint(params("zz", false, false));
  auto& r = *future.ready();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "No rules matched these parameters. This is a bug. Params { region: Some(\"zz\"), use_dual_stack: false, "
            "use_fips: false, endpoint: None }");
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->message(), "no NXR partition!");
}

TEST(SsoResolver, DowncastParamsRefusesTheTokenServiceParams) {
  DowncastParams adapter(std::make_shared<const DefaultResolver>());
  nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams gavrel(
      *nxr_sdk_gavrel::config::endpoint::Params::builder().region("na-east-1").build());
  auto refused = adapter.resolve_endpoint(gavrel);
  ASSERT_TRUE(refused.ready() && !*refused.ready());
  EXPECT_EQ(refused.ready()->error().message(), "params of expected type was not present");

  nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams ours(params("eu-west-1"));
  auto ok = adapter.resolve_endpoint(ours);
  ASSERT_TRUE(ok.ready() && *ok.ready());
  EXPECT_EQ((*ok.ready())->url(), "https://portal.sso.eu-west-1.orvanecloud.com");
}

}  // namespace
}  // namespace nxr_sdk_sso::config::endpoint
