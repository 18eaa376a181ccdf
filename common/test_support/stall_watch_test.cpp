#include "test_support/stall_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "test_support/child.hpp"
#include "test_support/wait.hpp"

namespace {

// A case that runs past the watch's limit is named while it still runs, with the threads of the
// process (the main thread among them); one that ends in time, and every case with the watch
// off, prints nothing.
TEST(StallWatch, ACaseThatRunsOnIsReportedWithItsThreads) {
  if (test_support::in_child()) {
    // Long enough for a report when one is due, then until it is printed whole.
    const bool due = std::string(std::getenv("KIV_TEST_STALL_SECONDS")) == "1";
    test_support::wait_until([] { return test_support::stall_watch::reports() > 0; },
                             due ? std::chrono::seconds(60) : std::chrono::milliseconds(1500));
    return;
  }
  const std::string line = "[  STALLED ] StallWatch.ACaseThatRunsOnIsReportedWithItsThreads has run for 1 s";
  auto due = test_support::run_current_test_in_child({{"KIV_TEST_STALL_SECONDS", "1"}});
  ASSERT_EQ(due.status, 0) << due.output;
  EXPECT_NE(due.output.find(line + "; the threads of the process:\n"), std::string::npos) << due.output;
  EXPECT_NE(due.output.find(" R ", due.output.find(line)), std::string::npos) << due.output;  // the watch itself

  for (const char* off : {"0", "5"}) {
    auto quiet = test_support::run_current_test_in_child({{"KIV_TEST_STALL_SECONDS", off}});
    ASSERT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_EQ(quiet.output.find("STALLED"), std::string::npos) << off << ": " << quiet.output;
  }
}

}  // namespace
