// The identity-pool client's partition table: the lookups of its built-in document, and custom
// documents (good, rejected, unreadable) read once per process, in child processes.
#include "nxr_sdk_pelvaneidentity/endpoint_lib.hpp"

#include <gtest/gtest.h>

#include <string>

#include "nxr_endpoint_lib/testdata/tables.hpp"
#include "nxr_sdk_pelvaneidentity/config/endpoint.hpp"

namespace nxr_sdk_pelvaneidentity::endpoint_lib {
namespace {

using nxr_endpoint_lib::testdata::BUILT_IN_IDS;

TEST(PelvanePartitionTable, RegionsByNameThenPatternThenNxr) {
  const auto& table = DEFAULT_PARTITION_RESOLVER();
  EXPECT_EQ(nxr_endpoint_lib::testdata::ids(table), BUILT_IN_IDS);
  struct Case {
    std::string region, partition, dns_suffix;
  } cases[] = {
      {"us-east-1", "nxr", "orvanecloud.com"},
      {"nxr-global", "nxr", "orvanecloud.com"},  // by its name: no pattern takes it
      {"cn-north-1", "nxr-cn", "orvanecloud.com.cn"},
      {"us-gov-east-1", "nxr-us-gov", "orvanecloud.com"},
      {"us-gov-central-1", "nxr-us-gov", "orvanecloud.com"},  // listed nowhere, by the pattern
      {"us-isob-east-7", "nxr-iso-b", "isob.orvanecloud.net"},
      {"eusc-de-west-2", "nxr-eusc", "orvanecloud.eu"},
      {"eu-isoe-west-1", "nxr-iso-e", "isoe.orvanecloud.net"},
      {"mx-central-1", "nxr", "orvanecloud.com"},
      // Nothing matches: the partition "nxr".
      {"US-EAST-1", "nxr", "orvanecloud.com"},
      {"foo-1", "nxr", "orvanecloud.com"},
      {"cn-north-\xd9\xa1", "nxr", "orvanecloud.com"},  // ARABIC-INDIC DIGIT ONE is not \d
      {"", "nxr", "orvanecloud.com"},
  };
  for (const auto& c : cases) {
    diagnostic::DiagnosticCollector diagnostics;
    auto got = table.resolve_partition(c.region, diagnostics);
    ASSERT_TRUE(got) << c.region;
    EXPECT_EQ(got->name, c.partition) << c.region;
    EXPECT_EQ(got->dns_suffix, c.dns_suffix) << c.region;
    EXPECT_FALSE(diagnostics.last_error()) << c.region;
  }
  diagnostic::DiagnosticCollector diagnostics;
  auto cn = table.resolve_partition("cn-northwest-1", diagnostics);
  ASSERT_TRUE(cn);
  EXPECT_EQ(cn->implicit_global_region, "cn-northwest-1");
  EXPECT_EQ(cn->dual_stack_dns_suffix, "api.orvanecloud.com.cn");
  EXPECT_EQ(table.resolve_partition("us-west-2", diagnostics)->implicit_global_region, "us-east-1");
}

TEST(PelvanePartitionTable, CustomFileAndItsFailures) {
  if (test_support::in_child()) {
    return nxr_endpoint_lib::testdata::report_table(
        log_target, [] -> const auto& { return DEFAULT_PARTITION_RESOLVER(); },
        [] { return config::endpoint::DefaultResolver().partition_resolver(); });
  }
  test_support::TempDir dir;
  const std::string outputs =
      R"({"name":"one","dnsSuffix":"s","dualStackDnsSuffix":"d","supportsFIPS":true,"supportsDualStack":true,"implicitGlobalRegion":"o-1"})";
  auto good = dir.write("good.json", R"({"version":"1.1","partitions":[{"id":"one","regionRegex":"^o\\-\\d+$","outputs":)" +
                                         outputs + "}]}")
                  .string();
  auto no_array = dir.write("no_array.json", R"({"version":"1.1"})").string();
  auto bad_regex = dir.write("bad_regex.json", R"({"partitions":[{"id":"x","regionRegex":"(","outputs":)" + outputs + "}]}").string();
  auto trailing = dir.write("trailing.json", R"({"partitions":[]} {})").string();
  auto missing = (dir / "missing.json").string();
  auto unreadable = dir.path().string();  // a directory
  struct Case {
    std::string path, ids, error;
  } cases[] = {
      {good, "one", ""},
      {no_array, BUILT_IN_IDS, "ERROR valid JSON: failed to parse JSON: did not find partitions array"},
      {bad_regex, BUILT_IN_IDS, "ERROR valid JSON: failed to parse JSON: invalid regex: missing ): ("},
      {trailing, BUILT_IN_IDS, "ERROR valid JSON: failed to parse JSON: found more JSON tokens after completing parsing"},
      {missing, BUILT_IN_IDS, "ERROR should be able to read a custom partition JSON: No such file or directory (os error 2)"},
      {unreadable, BUILT_IN_IDS, "ERROR should be able to read a custom partition JSON: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto r = test_support::run_current_test_in_child({{"TRELK_CLIENT_SDK_CUSTOM_PARTITION", c.path}});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["ids"], c.ids) << c.path;
    // Changing the variable afterwards changes nothing.
    EXPECT_EQ(r.values["later"], c.ids) << c.path;
    std::string log = "DEBUG loading custom partitions located at " + c.path + "\n";
    if (!c.error.empty()) log += c.error + " path=" + c.path + "\n";
    EXPECT_EQ(r.values["log"], log) << c.path;
  }
  // Without the variable: the built-in document, said once.
  auto r = test_support::run_current_test_in_child({});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["ids"], BUILT_IN_IDS);
  EXPECT_EQ(r.values["log"], "DEBUG loading default partitions\n");
}

}  // namespace
}  // namespace nxr_sdk_pelvaneidentity::endpoint_lib
