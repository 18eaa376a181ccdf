// The ctest list of a test executable (cmake/TestList.cmake), seen through a project of its own:
// its one executable is a script that prints a gtest listing, registered as the build registers
// every test executable, and ctest is run on it from the case's folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/readable.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListing =
    "Suite.\n"
    "  First\n"
    "  DISABLED_Second\n"
    "Prefix/Typed/0.  # TypeParam = int\n"
    "  Third/1  # GetParam() = 4\n";

// A test executable that lists `listing`: it counts its listings in "listings" beside it, puts
// "swap-in" in its own place while it lists (as a link that lands then would), and lists only one
// case when the caller's GTEST_* variables narrow it, as gtest does.
std::string fake_executable(std::string_view listing) {
  return "#!/bin/sh\n"
         "here=$(dirname \"$0\")\n"
         "[ \"$1\" = --gtest_list_tests ] || exit 0\n"
         "echo listed >> \"$here/listings\"\n"
         "[ -f \"$here/swap-in\" ] && mv \"$here/swap-in\" \"$0\"\n"
         "if [ -n \"${GTEST_FILTER}${GTEST_TOTAL_SHARDS}${TESTBRIDGE_TEST_ONLY}\" ]; then\n"
         "  printf 'Suite.\\n  First\\n'\n"
         "else\n"
         "  printf '%s' '" +
         std::string(listing) +
         "'\n"
         "fi\n";
}

// A project whose one test executable, bin/fake, is registered as component "comp".
class TestList : public ::testing::Test {
 protected:
  void SetUp() override { write_executable(exe(), kListing); }

  fs::path exe() const { return dir_ / "bin/fake"; }
  fs::path build() const { return dir_ / "build"; }

  void write_executable(const fs::path& at, std::string_view listing) const {
    dir_.write(fs::relative(at, dir_.path()).string(), fake_executable(listing));
    fs::permissions(at, fs::perms(0755));
  }

  // The file under test, in a copy that another user can read (the checkout may lie in a 0700
  // directory).
  static fs::path test_list_file() { return test_support::readable_copy(KIV_SOURCE_DIR "/cmake/TestList.cmake"); }

  // Configures the project; `timeout` and `env` become its tests' TIMEOUT and ENVIRONMENT.
  void configure(const std::string& timeout, const std::string& env) const {
    dir_.write("src/CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.25)\n"
               "project(fake NONE)\n"
               "enable_testing()\n"
               "include([==[" +
                   test_list_file().string() +
                   "]==])\n"
               "add_executable(fake IMPORTED)\n"
               "set_target_properties(fake PROPERTIES IMPORTED_LOCATION [==[" +
                   exe().string() +
                   "]==])\n"
                   "kiv_test_list(fake PREFIX comp. LABELS comp TIMEOUT " +
                   timeout + " ENVIRONMENT " + env + " SKIP_EXIT_CODE 77)\n");
    const auto r = test_support::run(
        {"cmake", "-S", (dir_ / "src").string(), "-B", build().string(), "-G", "Ninja", "--no-warn-unused-cli"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  test_support::RunResult ctest(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                                const std::vector<std::string>& as_user = {}) const {
    std::vector<std::string> argv = as_user;
    argv.push_back("ctest");
    auto cmd = base::process::Command::from_argv(std::move(argv));
    cmd.args({"--test-dir", build().string()}).args(std::move(args));
    for (const char* name : {"GTEST_FILTER", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "TESTBRIDGE_TEST_ONLY"}) {
      cmd.env_remove(name);
    }
    for (auto& [name, value] : env) cmd.env(name, value);
    return test_support::run(std::move(cmd));
  }

  // The tests ctest lists, by name.
  std::vector<std::string> listed(std::vector<std::pair<std::string, std::string>> env = {}) const {
    const auto r = ctest({"-N"}, std::move(env));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> names;
    static const std::regex line(R"(Test +#[0-9]+: (\S+))");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it) names.push_back((*it)[1]);
    return names;
  }

  int listings() const {
    if (!fs::exists(dir_ / "bin/listings")) return 0;
    const std::string text = test_support::TempDir::read(dir_ / "bin/listings");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  test_support::ReadableDir dir_;  // another user runs ctest in it, for a case run as root
};

const std::vector<std::string> kAll = {"comp.Suite.First", "comp.Suite.DISABLED_Second", "comp.Prefix/Typed/0.Third/1"};

// The list is the executable's whole one, whatever the caller's GTEST_* variables say when it is
// read, and it is read once while the executable stays the same.
TEST_F(TestList, TheCallersGtestVariablesNeverNarrowTheList) {
  configure("30", "");
  for (const auto& variable : {"GTEST_FILTER", "GTEST_TOTAL_SHARDS", "TESTBRIDGE_TEST_ONLY"}) {
    SCOPED_TRACE(variable);
    ::utimensat(AT_FDCWD, exe().c_str(), nullptr, 0);  // as a new link does
    const int before = listings();
    EXPECT_EQ(listed({{variable, "Suite.First"}}), kAll);
    EXPECT_EQ(listed(), kAll);
    EXPECT_EQ(listings(), before + 1);
  }
}

// Once the executable differs from the one the list was read from, it is listed again: another
// one put in its place with an older time, and one that changes while it is being listed.
TEST_F(TestList, AListServesOnlyTheExecutableItWasReadFrom) {
  configure("30", "");
  EXPECT_EQ(listed(), kAll);

  write_executable(dir_ / "bin/older", "Other.\n  One\n");
  ASSERT_EQ(test_support::run({"touch", "-d", "2001-01-01", (dir_ / "bin/older").string()}).status, 0);
  fs::rename(dir_ / "bin/older", exe());
  EXPECT_EQ(listed(), std::vector<std::string>{"comp.Other.One"});

  write_executable(dir_ / "bin/swap-in", "Swapped.\n  In\n");
  ::utimensat(AT_FDCWD, exe().c_str(), nullptr, 0);  // listed again, and replaced while it lists
  EXPECT_EQ(listed(), std::vector<std::string>{"comp.Swapped.In"});
  EXPECT_FALSE(fs::exists(dir_ / "bin/swap-in"));
  const int after_swap = listings();
  EXPECT_EQ(listed(), std::vector<std::string>{"comp.Swapped.In"});
  EXPECT_EQ(listings(), after_swap);
}

// What the include file gives the tests (here the timeout and the environment) reaches them at
// the next start, without a new link.
TEST_F(TestList, APropertyChangeReachesTheTestsAtTheNextStart) {
  configure("30", "A=1");
  const auto shown = [&] {
    const auto r = ctest({"--show-only=json-v1"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string json = r.out;
    json.erase(std::remove_if(json.begin(), json.end(), [](char c) { return c == ' ' || c == '\n'; }), json.end());
    return json;
  };
  auto json = shown();
  EXPECT_NE(json.find(R"("name":"TIMEOUT","value":30.0)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("name":"ENVIRONMENT","value":["A=1"])"), std::string::npos) << json;
  configure("45", "B=2");
  json = shown();
  EXPECT_NE(json.find(R"("name":"TIMEOUT","value":45.0)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("name":"ENVIRONMENT","value":["B=2"])"), std::string::npos) << json;
  EXPECT_EQ(json.find(R"("A=1")"), std::string::npos) << json;
}

// An executable that lists no case, and one that is not built, fail: a whole ctest run and its
// component's label alike, naming the executable.
TEST_F(TestList, AnExecutableWithoutCasesOrNotBuiltFailsItsLabel) {
  configure("30", "");
  write_executable(exe(), "");
  for (const auto& args : {std::vector<std::string>{"-N"}, std::vector<std::string>{"-L", "comp"}}) {
    const auto r = ctest(args);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("gave no case:\n\n    " + exe().string() + "\n"), std::string::npos) << r.err;
  }

  fs::remove(exe());
  const auto r = ctest({"-L", "comp", "--output-on-failure"});
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("fake_NOT_BUILT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("is not built (build it before running its tests):\n\n    " + exe().string() + "\n"),
            std::string::npos)
      << r.out;
}

// The list file is only a cache: one that is empty, cut short or damaged is never taken for the
// executable's list, which is read again and kept whole.
TEST_F(TestList, ADamagedListIsReadAgain) {
  configure("30", "");
  EXPECT_EQ(listed(), kAll);
  const fs::path list = build() / "fake_cases.list";
  const std::string whole = test_support::TempDir::read(list);
  ASSERT_NE(whole.find("kiv-cases 3 "), std::string::npos) << whole;
  const std::pair<const char*, std::string> rows[] = {
      {"empty", ""},
      {"cut after its first line", whole.substr(0, whole.find('\n') + 1)},
      {"cut in half", whole.substr(0, whole.size() / 2)},
      {"cut before its last newline", whole.substr(0, whole.size() - 1)},
      {"a case fewer than its count", whole.substr(whole.find('\n') + 1)},
      {"garbage", std::string("\0\xff[;\"$ x\n)\nkiv-cases 2 x\n", 22)},
      {"the old form", "set(_kiv_listed_stamp [==[1:2]==])\nset(_kiv_listed_cases [==[Suite.First]==])\n"},
  };
  for (const auto& [name, text] : rows) {
    SCOPED_TRACE(name);
    dir_.write(fs::relative(list, dir_.path()).string(), text);
    const int before = listings();
    EXPECT_EQ(listed(), kAll);
    EXPECT_EQ(listings(), before + 1);
    EXPECT_EQ(test_support::TempDir::read(list), whole);
  }
  // One this user cannot read is read again too, and does not stop ctest.
  if (::geteuid() == 0) {
    test_support::skip_row("unreadable", "root reads every file");
    return;
  }
  fs::permissions(list, fs::perms::none);
  const int before = listings();
  EXPECT_EQ(listed(), kAll);
  EXPECT_EQ(listings(), before + 1);
  EXPECT_EQ(test_support::TempDir::read(list), whole);
}

// A start of ctest costs one program per executable whose list is whole (the stamp's stat): the
// list itself is read without one.
TEST_F(TestList, AWholeListCostsOneProgramStart) {
  configure("30", "");
  EXPECT_EQ(listed(), kAll);
  const fs::path trace = dir_ / "trace";
  const auto r = test_support::run({"strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-o",
                                    trace.string(), "ctest", "--test-dir", build().string(), "-N"});
  if (r.err.find("Operation not permitted") != std::string::npos) {
    GTEST_SKIP() << "this machine lets no tracer trace a process (ptrace: Operation not permitted)";
  }
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Total Tests: 3"), std::string::npos) << r.out;
  std::vector<std::string> started;  // every program but ctest itself
  std::istringstream lines(test_support::TempDir::read(trace));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("execve(") != std::string::npos && line.find("= 0") != std::string::npos &&
        line.find("ctest\"") == std::string::npos) {
      started.push_back(line);
    }
  }
  ASSERT_EQ(started.size(), 1u) << test_support::TempDir::read(trace);
  EXPECT_NE(started[0].find("stat"), std::string::npos) << started[0];
}

// A build directory the user cannot write gets the fresh list for the run, with one line saying
// it could not be kept, and nothing left in it.
TEST_F(TestList, AnUnwritableBuildDirectoryGetsTheFreshListForTheRun) {
  configure("30", "");
  EXPECT_EQ(listed(), kAll);
  ::utimensat(AT_FDCWD, exe().c_str(), nullptr, 0);  // as a new link does: the list is out of date
  std::vector<std::string> as_user;
  if (::geteuid() == 0) {
    // Root writes anywhere: the run is another user's, for whom the project is only readable.
    auto nobody = test_support::as_user_command("nobody");
    if (!nobody) GTEST_SKIP() << nobody.error();
    as_user = *nobody;
    ASSERT_EQ(test_support::run({"chmod", "-R", "a+rX", dir_.path().string()}).status, 0);
  }
  // ctest's own logs go in Testing/, which the user may write (as test-as-user.sh opens it).
  fs::create_directories(build() / "Testing/Temporary");
  for (const auto& d : {build() / "Testing", build() / "Testing/Temporary"}) fs::permissions(d, fs::perms(0777));
  fs::permissions(build(), fs::perms(0555));
  const auto r = ctest({"-N"}, {}, as_user);
  fs::permissions(build(), fs::perms(0755));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Total Tests: 3"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("ctest: the list of cases of " + exe().string() + " cannot be kept in " + build().string() +
                       " (not writable here): it was read for this run only\n"),
            std::string::npos)
      << r.err;
  for (const auto& entry : fs::directory_iterator(build())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path() << " was left";
  }
}

}  // namespace
