#include "nxr_sdk_sso/endpoint_lib.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nxr_endpoint_lib/testdata/tables.hpp"
#include "nxr_sdk_gavrel/config/endpoint.hpp"
#include "nxr_sdk_gavrel/endpoint_lib.hpp"
#include "nxr_sdk_sso/config/endpoint.hpp"

namespace nxr_sdk_sso::endpoint_lib {
namespace {

using nxr_endpoint_lib::testdata::ids;

std::string one_partition(std::string_view id) {
  return R"({"partitions":[{"id":")" + std::string(id) +
         R"(","regionRegex":"^c\\-\\d+$","outputs":{"name":"n","dnsSuffix":"s","dualStackDnsSuffix":"d",)"
         R"("supportsFIPS":true,"supportsDualStack":true,"implicitGlobalRegion":"c-1"}}]})";
}

TEST(SsoPartitionTable, EachClientBuildsItsOwnTableAtItsFirstUse) {
  if (test_support::in_child()) {
    ::base::log::ScopedCapture capture;
    std::string gavrel = ids(nxr_sdk_gavrel::endpoint_lib::DEFAULT_PARTITION_RESOLVER());
    ::setenv("TRELK_CLIENT_SDK_CUSTOM_PARTITION", std::getenv("SECOND_FILE"), 1);
    std::string sso = ids(DEFAULT_PARTITION_RESOLVER());
    std::string targets;
    for (const auto& r : capture.records()) targets += r.target + ";";
    test_support::child_report("ids", gavrel + "|" + sso);
    test_support::child_report("targets", targets);
    return;
  }
  test_support::TempDir dir;
  auto first = dir.write("first.json", one_partition("first")).string();
  auto second = dir.write("second.json", one_partition("second")).string();
  auto r = test_support::run_current_test_in_child(
      {{"TRELK_CLIENT_SDK_CUSTOM_PARTITION", first}, {"SECOND_FILE", second}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["ids"], "first|second");
  EXPECT_EQ(r.values["targets"], "nxr_sdk_gavrel::endpoint_lib;nxr_sdk_sso::endpoint_lib;");
}

// Eight threads reach both clients' tables for the first time together: each table is built
// once and every thread sees the same answers.
TEST(SsoPartitionTable, ConcurrentFirstUseBuildsEachTableOnce) {
  if (test_support::in_child()) {
    ::base::log::ScopedCapture capture;
    struct Seen {
      std::string gavrel_url, sso_url;
      const void* gavrel_table = nullptr;
      const void* sso_table = nullptr;
    };
    std::atomic<bool> go{false};
    std::vector<Seen> seen(8);
    std::vector<std::thread> threads;
    auto region_of = [](int i) { return "ap-east-" + std::to_string(40 + i); };  // unlisted: found by the pattern
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        nxr_sdk_gavrel::config::endpoint::DefaultResolver gavrel;
        config::endpoint::DefaultResolver sso;
        auto a = gavrel.resolve_endpoint(*nxr_sdk_gavrel::config::endpoint::Params::builder().region(region_of(i)).build());
        auto b = sso.resolve_endpoint(*config::endpoint::ParamsBuilder().region(region_of(i)).build());
        seen[i] = {(*a.ready())->url(), (*b.ready())->url(), &nxr_sdk_gavrel::endpoint_lib::DEFAULT_PARTITION_RESOLVER(),
                   &DEFAULT_PARTITION_RESOLVER()};
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    int loads = 0;
    for (const auto& r : capture.records()) loads += r.message == "loading default partitions";
    std::string disagreement;
    for (int i = 0; i < 8; ++i) {
      if (seen[i].gavrel_url != "https://gavrel." + region_of(i) + ".orvanecloud.com" ||
          seen[i].sso_url != "https://portal.sso." + region_of(i) + ".orvanecloud.com" ||
          seen[i].gavrel_table != seen[0].gavrel_table || seen[i].sso_table != seen[0].sso_table) {
        disagreement += seen[i].gavrel_url + " " + seen[i].sso_url + "; ";
      }
    }
    test_support::child_report("loads", std::to_string(loads));
    test_support::child_report("disagreement", disagreement);
    return;
  }
  auto r = test_support::run_current_test_in_child({});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["loads"], "2");
  EXPECT_EQ(r.values["disagreement"], "");
}

}  // namespace
}  // namespace nxr_sdk_sso::endpoint_lib
