/*
 * Checks which partition table the resolver ends up with for different values of the custom
 * partition variable, and what is logged on the way. The parent run writes sample files and starts
 * one child per case; the child enters the same test, takes the early return and reports its
 * table. The parent then compares the reported ids and log with the row. Only the readable, valid
 * file yields custom ids; the other rows expect the built-in ones.
 */
#include "nxr_sdk_gavrel/endpoint_lib.hpp"

#include <gtest/gtest.h>

#include <string>

#include "nxr_endpoint_lib/testdata/tables.hpp"
#include "nxr_sdk_gavrel/config/endpoint.hpp"

namespace nxr_sdk_gavrel::endpoint_lib {
namespace {

using nxr_endpoint_lib::testdata::BUILT_IN_IDS;

// The raw literal keeps the doubled backslashes for the JSON parser, which decodes the pattern to
// ^c\-\d+$; the implicit region c-1 matches it.
constexpr std::string_view kCustom = R"({"partitions":[{"id":"custom","regionRegex":"^c\\-\\d+$",)"
                                     R"("outputs":{"name":"custom","dnsSuffix":"custom.example","dualStackDnsSuffix":"d",)"
                                     R"("supportsFIPS":true,"supportsDualStack":true,"implicitGlobalRegion":"c-1"}}]})";

void report_table() {
  // Both getters are passed as callables, so the table isn't touched before the helper calls them.
  nxr_endpoint_lib::testdata::report_table(
      log_target, [] -> const auto& { return DEFAULT_PARTITION_RESOLVER(); },
      [] { return config::endpoint::DefaultResolver().partition_resolver(); });
}

// Each row runs in a child process of its own, which builds the table at its first use.
TEST(GavrelPartitionTable, SourcesOfTheTable) {
  // Has to come before the set-up: a child that went on would write files and start children of
  // its own.
  if (test_support::in_child()) return report_table();
  test_support::TempDir dir;
  auto custom = dir.write("partitions.json", kCustom).string();
  // 22 ASCII bytes precede \xe9, hence index 22 in the expected message; the quote after it can't
  // continue a UTF-8 sequence, so the invalid part is 1 byte long.
  auto latin1 = dir.write("latin1.json", "{\"partitions\":[],\"x\":\"\xe9\"}").string();
  auto bad = dir.write("bad.json", R"({"partitions":[{"id":"x"}]})").string();
  // The first document alone would load, so this row shows that leftover tokens reject the whole
  // file.
  auto trailing = dir.write("trailing.json", std::string(kCustom) + "{}").string();
  auto missing = (dir / "missing.json").string();
  const std::string loading = "DEBUG loading custom partitions located at ";
  struct Case {
    std::optional<std::string> variable;
    std::string ids;
    std::string log;
  } cases[] = {
      {custom, "custom", loading + custom + "\n"},
      {std::nullopt, BUILT_IN_IDS, "DEBUG loading default partitions\n"},
      {"/tmp/\xff\xfe.json", BUILT_IN_IDS, "DEBUG loading default partitions\n"},
      {missing, BUILT_IN_IDS,
       loading + missing + "\nERROR should be able to read a custom partition JSON: No such file or directory (os error 2) path=" +
           missing + "\n"},
      {dir.path().string(), BUILT_IN_IDS,
       loading + dir.path().string() + "\nERROR should be able to read a custom partition JSON: Is a directory (os error 21) path=" +
           dir.path().string() + "\n"},
      {latin1, BUILT_IN_IDS,
       loading + latin1 +
           "\nERROR should be able to read a custom partition JSON: stream did not contain valid UTF-8: invalid utf-8 "
           "sequence of 1 bytes from index 22 path=" +
           latin1 + "\n"},
      {bad, BUILT_IN_IDS,
       loading + bad + "\nERROR valid JSON: failed to parse JSON: region regex must be defined path=" + bad + "\n"},
      {trailing, BUILT_IN_IDS,
       loading + trailing + "\nERROR valid JSON: failed to parse JSON: found more JSON tokens after completing parsing path=" +
           trailing + "\n"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    if (c.variable) env.emplace("TRELK_CLIENT_SDK_CUSTOM_PARTITION", *c.variable);
    auto r = test_support::run_current_test_in_child(env);
    // Stops at the first child that fails, with its output, as its reported values would mean
    // little.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["ids"], c.ids) << c.variable.value_or("unset");
    // A later change of the variable changes nothing.
    EXPECT_EQ(r.values["later"], c.ids) << c.variable.value_or("unset");
    EXPECT_EQ(r.values["log"], c.log);
  }
}

}  // namespace
}  // namespace nxr_sdk_gavrel::endpoint_lib
