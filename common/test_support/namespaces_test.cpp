#include "test_support/namespaces.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "test_support/child.hpp"
#include "test_support/end_fixture.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace {

using test_support::Namespaces;

// Runs `script` through sh behind `prefix`, with `args` as its $1, $2, ...: its standard output,
// or what went wrong.
std::string run_behind(std::vector<std::string> prefix, const std::string& script,
                       const std::vector<std::string>& args = {}) {
  prefix.insert(prefix.end(), {"/bin/sh", "-c", script, "sh"});
  prefix.insert(prefix.end(), args.begin(), args.end());
  auto cmd = base::process::Command::from_argv(std::move(prefix));
  cmd.set_stdin(base::process::Stdio::Null);
  auto out = base::process::output_blocking(std::move(cmd));
  if (!out) return "cannot run: " + out.error().message();
  if (!out->status.success()) return out->status.to_string() + ": " + out->stderr_bytes;
  return out->stdout_bytes;
}

// The program is the first process of its PID namespace, with a /proc of its own, and keeps its
// user id; as root of the namespace it may mount, and the mount stays inside.
TEST(Namespaces, ThePidNamespaceKeepsTheUserAndRootMayMount) {
  const auto pid = test_support::unshare_command({.pid = true});
  if (!pid) GTEST_SKIP() << pid.error();
  // The shell counts the processes itself, once id has ended: it is the only one left.
  EXPECT_EQ(run_behind(*pid, "echo $$; id -u; set -- /proc/[0-9]*; echo $#"),
            "1\n" + std::to_string(::getuid()) + "\n1\n");

  const auto mount = test_support::unshare_command({.mount = true, .user = Namespaces::User::Root});
  ASSERT_TRUE(mount) << mount.error();
  test_support::TempDir dir;
  EXPECT_EQ(run_behind(*mount, "mount -t tmpfs none \"$1\" && touch \"$1/inside\" && id -u", {dir.path().string()}),
            "0\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "inside"));

  // Once checked, the same command comes back.
  EXPECT_EQ(test_support::unshare_command({.pid = true}), pid);
}

TEST(Namespaces, AnotherUserOnlyForRoot) {
  const auto as_nobody = test_support::as_user_command("nobody");
  if (::geteuid() == 0) {
    ASSERT_TRUE(as_nobody) << as_nobody.error();
    EXPECT_EQ(*as_nobody, (std::vector<std::string>{"/usr/sbin/runuser", "-u", "nobody", "--"}));
    EXPECT_EQ(run_behind(*as_nobody, "id -un"), "nobody\n");
  } else {
    ASSERT_FALSE(as_nobody);
    EXPECT_EQ(as_nobody.error(), "needs root to run a process as nobody");
  }
}

// A mount that fails in a child ends it at once, as a failure or as a skip: nothing after it runs
// (there, a write into the file that the mount was to cover).
TEST(Namespaces, AFailedMountEndsTheChildAtOnce) {
  constexpr const char* kAfter = "KIV_TEST_AFTER_THE_MOUNT";
  constexpr const char* kHow = "KIV_TEST_MOUNT_HOW";
  using test_support::MountRefused;
  if (test_support::in_child()) {
    const std::filesystem::path after = std::getenv(kAfter);
    const std::string how = std::getenv(kHow);
    const auto missing = after.parent_path() / "missing";
    const auto refused = how.ends_with("skip") ? MountRefused::Skip : MountRefused::Fail;
    if (how.starts_with("bind")) {
      test_support::bind_or_end(missing, after.parent_path() / "also-missing", refused);
    } else {
      test_support::mount_tmpfs_or_end(missing, {}, refused);
    }
    std::FILE* f = std::fopen(after.c_str(), "w");
    if (f) std::fclose(f);
    return;
  }
  const auto unshare = test_support::unshare_command({.mount = true, .user = Namespaces::User::Root});
  if (!unshare) GTEST_SKIP() << unshare.error();
  for (const std::string how : {"tmpfs fail", "bind fail", "tmpfs skip"}) {
    SCOPED_TRACE(how);
    test_support::TempDir dir;
    auto env = test_support::current_environment();
    env[kAfter] = (dir / "after").string();
    env[kHow] = how;
    // A failure ends the child there, without its record; a skip ends it with one.
    auto r = test_support::run_current_test_in_namespaces(*unshare, env, {}, test_support::ChildEnd::kEndsTheProcess);
    EXPECT_FALSE(std::filesystem::exists(dir / "after")) << r.output;
    if (how.ends_with("skip")) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_TRUE(r.values["skip"].starts_with("cannot mount here: a tmpfs on ")) << r.values["skip"];
      EXPECT_EQ(r.unfinished(), "") << r.output;
      EXPECT_EQ(r.outcome, test_support::record::Outcome::kSkipped) << r.output;
    } else {
      EXPECT_FALSE(r.record) << r.output;
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_FALSE(r.values.contains("skip"));
      EXPECT_NE(r.output.find("the child ends at once: "), std::string::npos) << r.output;
    }
  }
}

// A case that skips in its namespaces is skipped, with the child's reason: never a pass.
TEST(Namespaces, ASkipInTheChildIsASkip) {
  constexpr const char* kSkip = "KIV_TEST_SKIP_IN_THE_CHILD";
  if (test_support::in_child()) {
    if (std::getenv(kSkip)) GTEST_SKIP() << "the child's reason";
    return;
  }
  const Namespaces what{.mount = true};
  if (auto unshare = test_support::unshare_command(what); !unshare) GTEST_SKIP() << unshare.error();
  EXPECT_EQ(test_support::rerun_in_namespaces(what), std::nullopt) << "the child passed";
  test_support::ScopedEnv skip(kSkip, "1");
  EXPECT_EQ(test_support::rerun_in_namespaces(what), "the child's reason");
}

// The cases for the one below, which runs this executable on them with KIV_RERUN_FIXTURE set to
// what the child does; otherwise they pass at once.
void end_the_rerun_child() {
  const std::string how = std::getenv("KIV_RERUN_FIXTURE");
  if (how == "a failure, then exit(0)") {
    ADD_FAILURE() << "the child's case failed";
    std::exit(0);
  }
  if (how == "_exit(0) before the checks") ::_exit(0);
  if (how == "a failure") ADD_FAILURE() << "the child's case failed";
  if (how == "a failure, then an end as skipped") {
    ADD_FAILURE() << "the child's case failed";
    test_support::end_case_as_skipped("a mount the machine refuses");
  }
  if (how == "a skip") GTEST_SKIP() << "the child's reason";
  if (how == "a failure in an exit handler") std::atexit([] { ADD_FAILURE() << "the child's case failed at its exit"; });
  if (how == "an abort on a worker at its exit") {
    test_support::end_fixture::signal_as_the_exit_runs(SIGABRT, std::chrono::microseconds(500));
  }
}

TEST(RerunFixture, InNamespaces) {
  if (std::getenv("KIV_RERUN_FIXTURE") == nullptr) return;
  if (test_support::in_child()) return end_the_rerun_child();
  RUN_IN_NAMESPACES({.mount = true});
}

TEST(RerunFixture, OwnProcess) {
  if (std::getenv("KIV_RERUN_FIXTURE") == nullptr) return;
  REQUIRE_OWN_PROCESS();
  end_the_rerun_child();
}

// A direct call, whose parent needs its child to run the case to its end.
TEST(RerunFixture, Direct) {
  if (std::getenv("KIV_RERUN_FIXTURE") == nullptr) return;
  if (test_support::in_child()) return end_the_rerun_child();
  const auto r = test_support::run_current_test_in_child(test_support::current_environment());
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(RerunFixture, Other) {}

// A child that runs its parent's case again passes it only by its record: one that fails and
// then exits with 0 or ends as skipped, ends with 0 before its checks, fails once its record is
// out, or is ended by a signal on a worker as it exits, fails the parent's case (RUN_IN_NAMESPACES under ctest's flag and by hand,
// REQUIRE_OWN_PROCESS with two cases selected, a direct run_current_test_in_child), as a plain
// failure does, and shows the child's failure; a child that passes passes it. A child's skip is
// its parent's skip where the parent passes it on, and fails a direct call's parent, which needs
// its case run.
TEST(Namespaces, ARerunChildPassesOnlyByItsRecord) {
  const bool namespaces = static_cast<bool>(test_support::unshare_command({.mount = true}));
  struct Way {
    const char* filter;
    const char* failure;  // how the parent's case fails
    bool passes_a_skip_on;
  };
  for (const std::string how : {"a failure, then exit(0)", "_exit(0) before the checks", "a failure",
                                "a failure, then an end as skipped", "a failure in an exit handler",
                                "an abort on a worker at its exit", "a skip", "a pass"}) {
    for (const auto& way : {Way{"RerunFixture.InNamespaces", "the case failed in its namespaces: ", true},
                            Way{"RerunFixture.OwnProcess:RerunFixture.Other", "the case failed in a process of its own: ", true},
                            Way{"RerunFixture.Direct", "the child did not run its case to its end: ", false}}) {
      const bool in_namespaces = std::string_view(way.filter) == "RerunFixture.InNamespaces";
      if (in_namespaces && !namespaces) {
        test_support::skip_row(how + " in namespaces", "no private mount namespace can be made here");
        continue;
      }
      for (const bool under_ctest : {false, true}) {
        if (!in_namespaces && under_ctest) continue;  // ctest runs one case per process: no rerun
        SCOPED_TRACE(how + ", " + way.filter + (under_ctest ? ", under ctest's flag" : ", by hand"));
        auto cmd = base::process::Command("/proc/self/exe");
        cmd.arg(std::string("--gtest_filter=") + way.filter).env("KIV_RERUN_FIXTURE", how);
        cmd.env_remove("GTEST_TOTAL_SHARDS").env_remove("GTEST_SHARD_INDEX");
        if (under_ctest) cmd.arg("--kiv_skip_exit_code=77");
        const auto r = test_support::run(std::move(cmd));
        if (how == "a pass") {
          EXPECT_EQ(r.status, 0) << r.out << r.err;
          continue;
        }
        if (how == "a skip" && way.passes_a_skip_on) {
          EXPECT_EQ(r.status, under_ctest ? 77 : 0) << r.out << r.err;
          EXPECT_NE(r.out.find("the child's reason"), std::string::npos) << r.out << r.err;
          continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        if (how == "a skip") {
          EXPECT_NE(r.out.find("the child skipped its case, which its parent needs it to run: the child's reason"),
                    std::string::npos)
              << r.out << r.err;
          continue;
        }
        EXPECT_NE(r.out.find(way.failure), std::string::npos) << r.out << r.err;
        if (how.starts_with("a failure")) {
          EXPECT_NE(r.out.find("the child's case failed"), std::string::npos) << r.out << r.err;
        }
        if (how == "an abort on a worker at its exit") {
          EXPECT_NE(r.out.find("it was ended by signal 6 (SIGABRT) after its cases were done"), std::string::npos)
              << r.out << r.err;
        }
      }
    }
  }
}

// How a parent judges a child that ran its case again, by its record: a skip, a pass, and a
// failure whatever the status, for a child with no record, one whose record says it failed, one
// whose status is not its record's, and one that ran no case.
TEST(Namespaces, TheParentJudgesWhatItsChildDid) {
  using test_support::record::Outcome;
  using test_support::record::Totals;
  struct Row {
    const char* name;
    int status;
    std::optional<Totals> record;
    std::optional<Outcome> outcome;
    std::map<std::string, std::string> values;
    std::optional<std::string> skip;  // what judge_rerun returns
    std::string failure;              // or the failure it adds
    std::optional<int> ending_signal = std::nullopt;
  };
  const Totals passed{.status = 0, .started = 1, .passed = 1};
  const Totals skipped{.status = 0, .started = 1, .skipped = 1};
  const Totals failed{.status = 1, .started = 1, .failed = 1};
  const Row rows[] = {
      {"a pass", 0, passed, Outcome::kPassed, {}, std::nullopt, ""},
      {"a GTEST_SKIP", 0, skipped, Outcome::kSkipped, {}, "the child's reason", ""},
      {"a skip reported", 0, passed, Outcome::kPassed, {{"skip", "why"}}, "why", ""},
      {"no record, 0", 0, std::nullopt, std::nullopt, {}, std::nullopt,
       "it ended with 0 before its cases were done, during A.B"},
      {"a failure, then 0", 0, failed, Outcome::kFailed, {}, std::nullopt, "it ended with 0, but its record says 1"},
      {"a failure", 1, failed, Outcome::kFailed, {{"skip", "why"}}, std::nullopt, "its case failed"},
      {"ended early", 1, Totals{.status = 1, .started = 1, .passed = 1, .ended_early = true}, Outcome::kPassed, {},
       std::nullopt, "its case failed"},
      {"no case", 0, Totals{}, std::nullopt, {}, std::nullopt, "it started no case"},
      {"a failure after the record", 1, Totals{.status = 0, .started = 1, .passed = 1, .failed_after = true},
       Outcome::kPassed, {}, std::nullopt,
       "it ended with 1, as a failure came after its record was written (see Failure above)"},
      {"a signal's end under way, then 0", 0, passed, Outcome::kPassed, {}, std::nullopt,
       "it ended with 0 as signal 6 (SIGABRT) was ending it, after its cases were done", SIGABRT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ChildResult r;
    r.status = row.status;
    r.record = row.record;
    r.case_name = row.record && row.record->started == 0 ? "" : "A.B";
    r.outcome = row.outcome;
    r.skip_message = row.outcome == Outcome::kSkipped ? "the child's reason" : "";
    r.values = row.values;
    r.ending_signal = row.ending_signal;
    if (row.failure.empty()) {
      EXPECT_EQ(test_support::judge_rerun(r, "here"), row.skip);
    } else {
      EXPECT_NONFATAL_FAILURE(EXPECT_EQ(test_support::judge_rerun(r, "here"), std::nullopt),
                              "the case failed here: " + row.failure);
    }
  }
}

}  // namespace
