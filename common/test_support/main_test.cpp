// The main function of the test executables (main.cpp), seen from a child that runs one case.

#include <elf.h>
#include <err.h>
#include <link.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/file.hpp"
#include "base/runtime.hpp"
#include "base/process.hpp"
#include "test_support/child.hpp"
#include "test_support/early_end.hpp"
#include "test_support/end_fixture.hpp"
#include "test_support/env.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/record.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace {

// A mock that a case holds in a static object, for a row below.
class Called {
 public:
  MOCK_METHOD(void, call, ());
};

// The folder of `n` files in the process's own folder that the rows below have removed as the
// process ends ("full/0" ... ), left to that folder's removal; and paths of a few of them.
std::vector<std::string>* fill_own_folder(int n) {
  const auto full = test_support::temp_root::path() / "full";
  std::filesystem::create_directory(full);
  auto* probes = new std::vector<std::string>;  // read as the process ends: never destroyed
  for (int i = 0; i < n; ++i) {
    const std::string path = (full / std::to_string(i)).string();
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (i % 500 == 0) probes->push_back(path);
  }
  return probes;
}

// Recurses until the stack is gone (each frame keeps a page of its own, which the compiler
// cannot fold away); the depth it stops at is never reached.
std::atomic<long> g_overflow_depth{1L << 40};
[[gnu::noinline]] int overflow_the_stack(volatile char* previous, long depth = 0) {
  volatile char page[4096];
  page[0] = previous != nullptr ? previous[0] : 1;
  if (depth == g_overflow_depth.load()) return page[0];
  return overflow_the_stack(page, depth + 1) + page[1];
}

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

// A case that runs before the fixture below, and fails when KIV_END_FIXTURE_FIRST asks it to.
TEST(EndFixtureFirst, FailsWhenAsked) {
  if (std::getenv("KIV_END_FIXTURE_FIRST") != nullptr) ADD_FAILURE() << "the first case failed";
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
  // Statuses past 255: the parent sees the low byte only.
  if (how == "exit(256)") std::exit(256);
  if (how == "exit(-256)") std::exit(-256);
  if (how == "_exit(256)") ::_exit(256);
  if (how == "quick_exit(256)") std::quick_exit(256);
  if (how == "exit(333)") std::exit(333);
  if (how == "_Exit(333)") std::_Exit(333);
  if (how == "a failure, then an exit handler's exit(256)") {
    std::atexit([] { std::exit(256); });  // as a raw waitpid status handed to exit() would
    ADD_FAILURE() << "the case failed";
  }
  // A worker's end that races the end of the case: the worker removes the process's temporary
  // folders before it ends (here a full one), while the case ends and main returns. The case
  // ends once the worker's end has begun (its mark is the first thing it does), however late
  // the machine lets the worker run.
  if (how.starts_with("a worker's")) {
    static const test_support::TempDir full;
    for (int i = 0; i < 3000; ++i) std::ofstream(full / std::to_string(i)) << i;
    if (how == "a worker's _exit(0)") std::thread([] { ::_exit(0); }).detach();
    if (how == "a worker's _exit(3)") std::thread([] { ::_exit(3); }).detach();
    if (how == "a worker's exit(0) behind a slow exit handler") {
      std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
      std::thread([] { std::exit(0); }).detach();
    }
    while (!test_support::early_end::end_called()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (how == "a vfork child's _exit, then errx(0)") {
    if (const pid_t pid = ::vfork(); pid == 0) ::_exit(0);
    else if (pid > 0) ::waitpid(pid, nullptr, 0);
    ::errx(0, "errx ends the case");
  }
  // Ends that no function of the tests' main sees.
  if (how == "exit_group(0)") ::syscall(SYS_exit_group, 0);
  if (how == "exit_group(0) in an at_quick_exit handler") {
    std::at_quick_exit([] { ::syscall(SYS_exit_group, 0); });
    std::quick_exit(0);
  }
  if (how == "a failure, then exit_group(0) in a static destructor") {
    static const struct EndsInItsDestructor {
      ~EndsInItsDestructor() { ::syscall(SYS_exit_group, 0); }
    } ends;
    ADD_FAILURE() << "the case failed";
  }
  if (how == "a failure, then _exit(0) in a static destructor") {
    static const struct EndsInItsDestructor {
      ~EndsInItsDestructor() { ::_exit(0); }
    } ends;
    ADD_FAILURE() << "the case failed";
  }
  if (how == "_exit(3) in a static destructor") {
    static const struct EndsInItsDestructor {
      ~EndsInItsDestructor() { ::_exit(3); }
    } ends;
  }
  if (how == "execv(/bin/true)") {
    char arg0[] = "true";
    char* const args[] = {arg0, nullptr};
    ::execv("/bin/true", args);
  }
  if (how == "end_case_as_skipped") test_support::end_case_as_skipped("the machine refuses it");
  if (how == "a failure, then end_case_as_skipped") {
    ADD_FAILURE() << "the case failed before its end";
    test_support::end_case_as_skipped("the machine refuses it");
  }
  // A task the case leaves running adds a failure as the runtime stops, after the last case. The
  // case ends once the job runs: the runtime's stop waits for a running job, and drops a queued one.
  if (how == "a failure as the runtime stops") {
    static std::atomic<bool> running{false};
    base::Runtime::global().blocking().post([] {
      running.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ADD_FAILURE() << "a failure as the runtime stops";
    });
    while (!running.load()) std::this_thread::yield();
  }
  // Failures that come once the record is out.
  if (how == "a failure in an exit handler") std::atexit([] { ADD_FAILURE() << "a failure in an exit handler"; });
  if (how == "a failure in a static destructor") {
    static const struct FailsInItsDestructor {
      ~FailsInItsDestructor() { ADD_FAILURE() << "a failure in a static destructor"; }
    } fails;
  }
  if (how == "a static mock's unmet expectation") {
    static Called called;
    EXPECT_CALL(called, call()).Times(1);
  }
  if (how == "a thread's failure as an exit handler runs") {
    static std::atomic<bool> exiting{false};
    std::atexit([] {
      exiting.store(true);
      std::this_thread::sleep_for(std::chrono::seconds(5));
    });
    std::thread([] {
      while (!exiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ADD_FAILURE() << "a thread's failure as an exit handler runs";
    }).detach();
  }
  if (how == "chdir(/)") {
    ASSERT_EQ(::chdir("/"), 0) << std::strerror(errno);
  }
  // A child that runs on after the case (it holds the record's channel and the standard
  // streams' files): its pid for the test, and its end 20 s later.
  if (how == "a child left running") {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
      const struct timespec a_while {20, 0};
      ::nanosleep(&a_while, nullptr);
      ::syscall(SYS_exit_group, 0);
    }
    std::ofstream(std::getenv("KIV_END_FIXTURE_PID")) << pid << "\n";
  }
  // A folder full of files, for its removal to take a while.
  if (how == "a full folder") delete fill_own_folder(20'000);
  // Ends that no handler of the run sees through: its stack overflows (on the case's thread, or
  // on a worker of its own), a SIGKILL.
  if (how == "a stack overflow") overflow_the_stack(nullptr);
  if (how == "a stack overflow on a worker") {
    std::thread([] { overflow_the_stack(nullptr); }).join();
  }
  // A death test while the variables that name the run's folders are out of the environment: its
  // child makes a directory, and dies without removing it.
  if (how == "a death test without the folders' variables") {
    const test_support::ScopedEnv own(test_support::temp_root::kVariable, std::nullopt);
    const test_support::ScopedEnv readable(test_support::temp_root::kReadableVariable, std::nullopt);
    EXPECT_DEATH(
        {
          const test_support::TempDir made;
          std::ofstream(made / "f") << "f";
          std::abort();
        },
        "");
  }
  // A thread that forks every millisecond while the main thread takes a TERM (and removes a full
  // folder in its handler): the forked children write their pids and wait for a signal.
  if (how == "forks as a TERM ends the process") {
    (void)fill_own_folder(20'000);
    static std::atomic<int> forked{0};
    const int pids = ::open(std::getenv("KIV_END_FIXTURE_PID"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::thread([pids] {
      while (forked.load() < 400) {
        if (const pid_t pid = ::fork(); pid == 0) {
          char line[24];
          const auto end = std::to_chars(line, line + sizeof line - 1, ::getpid()).ptr;
          *end = '\n';
          (void)!::write(pids, line, static_cast<std::size_t>(end + 1 - line));
          for (;;) ::pause();
        }
        forked.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }).detach();
    while (forked.load() < 5) std::this_thread::yield();
    ::raise(SIGTERM);
  }
  // A fatal signal on a worker while the exit handlers run, the exit going on meanwhile.
  if (how == "an abort on a worker as the exit runs" || how == "a TERM on a worker as the exit runs") {
    const char* delay = std::getenv("KIV_END_FIXTURE_DELAY_US");
    test_support::end_fixture::signal_as_the_exit_runs(how == "an abort on a worker as the exit runs" ? SIGABRT : SIGTERM,
                                                       std::chrono::microseconds(delay ? std::atol(delay) : 0));
  }
  // Statuses past 255 once the record is out.
  if (how == "an exit handler's _exit(256)") std::atexit([] { ::_exit(256); });
  if (how == "a static destructor's _Exit(512)") {
    static const struct EndsInItsDestructor {
      ~EndsInItsDestructor() { std::_Exit(512); }
    } ends;
  }
  if (how == "abort") std::abort();
  if (how == "SIGKILL") ::raise(SIGKILL);
  if (how == "a failure") ADD_FAILURE() << "the case failed";
  if (how == "wait for a signal") {
    std::ofstream(std::getenv("KIV_END_FIXTURE_PID")) << ::getpid() << "\n";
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

// A pass is proved by the record that the run writes as its cases are done, never by an exit
// status alone: each row ends its process in a way that the tests' main does not see, or sees too
// late, or with a status that reads as a pass or a skip, and fails, by hand and under ctest's flag
// alike, with its line. The rows below them keep their words.
TEST(TestMain, OnlyTheRunsRecordMakesAPass) {
  struct Row {
    const char* how;
    std::string filter = "EndFixture.Ends";
    // What a failing run prints (the judge's line, or the run's own where a race picks which one
    // ends the process); the status it must end with, or nullopt for any failure.
    std::string line;
    std::optional<int> status = std::nullopt;
    std::map<std::string, std::string> env = {};
    bool flag_only = false;
  };
  const std::string before = "[  ENDED   ] the process ended with 0 before its cases were done, during EndFixture.Ends";
  const std::string before_77 = "[  ENDED   ] the process ended with 77 before its cases were done, during EndFixture.Ends";
  const std::string record_1 = "[  ENDED   ] the process ended with 0, but its record says 1";
  const std::string failed_after =
      "[  ENDED   ] the process ended with 1, as a failure came after its record was written (see Failure above)";
  // Folders of the run's own, which it removes as it ends (a child of this process would leave
  // them to this one).
  const std::map<std::string, std::string> own_folders = {{test_support::temp_root::kVariable, ""},
                                                           {test_support::temp_root::kReadableVariable, ""}};
  const Row rows[] = {
      {.how = "exit(256)", .line = before, .status = 1},
      {.how = "exit(-256)", .line = before, .status = 1},
      {.how = "_exit(256)", .line = before, .status = 1},
      {.how = "quick_exit(256)", .line = before, .status = 1},
      {.how = "exit(333)", .line = before_77, .status = 1},
      {.how = "_Exit(333)", .line = before_77, .status = 1},
      {.how = "a failure, then an exit handler's exit(256)", .line = record_1, .status = 1},
      {.how = "a worker's _exit(0)", .line = "[  ENDED   ] _exit(0) called during EndFixture.Ends", .env = own_folders},
      {.how = "a worker's _exit(3)", .line = "[  ENDED   ] _exit(3) called during EndFixture.Ends", .env = own_folders},
      {.how = "a worker's exit(0) behind a slow exit handler",
       .line = "[  ENDED   ] exit(0) called during EndFixture.Ends",
       .env = own_folders},
      {.how = "a vfork child's _exit, then errx(0)", .line = before, .status = 1},
      {.how = "exit_group(0)", .line = before, .status = 1},
      {.how = "exit_group(0) in an at_quick_exit handler", .line = before, .status = 1},
      {.how = "a failure, then exit_group(0) in a static destructor", .line = record_1, .status = 1},
      {.how = "execv(/bin/true)", .line = before, .status = 1},
      {.how = "abort",
       .filter = "EndFixture.Ends:SkipFixture.SkipsCleanly",
       .line = "[  FAILED  ] no case ran: the repeat count is 0 (--gtest_repeat or GTEST_REPEAT)",
       .status = 1,
       .env = {{"GTEST_REPEAT", "0"}},
       .flag_only = true},
      {.how = "_exit", .line = before, .status = 1, .env = {{"KIV_TEST_CHILD", "1"}}},
      {.how = "exit with the skip code",
       .line = "KIV_TEST_RECORD=1:00 names no record channel that a parent handed down",
       .status = 1,
       .env = {{"KIV_TEST_RECORD", "1:00"}}},
      {.how = "SIGKILL",
       .line = "[  ENDED   ] the process was ended by signal 9 (SIGKILL) before its cases were done, during EndFixture.Ends",
       .status = 128 + SIGKILL},
      {.how = "abort",
       .line = "[  ENDED   ] the process was ended by signal 6 (SIGABRT) before its cases were done, during EndFixture.Ends",
       .status = 128 + SIGABRT},
      // A case ended as skipped is a failure where it failed first, where a case before it
      // failed, and where cases were still to go; a failure that a task adds as the runtime stops
      // is the run's.
      {.how = "a failure, then end_case_as_skipped",
       .line = "[  FAILED  ] EndFixture.Ends failed, and then ended the process as skipped: the machine refuses it",
       .status = 1},
      {.how = "end_case_as_skipped",
       .filter = "EndFixtureFirst.FailsWhenAsked:EndFixture.Ends",
       .line = "[  FAILED  ] EndFixtureFirst.FailsWhenAsked",
       .status = 1,
       .env = {{"KIV_END_FIXTURE_FIRST", "1"}}},
      {.how = "end_case_as_skipped",
       .filter = "EndFixture.Ends:EndBetweenCasesFixture.Passes",
       .line = "[  FAILED  ] the process ended during EndFixture.Ends, before 1 more case of this run, which never ran",
       .status = 1},
      {.how = "a failure as the runtime stops", .line = "a failure as the runtime stops", .status = 1},
      // A failure once the record is out ends the process, and its judge says why.
      {.how = "a failure in an exit handler", .line = failed_after, .status = 1},
      {.how = "a failure in a static destructor", .line = failed_after, .status = 1},
      {.how = "a static mock's unmet expectation", .line = failed_after, .status = 1},
      {.how = "a thread's failure as an exit handler runs", .line = failed_after, .status = 1},
      // A status past 255 once the record is out, which a parent would read as 0.
      {.how = "an exit handler's _exit(256)", .line = "[  ENDED   ] the process ended with 1, but its record says 0",
       .status = 1},
      {.how = "a static destructor's _Exit(512)",
       .line = "[  ENDED   ] the process ended with 1, but its record says 0",
       .status = 1},
      // The rows that keep their words: a failure is 1 and an exit after the cases are done
      // keeps the run's status.
      {.how = "a failure", .line = "[  FAILED  ] EndFixture.Ends", .status = 1},
      {.how = "a failure, then _exit(0) in a static destructor", .line = record_1, .status = 1},
      {.how = "_exit(3) in a static destructor",
       .line = "[  ENDED   ] the process ended with 3, but its record says 0",
       .status = 3},
  };
  for (const auto& row : rows) {
    for (const bool under_ctest : {false, true}) {
      if (row.flag_only && !under_ctest) continue;
      SCOPED_TRACE(std::string(row.how) + (under_ctest ? ", under ctest's flag" : ", by hand"));
      auto cmd = base::process::Command("/proc/self/exe");
      cmd.arg("--gtest_filter=" + row.filter).env("KIV_END_FIXTURE", row.how);
      cmd.env_remove("GTEST_TOTAL_SHARDS").env_remove("GTEST_SHARD_INDEX");
      for (const auto& [name, value] : row.env) cmd.env(name, value);
      if (under_ctest) cmd.arg("--kiv_skip_exit_code=77");
      const auto r = test_support::run(std::move(cmd));
      if (row.status) {
        EXPECT_EQ(r.status, *row.status) << r.out << r.err;
      } else {
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.status, 77) << r.out << r.err;
      }
      EXPECT_NE((r.out + r.err).find(row.line), std::string::npos) << r.out << r.err;
    }
  }
  // A pass is 0, a skip 77 under ctest's flag (0 by hand), however the case is started (with a
  // skip's message of any length, without standard input and output, by a parent that ignores
  // SIGCHLD), and a run process's line tells nothing of a judge when it ends well.
  struct Kept {
    const char* name;
    const char* filter;
    std::map<std::string, std::string> env;
    int skip_status;
    std::vector<std::string> wrapper = {};
  };
  const std::vector<std::string> closed_streams = {"/bin/sh", "-c", "exec 0<&- 1>&-; exec \"$0\" \"$@\""};
  const std::vector<std::string> chld_ignored = {"/bin/bash", "-c", "trap '' CHLD; exec \"$0\" \"$@\""};
  const Kept kept[] = {
      {"a pass", "EndFixture.Ends", {}, 0},
      {"a skip", "SkipFixture.SkipsCleanly", {{"KIV_SKIP_FIXTURE", "1"}}, 77},
      {"a skip with a reason of 100 KiB", "SkipFixture.SkipsWithALongReason", {{"KIV_SKIP_FIXTURE", "1"}}, 77},
      {"a case ended as skipped", "EndFixture.Ends", {{"KIV_END_FIXTURE", "end_case_as_skipped"}}, 77},
      {"a pass without standard input and output", "EndFixture.Ends", {}, 0, closed_streams},
      {"a pass whose parent ignores SIGCHLD", "EndFixture.Ends", {}, 0, chld_ignored},
  };
  for (const auto& row : kept) {
    for (const bool under_ctest : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (under_ctest ? ", under ctest's flag" : ", by hand"));
      std::vector<std::string> argv = row.wrapper;
      argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
      auto cmd = base::process::Command::from_argv(std::move(argv));
      cmd.arg(std::string("--gtest_filter=") + row.filter).env_remove("KIV_END_FIXTURE").env_remove("KIV_SKIP_FIXTURE");
      cmd.env_remove("GTEST_TOTAL_SHARDS").env_remove("GTEST_SHARD_INDEX").env_remove("GTEST_REPEAT");
      for (const auto& [name, value] : row.env) cmd.env(name, value);
      if (under_ctest) cmd.arg("--kiv_skip_exit_code=77");
      const auto r = test_support::run(std::move(cmd));
      EXPECT_EQ(r.status, under_ctest ? row.skip_status : 0) << r.out << r.err;
      EXPECT_EQ(r.err.find("[  ENDED   ]"), std::string::npos) << r.err;
    }
  }
}

// 0 is a pass and 1 a failure: neither is a skip exit code.
TEST(TestMain, TheSkipExitCodeIsNeitherAPassNorAFailure) {
  for (const char* code : {"0", "1"}) {
    auto cmd = base::process::Command("/proc/self/exe");
    cmd.args({"--gtest_filter=EndFixture.Ends", std::string("--kiv_skip_exit_code=") + code}).env_remove("KIV_END_FIXTURE");
    const auto r = test_support::run(std::move(cmd));
    EXPECT_EQ(r.status, 2) << code << r.out << r.err;
    EXPECT_NE(r.err.find("--kiv_skip_exit_code= takes an exit code from 2 to 255"), std::string::npos) << r.err;
  }
}

// Whether `pid` names a process that runs (not gone, and no zombie that nobody reaped yet): for
// processes that are not this one's children.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field, name, state;
  return static_cast<bool>(stat >> field >> name >> state) && state != "Z";
}

// A run of this executable on `filter` under ctest's flag (or by hand), with folders of its own in
// `tmpdir` (which it removes as it ends, where a child of this process would leave them to this
// one).
base::process::Command run_with_own_folders(const std::string& filter, const std::string& tmpdir,
                                            bool under_ctest = true) {
  auto cmd = base::process::Command("/proc/self/exe");
  cmd.arg("--gtest_filter=" + filter);
  if (under_ctest) cmd.arg("--kiv_skip_exit_code=77");
  cmd.env("TMPDIR", tmpdir)
      .env(test_support::temp_root::kVariable, "")
      .env(test_support::temp_root::kReadableVariable, "")
      .env_remove("GTEST_TOTAL_SHARDS")
      .env_remove("GTEST_SHARD_INDEX")
      .set_stdin(base::process::Stdio::Null);
  return cmd;
}

// The same for EndFixture.Ends, which ends as `how` says.
base::process::Command end_fixture_with_own_folders(const std::string& how, const std::string& tmpdir,
                                                    bool under_ctest = true) {
  auto cmd = run_with_own_folders("EndFixture.Ends", tmpdir, under_ctest);
  cmd.env("KIV_END_FIXTURE", how);
  return cmd;
}

// The pid a fixture writes to `file`, once it is there (nullopt after `limit`).
std::optional<pid_t> pid_from(const std::filesystem::path& file, std::chrono::seconds limit = std::chrono::seconds(60),
                              const std::function<bool()>& gone = [] { return false; }) {
  pid_t pid = 0;
  const bool found = test_support::wait_until([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid) || gone();
  }, limit);
  if (!found || pid <= 0) return std::nullopt;
  return pid;
}

// A signal to the judge whose default ends a process (a TERM, as ctest's stop or a user's sends
// it, a USR1) is passed on to the run, which ends by its own handling (one report, its record),
// and its judge removes its folders and ends by the signal that ended the run; one sent to the
// whole process group (as timeout and a terminal's Ctrl-C send it), which reaches the run twice,
// is reported once all the same; and a run whose judge is killed ends as well.
TEST(TestMain, TheJudgePassesSignalsOnAndTakesItsRunAlong) {
  struct Row {
    const char* name;
    int signal;
    bool to_the_group = false;
  };
  for (const auto& row : {Row{"a TERM to the judge", SIGTERM}, Row{"a USR1 to the judge", SIGUSR1},
                          Row{"a TERM to the group", SIGTERM, true}, Row{"the judge killed", SIGKILL}}) {
    SCOPED_TRACE(row.name);
    test_support::TempDir dir;
    const auto tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    const auto pid_file = dir / "pid";
    auto cmd = end_fixture_with_own_folders("wait for a signal", tmp.string());
    cmd.env("KIV_END_FIXTURE_PID", pid_file.string())
        .new_process_group(row.to_the_group)
        .set_stdout(base::process::Stdio::Null)
        .set_stderr(base::process::Stdio::file(dir / "err"));
    auto judge = cmd.spawn();
    ASSERT_TRUE(judge) << judge.error().message();
    const auto found = pid_from(pid_file);
    ASSERT_TRUE(found);
    const pid_t run = *found;
    EXPECT_NE(run, judge->pid());
    ASSERT_EQ(row.to_the_group ? ::kill(-judge->pid(), row.signal) : ::kill(judge->pid(), row.signal), 0);
    auto ended = judge->wait_blocking();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->signal(), row.signal);
    // The run is the judge's child, not this process's: gone, or a zombie no one reaped yet.
    EXPECT_TRUE(test_support::wait_until([&] { return !alive(run); })) << "the run " << run << " lives on";
    if (row.signal == SIGKILL) continue;  // SIGKILL leaves the run no time for its own end
    const auto err = test_support::TempDir::read(dir / "err");
    const std::string report = std::string("[  ENDED   ] signal ") + std::to_string(row.signal) + " (SIG" +
                               ::sigabbrev_np(row.signal) + ") ended the process during EndFixture.Ends\n";
    const auto first = err.find(report);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("ended the process", first + report.size()), std::string::npos) << "reported twice:\n" << err;
    EXPECT_NE(err.find(std::string("[  ENDED   ] the process was ended by signal ") + std::to_string(row.signal)),
              std::string::npos)
        << err;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the run's folders are left in " << tmp;
  }
}

// For a command that runs this executable under a tracer or a debugger, or through the dynamic
// loader: LeakSanitizer is left out. It cannot work under ptrace, and ends the process with a
// failure there; and run as a program, the loader keeps an allocation of its own (its list of the
// program's dependencies) that LeakSanitizer takes for the program's leak.
void without_leak_check(base::process::Command& cmd) {
#if defined(__SANITIZE_ADDRESS__)
  const char* asan = std::getenv("ASAN_OPTIONS");
  cmd.env("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
#else
  (void)cmd;
#endif
}

// Under a tracer the judge steps aside, and the run's own status says that an end came before
// its cases were done: 1 where it would read as a pass or a skip. A pass, a skip and a failure
// keep their words.
TEST(TestMain, AnEndUnderATracerStillFails) {
  struct Row {
    const char* how;
    const char* filter;
    int status;
  };
  for (const auto& row : {Row{"_exit", "EndFixture.Ends", 1}, Row{"exit(256)", "EndFixture.Ends", 1},
                          Row{"an exit handler's _exit(256)", "EndFixture.Ends", 1},
                          Row{"exit with the skip code", "EndFixture.Ends", 1}, Row{"a failure", "EndFixture.Ends", 1},
                          Row{"nothing", "EndFixture.Ends", 0}, Row{"nothing", "SkipFixture.SkipsCleanly", 77}}) {
    SCOPED_TRACE(std::string(row.how) + " in " + row.filter);
    auto cmd = base::process::Command("strace");
    cmd.args({"-f", "-o", "/dev/null", std::filesystem::read_symlink("/proc/self/exe").string(),
              std::string("--gtest_filter=") + row.filter, "--kiv_skip_exit_code=77"})
        .env("KIV_END_FIXTURE", row.how)
        .env("KIV_SKIP_FIXTURE", "1")
        .env_remove("GTEST_TOTAL_SHARDS")
        .env_remove("GTEST_SHARD_INDEX");
    without_leak_check(cmd);
    const auto r = test_support::run(std::move(cmd));
    if (r.err.find("Operation not permitted") != std::string::npos && r.err.find("strace: ") != std::string::npos) {
      GTEST_SKIP() << "this machine lets no tracer trace a process (ptrace: Operation not permitted)";
    }
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
  }
}

// Under a debugger the judge steps aside: the case runs in the process the debugger started.
TEST(TestMain, ACaseRunsUnderADebugger) {
  const auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
  auto cmd = base::process::Command("gdb");
  cmd.args({"--nx", "--batch", "-ex", "run", "--args", exe, "--gtest_filter=EndFixture.Ends"})
      .env_remove("KIV_END_FIXTURE")
      .env_remove("GTEST_TOTAL_SHARDS")
      .env_remove("GTEST_SHARD_INDEX");
  without_leak_check(cmd);
  const auto r = test_support::run(std::move(cmd));
  if (r.err.find("ptrace: Operation not permitted") != std::string::npos) {
    GTEST_SKIP() << "this machine lets no debugger trace a process (ptrace: Operation not permitted)";
  }
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("Detaching after fork"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("exited normally"), std::string::npos) << r.out << r.err;
}

// Death tests for the ones below: one whose statement dies as it should, one whose statement
// lives, which fails even with a matcher that takes any output, and one whose statement never
// ends. Otherwise they pass at once. Given KIV_DEATH_FIXTURE_READY and KIV_DEATH_FIXTURE_GO, the
// first two make the one file and wait for the other before their death test (for a test that
// changes the executable's file meanwhile).
void wait_for_the_go() {
  const char* ready = std::getenv("KIV_DEATH_FIXTURE_READY");
  const char* go = std::getenv("KIV_DEATH_FIXTURE_GO");
  if (ready == nullptr || go == nullptr) return;
  std::ofstream(ready) << "ready\n";
  ASSERT_TRUE(test_support::wait_until([&] { return ::access(go, F_OK) == 0; }, std::chrono::seconds(60)));
}

TEST(DeathFixture, DiesAsItShould) {
  if (std::getenv("KIV_DEATH_FIXTURE") == nullptr) return;
  wait_for_the_go();
  EXPECT_DEATH(
      {
        std::fputs("the statement dies\n", stderr);
        std::abort();
      },
      "the statement dies");
}

TEST(DeathFixture, LivesWhereItShouldDie) {
  if (std::getenv("KIV_DEATH_FIXTURE") == nullptr) return;
  wait_for_the_go();
  EXPECT_DEATH(std::fputs("the statement lives\n", stderr), "");
}

TEST(DeathFixture, HangsInItsStatement) {
  const char* pid_file = std::getenv("KIV_DEATH_FIXTURE_PID");
  if (std::getenv("KIV_DEATH_FIXTURE") == nullptr || pid_file == nullptr) return;
  EXPECT_DEATH(
      {
        // Its pid, and the file gtest captures its standard error in.
        std::ofstream(pid_file) << ::getpid() << "\n" << std::filesystem::read_symlink("/proc/self/fd/2").string() << "\n";
        for (;;) ::pause();
      },
      "");
}

// The program interpreter this executable names (the dynamic loader), or "" without one.
std::string interpreter() {
  std::string found;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_INTERP) {
            *static_cast<std::string*>(out) = reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          }
        }
        return 1;  // the first is the executable itself
      },
      &found);
  return found;
}

// A death test runs its statement in this very file however the executable was started: by a
// name found in PATH, from another directory, under another name altogether, through the dynamic
// loader or, with no /proc mounted, by a name found in PATH, under a name PATH does not find, or
// under the name of another program; and whatever became of the file's path while it ran:
// removed, moved away, or replaced by another program (as a rebuild relinks it). The statement
// that lives fails, and the one that dies passes. Where no file is sure to be this one (no /proc,
// and the kernel ran the dynamic loader), both fail, saying why.
TEST(TestMain, ADeathTestRunsItsStatementHoweverTheExecutableWasStarted) {
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  enum class Change { kNone, kRemoved, kMoved, kReplaced };
  // The words "@dir", "@name" and "@exe" stand for the file that is run (this executable, or a
  // copy of it in a folder of the row's own), which the row changes once its case is under way.
  struct Start {
    const char* name;
    std::vector<std::string> argv;
    Change change = Change::kNone;
    bool copy = false;
    bool without_proc = false;
    // No file can be run again: every death test fails, saying why (this, in its line).
    const char* problem = nullptr;
  };
  const std::string through_path = "cd / && PATH=\"$0:$PATH\" exec \"$1\" \"$2\"";
  const Start starts[] = {
      {"through PATH, from another directory", {"/bin/sh", "-c", through_path, "@dir", "@name"}},
      {"under another name", {"/bin/bash", "-c", "cd / && exec -a other \"$0\" \"$1\"", "@exe"}},
      {"through the dynamic loader", {interpreter(), "@exe"}},
      {"its file removed as it runs", {"@exe"}, Change::kRemoved, true},
      {"its file moved away as it runs", {"@exe"}, Change::kMoved, true},
      {"its file replaced as it runs", {"@exe"}, Change::kReplaced, true},
      {"without /proc, through PATH",
       {"/bin/sh", "-c", "mount -t tmpfs kiv-no-proc /proc && " + through_path, "@dir", "@name"},
       Change::kNone,
       true,
       true},
      {"without /proc, under a name in no directory of PATH",
       {"/bin/bash", "-c", "mount -t tmpfs kiv-no-proc /proc && cd / && exec -a not-a-command \"$0\" \"$1\"", "@exe"},
       Change::kNone,
       true,
       true},
      {"without /proc, under the name of another program",
       {"/bin/bash", "-c", "mount -t tmpfs kiv-no-proc /proc && cd / && exec -a false \"$0\" \"$1\"", "@exe"},
       Change::kNone,
       true,
       true},
      {"without /proc, through the dynamic loader",
       {"/bin/sh", "-c", "mount -t tmpfs kiv-no-proc /proc && exec \"$0\" \"$1\" \"$2\"", interpreter(), "@exe"},
       Change::kNone,
       true,
       true,
       "no /proc tells which program the dynamic loader runs"},
  };
  for (const auto& start : starts) {
    std::vector<std::string> prefix;
    if (start.without_proc) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      test_support::skip_row(start.name, "the sanitizers' runtime reads /proc/self/maps as it starts");
      continue;
#endif
      auto unshare = test_support::unshare_command({.mount = true, .user = test_support::Namespaces::User::Root});
      if (!unshare) {
        test_support::skip_row(start.name, unshare.error());
        continue;
      }
      prefix = *unshare;
    }
    if (interpreter().empty() && std::find(start.argv.begin(), start.argv.end(), "") != start.argv.end()) {
      test_support::skip_row(start.name, "this executable names no program interpreter");
      continue;
    }
    for (const auto& [filter, dies] : {std::pair{"DeathFixture.DiesAsItShould", true},
                                       std::pair{"DeathFixture.LivesWhereItShouldDie", false}}) {
      SCOPED_TRACE(std::string(filter) + ", " + start.name);
      test_support::TempDir dir;
      std::filesystem::path file = exe;
      if (start.copy) {
        std::filesystem::create_directory(dir / "bin");
        file = dir / "bin" / exe.filename();
        std::filesystem::copy_file(exe, file);
        std::filesystem::permissions(file, std::filesystem::perms(0755));
      }
      std::vector<std::string> argv = prefix;
      for (const auto& word : start.argv) {
        argv.push_back(word == "@dir" ? file.parent_path().string()
                       : word == "@name" ? file.filename().string()
                       : word == "@exe" ? file.string()
                                        : word);
      }
      argv.push_back(std::string("--gtest_filter=") + filter);
      auto cmd = base::process::Command::from_argv(std::move(argv));
      cmd.env("KIV_DEATH_FIXTURE", "1").env_remove("GTEST_TOTAL_SHARDS").env_remove("GTEST_SHARD_INDEX");
      if (std::find(start.argv.begin(), start.argv.end(), interpreter()) != start.argv.end()) without_leak_check(cmd);
      cmd.set_stdin(base::process::Stdio::Null)
          .set_stdout(base::process::Stdio::file(dir / "out", /*append=*/true))
          .set_stderr(base::process::Stdio::file(dir / "out", /*append=*/true));
      if (start.change != Change::kNone) {
        cmd.env("KIV_DEATH_FIXTURE_READY", (dir / "ready").string()).env("KIV_DEATH_FIXTURE_GO", (dir / "go").string());
      }
      auto run = cmd.spawn();
      ASSERT_TRUE(run) << run.error().message();
      if (start.change != Change::kNone) {
        EXPECT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(dir / "ready"); },
                                             std::chrono::seconds(60)));
        if (start.change == Change::kRemoved) std::filesystem::remove(file);
        if (start.change == Change::kMoved) {
          std::filesystem::create_directory(dir / "elsewhere");
          std::filesystem::rename(file, dir / "elsewhere" / "moved");
        }
        if (start.change == Change::kReplaced) {
          std::filesystem::copy_file("/bin/false", dir / "bin" / "new");
          std::filesystem::rename(dir / "bin" / "new", file);
        }
        std::ofstream(dir / "go") << "go\n";
      }
      auto ended = run->wait_blocking();
      ASSERT_TRUE(ended);
      const auto out = test_support::TempDir::read(dir / "out");
      EXPECT_EQ(out.find("execv("), std::string::npos) << "the child was not this file:\n" << out;
      if (start.problem != nullptr) {
        EXPECT_NE(test_support::exit_code(*ended), 0) << out;
        EXPECT_NE(out.find(std::string("a death test's child cannot run this executable again (") + start.problem + ")"),
                  std::string::npos)
            << out;
      } else if (dies) {
        EXPECT_EQ(test_support::exit_code(*ended), 0) << out;
      } else {
        EXPECT_EQ(test_support::exit_code(*ended), 1) << out;
        EXPECT_NE(out.find("failed to die"), std::string::npos) << out;
      }
    }
  }
}

// A death test's child whose statement never ends is gone with its run: a TERM to the judge
// ends the judge, its run and the child; the run's report of its end is shown, and what gtest
// captured of the child's standard error goes.
TEST(TestMain, ADeathTestsChildEndsWithItsJudge) {
  test_support::TempDir dir;
  const auto tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  const auto pid_file = dir / "pid";
  auto cmd = run_with_own_folders("DeathFixture.HangsInItsStatement", tmp.string());
  cmd.env("KIV_DEATH_FIXTURE", "1")
      .env("KIV_DEATH_FIXTURE_PID", pid_file.string())
      .set_stdout(base::process::Stdio::Null)
      .set_stderr(base::process::Stdio::file(dir / "err"));
  auto judge = cmd.spawn();
  ASSERT_TRUE(judge) << judge.error().message();
  const auto found = pid_from(pid_file);
  ASSERT_TRUE(found);
  const pid_t child = *found;
  ASSERT_EQ(::kill(judge->pid(), SIGTERM), 0);
  auto ended = judge->wait_blocking();
  ASSERT_TRUE(ended);
  const auto err = test_support::TempDir::read(dir / "err");
  EXPECT_EQ(ended->signal(), SIGTERM) << err;
  const bool gone = test_support::wait_until([&] { return !alive(child); }, std::chrono::seconds(5));
  if (!gone) ::kill(child, SIGKILL);
  EXPECT_TRUE(gone) << "the death test's child " << child << " lives on";
  // The run's report is not lost in what gtest captured, nor is that file left behind.
  EXPECT_NE(err.find("[  ENDED   ] signal 15 (SIGTERM) ended the process during DeathFixture.HangsInItsStatement"),
            std::string::npos)
      << err;
  const auto lines = test_support::whole_lines(pid_file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(lines[1])) << lines[1] << " is left";
  EXPECT_EQ(test_support::left_of(tmp), ".");
}

// A seccomp filter, set in a forked child before it runs exec, that refuses the system call `nr`
// with `error` (ENOSYS as a kernel without it does; a container's profile may return any number
// up to 4095); false where none can be set. Only system calls here.
bool refuse(long nr, int error) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// This executable, started with `args` and `env` added to this process's environment under the
// filter above for `nr` and `error`, its output into `out`: its pid, or nullopt where the filter cannot be set
// (the child then checks that the call is refused, and ends with 125 where it is not).
std::optional<pid_t> spawn_refusing(long nr, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env, const std::filesystem::path& out,
                                    int error = ENOSYS) {
  std::vector<std::string> argv_text{std::filesystem::read_symlink("/proc/self/exe").string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (const auto& [name, value] : test_support::current_environment()) {
    if (!env.contains(name) && name != "GTEST_TOTAL_SHARDS" && name != "GTEST_SHARD_INDEX") {
      env_text.push_back(name + "=" + value);
    }
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(null, 0);
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
    if (!refuse(nr, error)) ::syscall(SYS_exit_group, 125);
    // The filter's own check: the call is refused (with arguments that return at once otherwise).
    const struct timespec no_wait {0, 0};
    const long tried = nr == SYS_ppoll ? ::syscall(nr, nullptr, 0, &no_wait, nullptr, 8) : ::syscall(nr, -1, 0, 0, 0);
    if (tried >= 0 || errno != error) ::syscall(SYS_exit_group, 125);
    ::execve(argv[0], argv.data(), envp.data());
    ::syscall(SYS_exit_group, 127);
  }
  ::close(out_fd);
  ::close(null);
  if (pid < 0) return std::nullopt;
  return pid;
}

// The wait status of `pid` (a child of this process), killing it where it has not ended within
// `limit`; nullopt for a child that ended with 125 (no filter could be set).
std::optional<int> wait_refusing(pid_t pid, std::chrono::seconds limit, bool* overran = nullptr) {
  int status = 0;
  const bool ended = test_support::wait_until(
      [&] { return base::file::retry_after_signal([&] { return ::waitpid(pid, &status, WNOHANG); }) == pid; }, limit);
  if (!ended) {
    ::kill(pid, SIGKILL);
    (void)base::file::retry_after_signal([&] { return ::waitpid(pid, &status, 0); });
  }
  if (overran != nullptr) *overran = !ended;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 125) return std::nullopt;
  return status;
}

// A child that the run forks and leaves running, its standard streams on /dev/null, holds no
// stream of the run: whoever reads the run's output to its end (ctest, test_support::run) is not
// kept waiting until the child ends (20 s later).
TEST(TestMain, AChildLeftRunningHoldsNoStreamOfTheRun) {
  test_support::TempDir dir;
  const auto pid_file = dir / "pid";
  auto cmd = end_fixture_with_own_folders("a child left running", (dir / "tmp").string());
  std::filesystem::create_directory(dir / "tmp");
  cmd.env("KIV_END_FIXTURE_PID", pid_file.string());
  const auto started = std::chrono::steady_clock::now();
  const auto r = test_support::run(std::move(cmd));
  const auto took = std::chrono::steady_clock::now() - started;
  if (const auto child = pid_from(pid_file, std::chrono::seconds(1))) ::kill(*child, SIGKILL);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_LT(took, std::chrono::seconds(15)) << "the output's end waited for the child";
}

// Where pidfd_open is refused, the judge still ends as its run ends, not when a child that the
// run left running lets the record's channel go; a failure and an end during a case still fail.
TEST(TestMain, TheJudgeEndsWithItsRunWherePidfdOpenIsRefused) {
  struct Row {
    const char* how;
    int status;
  };
  for (const auto& row : {Row{"a child left running", 0}, Row{"a failure", 1}, Row{"_exit", 1}}) {
    SCOPED_TRACE(row.how);
    test_support::TempDir dir;
    const auto pid_file = dir / "pid";
    const auto pid =
        spawn_refusing(SYS_pidfd_open, {"--gtest_filter=EndFixture.Ends", "--kiv_skip_exit_code=77"},
                       {{"KIV_END_FIXTURE", row.how}, {"KIV_END_FIXTURE_PID", pid_file.string()}}, dir / "out");
    ASSERT_TRUE(pid);
    const auto status = wait_refusing(*pid, std::chrono::seconds(60));
    if (!status) GTEST_SKIP() << "no seccomp filter that refuses pidfd_open can be set here";
    const auto out = test_support::TempDir::read(dir / "out");
    EXPECT_TRUE(WIFEXITED(*status)) << out;
    EXPECT_EQ(WEXITSTATUS(*status), row.status) << out;
    if (std::string_view(row.how) != "a child left running") continue;
    pid_t child = 0;
    ASSERT_TRUE(std::ifstream(pid_file) >> child) << out;
    // Still there as the judge has ended: the judge did not wait for it.
    EXPECT_TRUE(alive(child)) << "the judge waited for the child to end";
    ::kill(child, SIGKILL);
  }
}

// The judge keeps its word where a container's profile refuses a call it could use: without
// ppoll it still reads the record as it waits (a run whose record outgrows the socket's buffer
// ends), and a failure still fails; without pidfd_send_signal (or ppoll) a TERM to the judge
// still reaches the run, which ends by it.
TEST(TestMain, TheJudgeKeepsItsWordWhereACallIsRefused) {
  struct Row {
    const char* name;
    long refused;
    const char* how;
    std::vector<std::string> args;
    int status;  // the exit status, or the signal with `signalled`
    bool term = false;
  };
  const std::vector<std::string> one = {"--gtest_filter=EndFixture.Ends", "--kiv_skip_exit_code=77"};
  std::vector<std::string> many = one;
  many.push_back("--gtest_repeat=5000");  // a record of some 400 KB
  const Row rows[] = {
      {"ppoll refused, a long record", SYS_ppoll, "", many, 0},
      {"ppoll refused, a failure", SYS_ppoll, "a failure", one, 1},
      {"ppoll refused, a TERM to the judge", SYS_ppoll, "wait for a signal", one, SIGTERM, true},
      {"pidfd_send_signal refused, a TERM to the judge", SYS_pidfd_send_signal, "wait for a signal", one, SIGTERM,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::TempDir dir;
    const auto pid_file = dir / "pid";
    const auto pid = spawn_refusing(row.refused, row.args,
                                    {{"KIV_END_FIXTURE", row.how}, {"KIV_END_FIXTURE_PID", pid_file.string()}},
                                    dir / "out");
    ASSERT_TRUE(pid);
    if (row.term) {
      // A child that could set no filter ends at once, and writes no pid.
      const auto ended_at_once = [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == *pid;
      };
      if (pid_from(pid_file, std::chrono::seconds(60), ended_at_once)) ::kill(*pid, SIGTERM);
    }
    bool overran = false;
    const auto status = wait_refusing(*pid, std::chrono::seconds(120), &overran);
    if (!status) {
      test_support::skip_row(row.name, "no seccomp filter that refuses the call can be set here");
      continue;
    }
    const auto out = test_support::TempDir::read(dir / "out");
    EXPECT_FALSE(overran) << "the judge and its run were still there after 120 s:\n" << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    if (row.term) {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == row.status) << *status << "\n" << out;
    } else {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == row.status) << *status << "\n" << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    }
  }
}

// A death test runs its statement where execveat, which runs the file through its descriptor, is
// refused (by an old kernel, or by a container's profile with any error number): the child runs
// the same file another way.
TEST(TestMain, ADeathTestRunsWhereExecveatIsRefused) {
  for (const int error : {ENOSYS, EPERM, 4000}) {
    for (const auto& [filter, dies] : {std::pair{"DeathFixture.DiesAsItShould", true},
                                       std::pair{"DeathFixture.LivesWhereItShouldDie", false}}) {
      const std::string name = std::string(filter) + ", execveat refused with " + std::to_string(error);
      SCOPED_TRACE(name);
      test_support::TempDir dir;
      const auto pid = spawn_refusing(SYS_execveat, {std::string("--gtest_filter=") + filter},
                                      {{"KIV_DEATH_FIXTURE", "1"}}, dir / "out", error);
      ASSERT_TRUE(pid);
      const auto status = wait_refusing(*pid, std::chrono::seconds(60));
      if (!status) {
        test_support::skip_row(name, "no seccomp filter that refuses execveat can be set here");
        continue;
      }
      const auto out = test_support::TempDir::read(dir / "out");
      EXPECT_TRUE(WIFEXITED(*status)) << out;
      EXPECT_EQ(WEXITSTATUS(*status), dies ? 0 : 1) << out;
      if (!dies) {
        EXPECT_NE(out.find("failed to die"), std::string::npos) << out;
      }
    }
  }
}

// A death test whose child can run the file no way at all (execveat and execve refused, with an
// error number the C library has no text for) fails, saying why.
TEST(TestMain, ADeathTestWhoseChildCannotRunTheFileFailsSayingWhy) {
  if (test_support::in_child()) {
    // On this thread only (the death test's child inherits it): the process's others go on.
    if (!refuse(SYS_execveat, 4000) || !refuse(SYS_execve, 4000)) GTEST_SKIP() << "no seccomp filter can be set here";
    ::testing::TestPartResultArray failures;
    {
      const ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      EXPECT_DEATH(std::fputs("the statement lives\n", stderr), "");
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_THAT(failures.GetTestPartResult(0).message(),
                ::testing::HasSubstr("a death test's child cannot run this executable again (execveat: error 4000)"));
    return;
  }
  const auto r = test_support::run_current_test_in_child(test_support::current_environment(), {},
                                                         test_support::ChildEnd::kEndsTheProcess);
  if (const auto skip = test_support::judge_rerun(r, "in a child")) GTEST_SKIP() << *skip;
}

// A death test in a child that a case forked runs its statement there: one that lives fails.
TEST(TestMain, ADeathTestInAForkedChildRunsItsStatement) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << std::strerror(errno);
  if (pid == 0) {
    // Whether the death test failed, as the child's status.
    ::testing::TestPartResultArray failures;
    {
      const ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      EXPECT_DEATH(std::fputs("the statement lives\n", stderr), "");
    }
    const bool lived = failures.size() == 1 && std::string_view(failures.GetTestPartResult(0).message()).find(
                                                   "failed to die") != std::string_view::npos;
    ::_exit(lived ? 10 : 11);
  }
  int status = 0;
  ASSERT_EQ(base::file::retry_after_signal([&] { return ::waitpid(pid, &status, 0); }), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 10) << "the death test in the forked child did not see its statement live";
}

// A death test in a child's half (run_current_test_in_child) runs its statement once, in that
// half: one that dies passes, one that lives fails, and nothing starts the child again.
TEST(TestMain, ADeathTestInAChildsHalfRunsOnce) {
  const char* role = std::getenv("KIV_CHILDS_DEATH_TEST_ROLE");
  if (test_support::in_child()) {
    if (std::string_view(role != nullptr ? role : "") == "dies") {
      EXPECT_DEATH(std::abort(), "");
    } else {
      EXPECT_DEATH(std::fputs("the statement lives\n", stderr), "");
    }
    return;
  }
  // A death test's child that took itself for the parent would start a child again, and so on.
  if (role != nullptr) {
    ADD_FAILURE() << "a death test's child of the child's half ran the parent's half";
    return;
  }
  for (const std::string row : {"dies", "lives"}) {
    SCOPED_TRACE(row);
    auto env = test_support::current_environment();
    env["KIV_CHILDS_DEATH_TEST_ROLE"] = row;
    const auto started = std::chrono::steady_clock::now();
    const auto r = test_support::run_current_test_in_child(env, {}, test_support::ChildEnd::kEndsTheProcess);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(r.output.find("ran the parent's half"), std::string::npos) << r.output;
    if (row == "dies") {
      EXPECT_EQ(r.unfinished(), "") << r.output;
    } else {
      EXPECT_EQ(r.outcome, test_support::record::Outcome::kFailed) << r.output;
      EXPECT_NE(r.output.find("failed to die"), std::string::npos) << r.output;
    }
  }
}

// The run's folders go however it ends: after a case that moved to another working directory
// under a relative TMPDIR; where it ends in a way that none of its handlers sees through (its
// stack overflows on its own thread or on a worker, a SIGKILL); after a death test whose child
// ran while the variables naming the folders were out of the environment; and when a TERM comes
// to its judge as the judge removes them. Each fails or passes as it would otherwise.
TEST(TestMain, TheRunsFoldersGoHoweverItEnds) {
  struct Row {
    const char* how;
    bool relative_tmpdir = false;  // TMPDIR named from the run's working directory
    int signal = 0;                // the signal that ends it, 0 for an exit with `status`, -1 for any failure
    int status = 0;
    bool term_as_the_judge_removes = false;
  };
  // A sanitizer reports a stack overflow as its error where it catches it, and ends the process
  // with its own exit code: there, any failure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr Row kOverflow{.how = "", .signal = -1};
#else
  constexpr Row kOverflow{.how = "", .signal = SIGSEGV};
#endif
  const Row rows[] = {
      {.how = "chdir(/)", .relative_tmpdir = true},
      {.how = "a stack overflow", .signal = kOverflow.signal, .status = kOverflow.status},
      {.how = "a stack overflow on a worker", .signal = kOverflow.signal, .status = kOverflow.status},
      {.how = "SIGKILL", .signal = SIGKILL},
      {.how = "a death test without the folders' variables"},
      {.how = "a full folder", .term_as_the_judge_removes = true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    test_support::TempDir dir;
    const auto tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    auto cmd = end_fixture_with_own_folders(row.how, row.relative_tmpdir ? "tmp" : tmp.string());
    cmd.current_dir(dir.path())
        .set_stdout(base::process::Stdio::file(dir / "out"))
        .set_stderr(base::process::Stdio::file(dir / "err"));
    auto run = cmd.spawn();
    ASSERT_TRUE(run) << run.error().message();
    if (row.term_as_the_judge_removes) {
      // The run's folder is full once its files are there; its removal has begun once one goes.
      const auto probe = [&](int i) -> std::filesystem::path {
        for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
          if (entry.path().filename().string().starts_with("kiv-test-") &&
              !entry.path().filename().string().starts_with("kiv-test-readable-")) {
            return entry.path() / "full" / std::to_string(i);
          }
        }
        return {};
      };
      ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(probe(19'500)); },
                                           std::chrono::seconds(60)));
      std::vector<std::filesystem::path> probes;
      for (int i = 0; i < 20'000; i += 500) probes.push_back(probe(i));
      ASSERT_TRUE(test_support::wait_until(
          [&] {
            return std::any_of(probes.begin(), probes.end(), [](const auto& p) { return !std::filesystem::exists(p); });
          },
          std::chrono::seconds(60)));
      ::kill(run->pid(), SIGTERM);
    }
    auto ended = run->wait_blocking();
    ASSERT_TRUE(ended);
    const auto err = test_support::TempDir::read(dir / "err");
    if (row.signal < 0) {
      EXPECT_NE(test_support::exit_code(*ended), 0) << err;
    } else {
      EXPECT_EQ(ended->signal().value_or(0), row.signal) << err;
    }
    if (row.signal == 0) {
      EXPECT_EQ(test_support::exit_code(*ended), row.status) << err;
    }
    EXPECT_EQ(test_support::left_of(tmp), ".") << err;
  }
}

// A fatal signal that comes on a worker as the process exits, once the record is out, is the
// run's end however the exit goes on meanwhile (here it goes on 0 to 2 ms after the signal's end
// has begun): the run ends by that signal, by hand and under ctest's flag, its judge says so,
// and nothing of its folders is left.
TEST(TestMain, ASignalAsTheRunExitsIsItsEnd) {
  for (const int sig : {SIGABRT, SIGTERM}) {
    const std::string how = sig == SIGABRT ? "an abort on a worker as the exit runs" : "a TERM on a worker as the exit runs";
    for (const int delay_us : {0, 200, 1000, 2000}) {
      for (const bool under_ctest : {false, true}) {
        SCOPED_TRACE(how + ", the exit going on " + std::to_string(delay_us) + " us later" +
                     (under_ctest ? ", under ctest's flag" : ", by hand"));
        test_support::TempDir dir;
        const auto tmp = dir / "tmp";
        std::filesystem::create_directory(tmp);
        auto cmd = end_fixture_with_own_folders(how, tmp.string(), under_ctest);
        cmd.env("KIV_END_FIXTURE_DELAY_US", std::to_string(delay_us))
            .set_stdout(base::process::Stdio::Null)
            .set_stderr(base::process::Stdio::file(dir / "err"));
        auto run = cmd.spawn();
        ASSERT_TRUE(run) << run.error().message();
        auto ended = run->wait_blocking();
        ASSERT_TRUE(ended);
        const auto err = test_support::TempDir::read(dir / "err");
        EXPECT_EQ(ended->signal(), sig) << err;
        EXPECT_NE(err.find("[  ENDED   ] the process was ended by " + test_support::record::signal_name(sig) +
                           " after its cases were done"),
                  std::string::npos)
            << err;
        EXPECT_EQ(test_support::left_of(tmp), ".") << err;
      }
    }
  }
}

// However early in its start a TERM comes, the run leaves no folder behind: it names each on its
// record as it makes it, with the signals held meanwhile, and its judge removes what it names.
TEST(TestMain, ASignalAtTheStartLeavesNothing) {
  test_support::TempDir dir;
  const auto tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  int ended_by_term = 0;
  for (int i = 0; i < 100; ++i) {
    const auto delay = std::chrono::microseconds(500 + (i * 7500) / 99);  // 0.5 to 8 ms
    auto cmd = end_fixture_with_own_folders("", tmp.string());
    cmd.set_stdout(base::process::Stdio::Null).set_stderr(base::process::Stdio::Null);
    auto run = cmd.spawn();
    ASSERT_TRUE(run) << run.error().message();
    std::this_thread::sleep_for(delay);
    ::kill(run->pid(), SIGTERM);
    auto ended = run->wait_blocking();
    ASSERT_TRUE(ended);
    if (ended->signal() == SIGTERM) {
      ++ended_by_term;
    } else {
      EXPECT_EQ(test_support::exit_code(*ended), 0) << "after " << delay.count() << " us";
    }
  }
  EXPECT_GT(ended_by_term, 0) << "no TERM came before the run's end";
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime makes a file of its own in TMPDIR as it starts, and removes it a
  // moment later; a TERM in between leaves it. It is none of the run's.
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
    if (entry.path().filename().string().starts_with("tsan.rodata.")) std::filesystem::remove(entry.path());
  }
#endif
  EXPECT_EQ(test_support::left_of(tmp), ".");
}

// The processes of process group `group` that are this process's children (the run's orphans
// come to it as a child subreaper), reaped as they end: whether any is left.
bool group_left(pid_t group) {
  while (base::file::retry_after_signal([&] { return ::waitpid(-group, nullptr, WNOHANG); }) > 0) {
  }
  return ::kill(-group, 0) == 0;
}

// A child forked while a TERM ends the process (its handler reports on the main thread, while
// another thread forks) ends at once by a signal of its own: it has no
// end of another thread to wait for. Every child the run forked is found, however late it came:
// the run has a process group of its own, and its orphans come to this process, a child
// subreaper meanwhile, which ends and reaps them all.
TEST(TestMain, AChildForkedAsTheRunEndsEndsByItsSignal) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer never runs a signal handler in a child forked from a process with threads: "
                  "its interceptors are off there, and it holds each signal back until one runs";
#endif
  test_support::TempDir dir;
  const auto tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  const auto pid_file = dir / "pids";
  int was_subreaper = 0;
  ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &was_subreaper), 0) << std::strerror(errno);
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
  const struct Restore {
    int was;
    ~Restore() { ::prctl(PR_SET_CHILD_SUBREAPER, was); }
  } restore{was_subreaper};
  auto cmd = end_fixture_with_own_folders("forks as a TERM ends the process", tmp.string());
  cmd.env("KIV_END_FIXTURE_PID", pid_file.string())
      .new_process_group(true)
      .set_stdout(base::process::Stdio::Null)  // the forked children hold them
      .set_stderr(base::process::Stdio::file(dir / "err"));
  auto run = cmd.spawn();
  ASSERT_TRUE(run) << run.error().message();
  const pid_t group = run->pid();
  auto ended = run->wait_blocking();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->signal(), SIGTERM) << test_support::TempDir::read(dir / "err");
  std::size_t children = 0;
  {
    std::ifstream in(pid_file);
    for (pid_t pid; in >> pid;) ++children;
  }
  EXPECT_GE(children, 5u);
  ::kill(-group, SIGTERM);
  const bool all_ended = test_support::wait_until([&] { return !group_left(group); }, std::chrono::seconds(20));
  if (!all_ended) {
    ::kill(-group, SIGKILL);
    (void)test_support::wait_until([&] { return !group_left(group); }, std::chrono::seconds(20));
  }
  EXPECT_TRUE(all_ended) << "of the children the run forked (" << children << " wrote their pids), some were left "
                         << "waiting after a TERM";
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

TEST(SkipFixture, SkipsWithALongReason) {
  if (std::getenv("KIV_SKIP_FIXTURE") == nullptr) return;
  GTEST_SKIP() << std::string(100 * 1024, 'r');
}

TEST(SkipFixture, EndsAsSkipped) {
  if (std::getenv("KIV_SKIP_FIXTURE") == nullptr) return;
  test_support::end_case_as_skipped("a mount the machine refuses");
}

TEST(SkipFixture, FailsThenEndsAsSkipped) {
  if (std::getenv("KIV_SKIP_FIXTURE") == nullptr) return;
  ADD_FAILURE() << "the case failed before it ended as skipped";
  test_support::end_case_as_skipped("a mount the machine refuses");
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
// output shows a skip (a parent printing its child's), one whose code ends the process with the
// skip exit code and one that fails and then ends as skipped; a clean skip is still a skip, with
// its reason (however long), and so is a case that ends the process as skipped. The build's own test list is read (so the properties the build gives its tests are the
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
  EXPECT_NE(line_of("SkipFixture.SkipsWithALongReason ").find("Skipped"), std::string::npos) << r.out;
  EXPECT_NE(line_of("SkipFixture.EndsAsSkipped ").find("Skipped"), std::string::npos) << r.out;
  EXPECT_NE(line_of("SkipFixture.FailsThenEndsAsSkipped ").find("Failed"), std::string::npos) << r.out;
  // The failure's output is shown; the clean skip's reason is in ctest's log.
  EXPECT_NE(r.out.find("a skip whose process then fails"), std::string::npos) << r.out;
  const auto log = test_support::TempDir::read(dir / "Testing/Temporary/LastTest.log");
  EXPECT_NE(log.find("the fixture's own reason"), std::string::npos) << log;
}

}  // namespace
