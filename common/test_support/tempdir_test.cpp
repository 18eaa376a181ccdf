// The temporary directories of a test process and of the processes it starts, seen from a test
// process of its own (a child with a TMPDIR of its own and no folder handed down).

#include "test_support/tempdir.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "test_support/child.hpp"
#include "test_support/https_server.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/readable.hpp"

namespace {

namespace fs = std::filesystem;

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Folders that are never removed by their objects: kept reachable (the leak checker of the
// sanitizer builds does not count them), never destroyed.
template <class Dir>
Dir& kept() {
  static auto* const all = new std::vector<std::unique_ptr<test_support::TempDir>>;
  all->push_back(std::make_unique<Dir>());
  return static_cast<Dir&>(*all->back());
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// A child of the test process: makes what tests make (a TempDir with a data directory in it, a
// ReadableDir, the certificates of pki()), says where, and ends without its destructors.
void leave_and_end() {
  auto& own = kept<test_support::TempDir>();
  own.write("data/orvane-tavi/settings.json", "{}");
  auto& shared = kept<test_support::ReadableDir>();
  shared.write("run.py", "print()\n");
  test_support::child_report("made", own.path().string() + "\n" + shared.path().string() + "\n" +
                                         test_support::pki().dir.string());
  if (env_or_empty("KIV_TEMP_END") == "SIGKILL") ::raise(SIGKILL);
  std::_Exit(0);
}

// A test process of its own: starts children that end early (run as a case, and forked), makes
// folders of its own that it never removes, reports every path, and ends as KIV_TEMP_TEST_END
// says.
void be_a_test_process() {
  std::string made;
  std::fflush(stdout);
  pid_t forked = ::fork();
  if (forked == 0) {
    auto& left = kept<test_support::TempDir>();
    left.write("arg.txt", "1");
    test_support::child_report("forked", left.path().string());
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(forked, &status, 0);
  for (const char* end : {"_Exit", "SIGKILL"}) {
    auto r = test_support::run_current_test_in_child({{"KIV_TEMP_ROLE", "leaver"}, {"KIV_TEMP_END", end}}, {},
                                                     test_support::ChildEnd::kEndsTheProcess);
    made += r.values["made"] + "\n";
  }
  auto& own = kept<test_support::TempDir>();
  own.write("a", "b");
  made += own.path().string() + "\n" + test_support::pki().dir.string() + "\n" +
          test_support::temp_root::path().string() + "\n" + test_support::temp_root::readable_path().string() + "\n";
  test_support::child_report("made", made);
  const std::string end = env_or_empty("KIV_TEMP_TEST_END");
  if (end == "_Exit") std::_Exit(0);
  if (end == "SIGTERM") ::raise(SIGTERM);
}

// Whatever a test process and its children made goes when the test process ends: the children's
// folders lie in its own, and its own go however it ends (but SIGKILL).
// A record counts once its line is whole: a peer may be writing the last one as it is read.
TEST(TempDir, WholeLinesLeaveOutALineStillBeingWritten) {
  test_support::TempDir dir;
  EXPECT_TRUE(test_support::whole_lines(dir / "none").empty());
  const auto file = dir.write("records", "{\"a\": 1}\n\n{\"b\": 2}\n{\"c\": ");
  EXPECT_EQ(test_support::whole_lines(file), (std::vector<std::string>{"{\"a\": 1}", "{\"b\": 2}"}));
  dir.write("records", "{\"a\": 1}\n\n{\"b\": 2}\n{\"c\": 3}\n");
  EXPECT_EQ(test_support::whole_lines(file).size(), 3u);
}

TEST(TempDir, WhatATestAndItsChildrenMadeGoesWithTheTestProcess) {
  const std::string role = env_or_empty("KIV_TEMP_ROLE");
  if (test_support::in_child() && role == "leaver") return leave_and_end();
  if (test_support::in_child() && role == "test") return be_a_test_process();
  struct Case {
    const char* end;
    int status;
  };
  for (const Case c : {Case{"return", 0}, Case{"_Exit", 0}, Case{"SIGTERM", 128 + SIGTERM}}) {
    SCOPED_TRACE(c.end);
    test_support::TempDir tmp;
    auto r = test_support::run_current_test_in_child({{"TMPDIR", tmp.path().string()},
                                                      {test_support::temp_root::kVariable, ""},
                                                      {test_support::temp_root::kReadableVariable, ""},
                                                      {"KIV_TEMP_ROLE", "test"},
                                                      {"KIV_TEMP_TEST_END", c.end}},
                                                     {},
                                                     std::string_view(c.end) == "return"
                                                         ? test_support::ChildEnd::kFinishesItsCase
                                                         : test_support::ChildEnd::kEndsTheProcess);
    EXPECT_EQ(r.status, c.status) << r.output;
    auto paths = lines(r.values["made"]);
    paths.push_back(r.values["forked"]);
    // Three from each child, four of the test process's own, the forked child's.
    EXPECT_EQ(paths.size(), 3u + 3u + 4u + 1u) << r.output;
    for (const auto& p : paths) EXPECT_FALSE(p.empty() || fs::exists(p)) << p << " was left behind";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << "TMPDIR holds " << ::testing::PrintToString(left);
  }
}

// A ReadableDir can be reached by another user where TMPDIR cannot: a 0700 directory, as
// pam_tmpdir makes it.
TEST(ReadableDir, AnotherUserReachesItUnderAPrivateTmpdir) {
  if (test_support::in_child()) {
    test_support::ReadableDir dir;
    auto file = dir.write("f.txt", "seen");
    ::chmod(file.c_str(), 0644);
    auto copy = test_support::readable_copy(file);
    const auto as_nobody = test_support::as_user_command("nobody");
    ASSERT_TRUE(as_nobody) << as_nobody.error();
    for (const auto& path : {file, copy}) {
      auto cat = base::process::Command::from_argv(*as_nobody).args({"/bin/cat", path.string()});
      auto out = base::process::output_blocking(cat);
      ASSERT_TRUE(out) << out.error().message();
      EXPECT_TRUE(out->status.success()) << path << ": " << out->stderr_bytes;
      EXPECT_EQ(out->stdout_bytes, "seen") << path;
    }
    return;
  }
  if (auto as_nobody = test_support::as_user_command("nobody"); !as_nobody) GTEST_SKIP() << as_nobody.error();
  test_support::TempDir tmp;  // mode 0700
  auto r = test_support::run_current_test_in_child({{"TMPDIR", tmp.path().string()},
                                                    {"PATH", env_or_empty("PATH")},
                                                    {test_support::temp_root::kVariable, ""},
                                                    {test_support::temp_root::kReadableVariable, ""}});
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
