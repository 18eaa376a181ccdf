// The main function of the test executables (main.cpp), seen from a child that runs one case.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "base/process.hpp"
#include "test_support/child.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace {

// A process-wide table of the usual kind: built on first use, destroyed with the static objects.
const std::vector<std::string>& exit_table() {
  static const std::vector<std::string> table(64, std::string(64, 'x'));
  return table;
}

base::awaitable<void> read_table_forever(std::shared_ptr<std::atomic<long>> reads) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    const std::vector<std::string> copy = exit_table();
    reads->fetch_add(static_cast<long>(copy.size()));
    co_await boost::asio::post(ex, boost::asio::use_awaitable);
  }
}

// Tasks a case leaves running (a telemetry send, say) stop with the runtime's workers once the
// cases are done, before the static objects they read are destroyed: the executable ends cleanly
// (the sanitizer builds report the reads of the destroyed table otherwise, or the process dies).
TEST(TestMain, TasksLeftRunningStopBeforeTheStaticObjectsGo) {
  if (test_support::in_child()) {
    auto reads = std::make_shared<std::atomic<long>>(0);
    for (int i = 0; i < 4; ++i) base::spawn(read_table_forever(reads), "table reader");
    ASSERT_TRUE(test_support::wait_until([&] { return reads->load() > 10000; }));
    return;  // they run on as the cases end
  }
  for (int run = 0; run < 3; ++run) {
    auto r = test_support::run_current_test_in_child({});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
  }
}

// The case and the suite for the one below, which runs this executable on them with
// KIV_END_FIXTURE set to a way of ending it; otherwise they pass at once.
TEST(EndFixture, Ends) {
  const char* how_set = std::getenv("KIV_END_FIXTURE");
  if (how_set == nullptr) return;
  const std::string how = how_set;
  if (how == "exit after a failure") {
    ADD_FAILURE() << "the case failed before its end";
    std::exit(0);
  }
  if (how == "exit with the skip code") std::exit(77);
  if (how == "_exit") ::_exit(0);
  if (how == "_Exit") std::_Exit(0);
  if (how == "quick_exit") std::quick_exit(0);
  if (how == "exit from another thread") {
    std::thread([] { std::exit(0); }).detach();
    for (;;) ::pause();
  }
}

class EndBetweenCasesFixture : public ::testing::Test {
 public:
  static void TearDownTestSuite() {
    if (const char* how = std::getenv("KIV_END_FIXTURE"); how != nullptr && std::string(how) == "between cases") {
      std::exit(0);
    }
  }
};

TEST_F(EndBetweenCasesFixture, Passes) {}

// An executable that ends before its cases are done never ends with 0 or the skip exit code,
// whatever ends it, from whichever thread, during a case or between two, under ctest's flag and
// without it; its line still names the case. A death test's child keeps the status it ends with.
TEST(TestMain, AnEndBeforeTheCasesAreDoneFails) {
  struct Row {
    const char* how;
    const char* filter;
    std::string line;
  };
  const std::string during = " during EndFixture.Ends\n";
  for (const auto& row : {Row{"exit after a failure", "EndFixture.Ends", "exit(0) called" + during},
                          Row{"exit with the skip code", "EndFixture.Ends", "exit(77) called" + during},
                          Row{"_exit", "EndFixture.Ends", "_exit(0) called" + during},
                          Row{"_Exit", "EndFixture.Ends", "_Exit(0) called" + during},
                          Row{"quick_exit", "EndFixture.Ends", "quick_exit(0) called" + during},
                          Row{"exit from another thread", "EndFixture.Ends", "exit(0) called" + during},
                          Row{"between cases", "EndBetweenCasesFixture.*:SkipFixture.SkipsCleanly",
                              "exit(0) called outside any case\n"}}) {
    for (const bool under_ctest : {false, true}) {
      SCOPED_TRACE(std::string(row.how) + (under_ctest ? ", under ctest's flag" : ", by hand"));
      auto cmd = base::process::Command("/proc/self/exe");
      cmd.arg(std::string("--gtest_filter=") + row.filter).env("KIV_END_FIXTURE", row.how);
      cmd.env_remove("GTEST_TOTAL_SHARDS").env_remove("GTEST_SHARD_INDEX");
      if (under_ctest) cmd.arg("--kiv_skip_exit_code=77");
      const auto r = test_support::run(std::move(cmd));
      EXPECT_NE(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.status, 77) << r.out << r.err;
      EXPECT_LT(r.status, 128) << "ended by a signal:\n" << r.out << r.err;
      EXPECT_NE(r.err.find("[  ENDED   ] " + row.line), std::string::npos) << r.err;
    }
  }
  // The child of a death test is judged by its parent, on the status it ended with.
  EXPECT_EXIT(std::_Exit(0), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(77), ::testing::ExitedWithCode(77), "");
}

// Under ctest's flag, a run that selects no case fails and says why; run by hand it still ends
// with 0, as gtest has it.
TEST(TestMain, ARunUnderCtestThatSelectsNoCaseFails) {
  struct Row {
    const char* name;
    const char* filter;
    std::map<std::string, std::string> env;
    std::string why;
  };
  for (const auto& row :
       {Row{"a filter that matches no case", "NoSuch.Case", {}, "matches no case of this executable"},
        Row{"a case in another shard", "EndFixture.Ends", {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "1"}},
            "matches 1 case, which falls in another shard than this run's (GTEST_SHARD_INDEX=1 of "
            "GTEST_TOTAL_SHARDS=2)"},
        Row{"a filter that takes every case away", "EndFixture.*-*.Ends", {}, "matches no case of this executable"}}) {
    SCOPED_TRACE(row.name);
    for (const bool under_ctest : {false, true}) {
      auto cmd = base::process::Command("/proc/self/exe");
      cmd.arg(std::string("--gtest_filter=") + row.filter);
      cmd.env_remove("GTEST_TOTAL_SHARDS").env_remove("GTEST_SHARD_INDEX").env_remove("KIV_END_FIXTURE");
      for (const auto& [name, value] : row.env) cmd.env(name, value);
      if (under_ctest) cmd.arg("--kiv_skip_exit_code=77");
      const auto r = test_support::run(std::move(cmd));
      if (!under_ctest) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find("[  FAILED  ] no case ran: the filter \"" + std::string(row.filter) + "\" " + row.why),
                std::string::npos)
          << r.err;
    }
  }
}

// Cases for the one below, which runs them through ctest with KIV_SKIP_FIXTURE set; otherwise
// they pass at once.
TEST(SkipFixture, SkipsCleanly) {
  if (std::getenv("KIV_SKIP_FIXTURE") == nullptr) return;
  GTEST_SKIP() << "the fixture's own reason";
}

TEST(SkipFixture, SkipsThenItsProcessFails) {
  if (std::getenv("KIV_SKIP_FIXTURE") == nullptr) return;
  std::atexit([] { std::_Exit(3); });  // as a crash in a static destructor would, after the skip
  GTEST_SKIP() << "a skip whose process then fails";
}

TEST(SkipFixture, EndsWithTheSkipCodeDuringTheCase) {
  if (std::getenv("KIV_SKIP_FIXTURE") == nullptr) return;
  std::exit(77);  // the skip exit code, from the code under test
}

TEST(SkipFixture, FailsWithASkipInItsOutput) {
  if (std::getenv("KIV_SKIP_FIXTURE") == nullptr) return;
  std::printf("[  SKIPPED ] a line of a child's output, shown by its parent\n");  // as judge_rerun shows it
  ADD_FAILURE() << "the parent failed";
}

// ctest counts a skip only for a process that ended well: a case that skips and whose process
// then ends with another status is a failure, and its output is shown, as is a failed case whose
// output shows a skip (a parent printing its child's) and one whose code ends the process with
// the skip exit code; a clean skip is still a skip, with its
// reason. The build's own test list is read (so the properties the build gives its tests are the
// ones checked), from a folder of the case's own where ctest keeps its logs.
TEST(TestMain, CtestCountsASkipOnlyForAProcessThatEndedWell) {
  test_support::TempDir dir;
  dir.write("CTestTestfile.cmake", "subdirs([==[" KIV_BINARY_DIR "/common/test_support]==])\n");
  auto cmd = base::process::Command("ctest");
  cmd.args({"--test-dir", dir.path().string(), "-R", "^test_support\\.SkipFixture\\.", "--output-on-failure",
            "--no-tests=error"})
      .env("KIV_SKIP_FIXTURE", "1");
  const auto r = test_support::run(std::move(cmd));
  EXPECT_NE(r.status, 0) << r.out << r.err;
  const auto line_of = [&](std::string_view name) {
    const auto at = r.out.find(name);
    if (at == std::string::npos) return std::string();
    return r.out.substr(at, r.out.find('\n', at) - at);
  };
  EXPECT_NE(line_of("SkipFixture.SkipsCleanly ").find("Skipped"), std::string::npos) << r.out;
  EXPECT_NE(line_of("SkipFixture.SkipsThenItsProcessFails ").find("Failed"), std::string::npos) << r.out;
  EXPECT_NE(line_of("SkipFixture.FailsWithASkipInItsOutput ").find("Failed"), std::string::npos) << r.out;
  EXPECT_NE(line_of("SkipFixture.EndsWithTheSkipCodeDuringTheCase ").find("Failed"), std::string::npos) << r.out;
  // The failure's output is shown; the clean skip's reason is in ctest's log.
  EXPECT_NE(r.out.find("a skip whose process then fails"), std::string::npos) << r.out;
  const auto log = test_support::TempDir::read(dir / "Testing/Temporary/LastTest.log");
  EXPECT_NE(log.find("the fixture's own reason"), std::string::npos) << log;
}

}  // namespace
