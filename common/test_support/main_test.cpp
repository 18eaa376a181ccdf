// The main function of the test executables (main.cpp), seen from a child that runs one case.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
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

TEST(SkipFixture, FailsWithASkipInItsOutput) {
  if (std::getenv("KIV_SKIP_FIXTURE") == nullptr) return;
  std::printf("[  SKIPPED ] a line of a child's output, shown by its parent\n");  // as judge_rerun shows it
  ADD_FAILURE() << "the parent failed";
}

// ctest counts a skip only for a process that ended well: a case that skips and whose process
// then ends with another status is a failure, and its output is shown, as is a failed case whose
// output shows a skip (a parent printing its child's); a clean skip is still a skip, with its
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
  // The failure's output is shown; the clean skip's reason is in ctest's log.
  EXPECT_NE(r.out.find("a skip whose process then fails"), std::string::npos) << r.out;
  const auto log = test_support::TempDir::read(dir / "Testing/Temporary/LastTest.log");
  EXPECT_NE(log.find("the fixture's own reason"), std::string::npos) << log;
}

}  // namespace
