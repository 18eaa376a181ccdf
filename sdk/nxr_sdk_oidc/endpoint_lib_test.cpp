/*
 * Checks the lazily built partition table in child processes, because its static is initialised
 * once per process and every case needs a fresh start. Each test body runs on both sides: the
 * parent starts the child and judges the values it reports, while the child takes the in_child
 * branch, does the work and reports.
 */
#include "nxr_sdk_oidc/endpoint_lib.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nxr_endpoint_lib/testdata/tables.hpp"
#include "nxr_sdk_oidc/config/endpoint.hpp"

namespace nxr_sdk_oidc::endpoint_lib {
namespace {

using nxr_endpoint_lib::testdata::BUILT_IN_IDS;

TEST(OidcPartitionTable, CustomFileAndItsFailures) {
  if (test_support::in_child()) {
    return nxr_endpoint_lib::testdata::report_table(
        log_target, [] -> const auto& { return DEFAULT_PARTITION_RESOLVER(); },
        [] { return config::endpoint::DefaultResolver().partition_resolver(); });
  }
  test_support::TempDir dir;
  auto good = dir.write("good.json", R"({"version":"1.1","partitions":[]})").string();
  auto bad = dir.write("bad.json", R"({"partitions":[{"id":"x","regionRegex":"x","outputs":{"name":"n"}}]})").string();
  auto missing = (dir / "missing.json").string();
  // A readable file with no partitions is accepted and gives an empty id list, whereas a missing
  // or malformed file falls back to the built-in ids and logs an error.
  struct Case {
    std::string path, ids, error;
  } cases[] = {
      {good, "", ""},
      {missing, BUILT_IN_IDS, "ERROR should be able to read a custom partition JSON: No such file or directory (os error 2)"},
      {bad, BUILT_IN_IDS, "ERROR valid JSON: failed to parse JSON: missing fields on outputs: missing dnsSuffix"},
  };
  for (const auto& c : cases) {
    auto r = test_support::run_current_test_in_child({{"TRELK_CLIENT_SDK_CUSTOM_PARTITION", c.path}});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["ids"], c.ids) << c.path;
    EXPECT_EQ(r.values["later"], c.ids) << c.path;
    std::string log = "DEBUG loading custom partitions located at " + c.path + "\n";
    if (!c.error.empty()) log += c.error + " path=" + c.path + "\n";
    // The whole log is compared, so an additional line fails the case as surely as a missing one.
    EXPECT_EQ(r.values["log"], log);
  }
}

TEST(OidcPartitionTable, ConcurrentFirstUseBuildsTheTableOnce) {
  if (test_support::in_child()) {
    ::base::log::ScopedCapture capture;
    // A start gate: the threads spin until it opens, so that their first uses of the table
    // overlap.
    std::atomic<bool> go{false};
    // Sized before the threads start; each thread writes its own index and the reads follow join,
    // so no lock is needed.
    std::vector<std::string> urls(8);
    std::vector<const void*> tables(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        config::endpoint::DefaultResolver resolver;
        auto r = resolver.resolve_endpoint(*config::endpoint::ParamsBuilder().region("eu-east-" + std::to_string(i)).build());
        urls[i] = (*r.ready())->url();
        tables[i] = &DEFAULT_PARTITION_RESOLVER();
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    int loads = 0;
    for (const auto& r : capture.records()) loads += r.message == "loading default partitions";
    std::string wrong;
    for (int i = 0; i < 8; ++i) {
      // Equal addresses show that the threads share one table and not equal copies.
      if (urls[i] != "https://oidc.eu-east-" + std::to_string(i) + ".orvanecloud.com" || tables[i] != tables[0]) {
        wrong += urls[i] + ";";
      }
    }
    test_support::child_report("loads", std::to_string(loads));
    test_support::child_report("wrong", wrong);
    return;
  }
  auto r = test_support::run_current_test_in_child({});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["loads"], "1");
  EXPECT_EQ(r.values["wrong"], "");
}

}  // namespace
}  // namespace nxr_sdk_oidc::endpoint_lib
