#pragma once
// Test helpers of the clients' endpoint rules: the shared fixture tables and a report of a
// client's process-wide table, for the child processes that build it.
//
//   features.json: "nxr" (everything, listing "nxr-global"), "nofips", "nods" and "nxr-us-gov"
//                  (with a suffix of its own), with the regions nofips-N, nods-N and gov-N.
//   no_nxr.json:   one partition "other" (region "o"), no "nxr".

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/log.hpp"
#include "nxr_endpoint_lib/partition.hpp"
#include "test_support/child.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_endpoint_lib::testdata {

inline const partition::PartitionResolver& fixture_table(std::string_view name) {
  static const auto read = [](std::string_view n) {
    auto table = partition::PartitionResolver::new_from_json(
        test_support::TempDir::read(std::string(KIV_SOURCE_DIR "/sdk/nxr_endpoint_lib/testdata/") + std::string(n)));
    if (!table) ADD_FAILURE() << table.error().message();
    return table.value_or(partition::PartitionResolver());
  };
  static const partition::PartitionResolver features = read("features.json");
  static const partition::PartitionResolver no_nxr = read("no_nxr.json");
  return name == "features.json" ? features : no_nxr;
}

// "nxr,nxr-cn,..."
inline std::string ids(const partition::PartitionResolver& table) {
  std::string out;
  for (const auto& p : table.partitions()) out += (out.empty() ? "" : ",") + p.id;
  return out;
}

inline const std::string BUILT_IN_IDS = "nxr,nxr-cn,nxr-eusc,nxr-iso,nxr-iso-b,nxr-iso-e,nxr-iso-f,nxr-us-gov";

// In a child: builds the table with `table()` under a log capture, then changes the variable and
// builds a resolver's copy; reports "ids", "later" and "log" (the lines of `log_target`, each
// "LEVEL message[ path=...]").
template <class Table, class Copy>
void report_table(std::string_view log_target, Table&& table, Copy&& copy_after_change) {
  ::base::log::ScopedCapture capture;
  test_support::child_report("ids", ids(table()));
  ::setenv("TRELK_CLIENT_SDK_CUSTOM_PARTITION", "/nonexistent/other.json", 1);
  test_support::child_report("later", ids(copy_after_change()));
  std::string lines;
  for (const auto& r : capture.records()) {
    if (r.target != log_target) continue;
    lines += std::string(::base::log::level_name(r.level)) + " " + r.message;
    if (!r.field("path").empty()) lines += " path=" + r.field("path");
    lines += "\n";
  }
  test_support::child_report("log", lines);
}

}  // namespace nxr_endpoint_lib::testdata
