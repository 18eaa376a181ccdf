#include "nxr_sdk_gavrel/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "nxr_endpoint_lib/rules.hpp"
#include "nxr_endpoint_lib/testdata/tables.hpp"

namespace nxr_sdk_gavrel::config::endpoint {
namespace {

using endpoint_lib::diagnostic::DiagnosticCollector;
using endpoint_lib::partition::PartitionResolver;
using nxr_trelk_types::Document;


const PartitionResolver& fixture() { return nxr_endpoint_lib::testdata::fixture_table("features.json"); }

// The URL, then the signing region of "authSchemes" after a blank when there is one; or
// "error: " and the message.
std::string outcome(const Params& params, const PartitionResolver& table) {
  DiagnosticCollector diagnostics;
  auto r = internals::resolve_endpoint(params, diagnostics, table);
  if (!r) return "error: " + r.error().message();
  std::string out = r->url();
  EXPECT_TRUE(r->headers().empty());
  if (const Document* schemes = r->property("authSchemes")) {
    EXPECT_EQ(r->properties().size(), 1u);
    out += " " + *schemes->as_array()->at(0).as_object()->at("signingRegion").as_string();
  } else {
    EXPECT_TRUE(r->properties().empty());
  }
  return out;
}

struct P {
  P(std::optional<std::string> region = std::nullopt, bool fips = false, bool dual_stack = false,
    std::optional<std::string> endpoint = std::nullopt, bool global = false)
      : region(std::move(region)), fips(fips), dual_stack(dual_stack), endpoint(std::move(endpoint)), global(global) {}
  std::optional<std::string> region;
  bool fips;
  bool dual_stack;
  std::optional<std::string> endpoint;
  bool global;
  Params params() const {
    return *Params::builder()
                .set_region(region)
                .use_fips(fips)
                .use_dual_stack(dual_stack)
                .set_endpoint(endpoint)
                .use_global_endpoint(global)
                .build();
  }
};

TEST(GavrelRules, TableOverTheBuiltInPartitions) {
  const auto& table = endpoint_lib::DEFAULT_PARTITION_RESOLVER();
  const std::string host_label_error = "error: " + std::string(nxr_endpoint_lib::rules::INVALID_HOST_LABEL);
  struct Case {
    P p;
    std::string expected;
  } cases[] = {
      {{"na-east-1"}, "https://gavrel.na-east-1.orvanecloud.com"},
      {{"ap-east-1"}, "https://gavrel.ap-east-1.orvanecloud.com"},
      {{"cn-north-1"}, "https://gavrel.cn-north-1.orvanecloud.com.cn"},
      {{"na-east-1", true}, "https://gavrel-fips.na-east-1.orvanecloud.com"},
      {{"na-east-1", false, true}, "https://gavrel.na-east-1.api.orvanecloud.com"},
      {{"na-east-1", true, true}, "https://gavrel-fips.na-east-1.api.orvanecloud.com"},
      {{"na-gov-west-1", true}, "https://gavrel.na-gov-west-1.orvanecloud.com"},
      {{"na-iso-east-1", true}, "https://gavrel-fips.na-iso-east-1.iso.orvanecloud.net"},
      // The global pseudo-region goes to the global endpoint, switch or no switch.
      {{"nxr-global"}, "https://gavrel.orvanecloud.com na-east-1"},
      {{"nxr-cn-global"}, "https://gavrel.nxr-cn-global.orvanecloud.com.cn"},
      // The legacy global block.
      {{"na-east-1", false, false, {}, true}, "https://gavrel.orvanecloud.com na-east-1"},
      {{"eu-west-1", false, false, {}, true}, "https://gavrel.orvanecloud.com na-east-1"},
      {{"nxr-global", false, false, {}, true}, "https://gavrel.orvanecloud.com na-east-1"},
      {{"ap-east-1", false, false, {}, true}, "https://gavrel.ap-east-1.orvanecloud.com ap-east-1"},
      {{"cn-north-1", false, false, {}, true}, "https://gavrel.cn-north-1.orvanecloud.com.cn cn-north-1"},
      {{"na-east-1", true, false, {}, true}, "https://gavrel-fips.na-east-1.orvanecloud.com"},
      {{"na-east-1", false, true, {}, true}, "https://gavrel.na-east-1.api.orvanecloud.com"},
      // Custom endpoints.
      {{"na-east-1", false, false, "https://127.0.0.1:8443/base", true}, "https://127.0.0.1:8443/base"},
      {{{}, false, false, "http://localhost:1"}, "http://localhost:1"},
      {{"na-east-1", true, true, "https://e.test"}, "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {{{}, true, false, "https://e.test"}, "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {{{}, false, true, "https://e.test"}, "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {{"na-east-1", false, false, ""}, "error: " + std::string(nxr_endpoint_lib::rules::EMPTY_ENDPOINT)},
      {{}, "error: Invalid Configuration: Missing Region"},
      {{{}, true, true, {}, true}, "error: Invalid Configuration: Missing Region"},
      // Regions that are not host labels never reach a host.
      {{"x.evil/"}, host_label_error},
      {{"a@b"}, host_label_error},
      {{"a:1"}, host_label_error},
      {{"-a"}, host_label_error},
      {{std::string(64, 'a')}, host_label_error},
      {{"x.evil/", true, true}, host_label_error},
      {{"a@b", false, false, {}, true}, host_label_error},
      {{std::string(63, 'a')}, "https://gavrel." + std::string(63, 'a') + ".orvanecloud.com"},
  };
  const std::regex plain_url("^https://[^/:@]+( [a-z0-9-]+)?$");
  for (const auto& c : cases) {
    std::string got = outcome(c.p.params(), table);
    EXPECT_EQ(got, c.expected) << ::base::debug_string(c.p.params());
    if (!c.p.endpoint && got.rfind("https://", 0) == 0) {
      EXPECT_TRUE(std::regex_match(got, plain_url)) << got;
    }
  }
}

TEST(GavrelRules, PartitionsLackingFeatures) {
  struct Case {
    P p;
    std::string expected;
  } cases[] = {
      {{"nofips-1", true}, "error: FIPS is enabled but this partition does not support FIPS"},
      {{"nofips-1", true, true}, "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {{"nofips-1", false, true}, "https://gavrel.nofips-1.ds.nofips.example"},
      {{"nods-1", false, true}, "error: DualStack is enabled but this partition does not support DualStack"},
      {{"nods-1", true, true}, "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {{"nods-1", true}, "https://gavrel-fips.nods-1.nods.example"},
      {{"gov-1", true}, "https://gavrel.gov-1.orvanecloud.com"},
      {{"gov-1", true, true}, "https://gavrel-fips.gov-1.ds.gov.example"},
      {{"gov-1"}, "https://gavrel.gov-1.gov.example"},
      // The global block uses the resolved partition's suffix for regions off the legacy list.
      {{"nods-1", false, false, {}, true}, "https://gavrel.nods-1.nods.example nods-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.p.params(), fixture()), c.expected) << ::base::debug_string(c.p.params());
}

TEST(GavrelRules, GlobalEndpointCarriesTheSigningScheme) {
  DiagnosticCollector diagnostics;
  auto r = internals::resolve_endpoint(P{"nxr-global"}.params(), diagnostics, fixture());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url(), "https://gavrel.orvanecloud.com");
  Document expected(Document::Array{Document(Document::Object{
      {"name", "nxr4"}, {"signingName", "gavrel"}, {"signingRegion", "na-east-1"}})});
  EXPECT_EQ(*r->property("authSchemes"), expected);
}

TEST(GavrelResolver, NoPartitionIsABugReportWithTheDiagnosticAsCause) {
  DefaultResolver resolver(nxr_endpoint_lib::testdata::fixture_table("no_nxr.json"));
  auto future = resolver.resolve_endpoint(P{"zz-1", false, false, {}, true}.params());
  ASSERT_TRUE(future.is_ready());
  auto& r = *future.ready();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "No rules matched these parameters. This is a bug. Params { region: Some(\"zz-1\"), use_dual_stack: false, "
            "use_fips: false, endpoint: None, use_global_endpoint: true }");
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->message(), "no NXR partition!");
  EXPECT_EQ(r.error().source()->source(), nullptr);
  // A rule error without a diagnostic has no cause.
  auto missing = resolver.resolve_endpoint(P{}.params());
  ASSERT_FALSE(*missing.ready());
  EXPECT_EQ(missing.ready()->error().source(), nullptr);
}

TEST(GavrelParams, DebugFormRedactsUserInfoAndBuilderDefaults) {
  auto params = Params::builder().endpoint("https://user:secret@h.test:1/p?q=@").build();
  ASSERT_TRUE(params);
  EXPECT_EQ(::base::debug_string(*params),
            "Params { region: None, use_dual_stack: false, use_fips: false, endpoint: Some(\"https://** redacted "
            "**@h.test:1/p?q=@\"), use_global_endpoint: false }");
  EXPECT_EQ(*Params::builder().set_use_fips(std::nullopt).build(), Params{});
  nxr_endpoint_lib::resolver::InvalidParams invalid("region");
  EXPECT_EQ(invalid.message(), "a required field was missing: `region`");
  EXPECT_EQ(::base::debug_string(invalid), "InvalidParams { field: \"region\" }");
}

TEST(GavrelResolver, DowncastParamsTakesOnlyItsOwnParams) {
  struct Other {
    void fmt_debug(::base::DebugFormatter& f) const { f.write("Other"); }
  };
  auto inner = std::make_shared<const DefaultResolver>(fixture());
  DowncastParams adapter(inner);
  EXPECT_EQ(::base::debug_string(adapter).rfind("DowncastParams(DefaultResolver { partition_resolver: PartitionResolver {", 0), 0u);

  nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams ours(P{"na-east-1"}.params());
  auto ok = adapter.resolve_endpoint(ours);
  ASSERT_TRUE(ok.ready() && *ok.ready());
  EXPECT_EQ((*ok.ready())->url(), "https://gavrel.na-east-1.nxr.example");

  nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams other(Other{});
  auto refused = adapter.resolve_endpoint(other);
  ASSERT_TRUE(refused.ready() && !*refused.ready());
  EXPECT_EQ(refused.ready()->error().message(), "params of expected type was not present");
}

}  // namespace
}  // namespace nxr_sdk_gavrel::config::endpoint
