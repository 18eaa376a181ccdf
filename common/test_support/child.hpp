#pragma once
// Runs the current test again in a child process with a controlled environment, for code that
// reads the process environment, namespaces or mounts.
//
//   TEST(Paths, RuntimeDir) {
//     if (test_support::in_child()) {                      // the child's half
//       test_support::child_report("dir", runtime_dir()->native());
//       return;
//     }
//     auto r = test_support::run_current_test_in_child({{"TMPDIR", "/t"}});
//     ASSERT_EQ(r.status, 0) << r.output;
//     EXPECT_EQ(r.values["dir"], "/t");
//   }
//
// The child's environment is exactly the given map, plus those that name this process's
// temporary folders (test_support/tempdir.hpp); it runs only the current test, with this
// executable's gtest flags. What makes it the child is handed down with the channel of its
// record (test_support/record.hpp), which says whether its case ran to its end and how: a child
// meant to finish its case that does not (it fails, it ends before its end, whatever its status)
// fails the parent's case as well. A child meant to end the process itself is asked for so
// (ChildEnd::kEndsTheProcess), and its parent checks that end.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/record.hpp"

namespace test_support {

struct ChildResult {
  // The exit code, or 128 + the signal number when the child was killed.
  int status = -1;
  // The signal that ended the child, when one did (a child that exits with 128 + N has none).
  std::optional<int> signal;
  // Everything the child wrote to standard output and standard error.
  std::string output;
  // What the child reported with child_report, by key.
  std::map<std::string, std::string> values;
  // The child's record of its run, once its cases were done; nullopt when it ended before.
  std::optional<record::Totals> record;
  // The case the child started (empty when none), how it ended (nullopt: it did not reach its
  // end), and the message of its skip.
  std::string case_name;
  std::optional<record::Outcome> outcome;
  std::string skip_message;
  // A line of the record that is none of a record's, if any.
  std::string malformed;
  // The fatal signal that began to end the child, as its record says (it may still have ended
  // with a status, its main thread first).
  std::optional<int> ending_signal;

  // Why the child did not run its case to its end cleanly: it ended before its record, by a
  // signal (or as one was ending it), with another status than its record's, or its case failed
  // or did not start. Empty when it did (a skip included).
  std::string unfinished() const;
};

// What the parent of a child expects of it.
enum class ChildEnd {
  // It runs its case to its end: otherwise the parent's case fails, whatever the status; and so
  // it does where the child skipped (the parent's checks would have nothing to go by: a caller
  // that passes a child's skip on uses judge_rerun, or RUN_IN_NAMESPACES / REQUIRE_OWN_PROCESS).
  kFinishesItsCase,
  // It ends the process itself (an exit path of the code under test, a signal the case sends
  // it): the parent checks how.
  kEndsTheProcess,
};

// True in a child started by run_current_test_in_child, and in a death test's child of one
// (which runs the child's half again, up to its death test).
bool in_child();

// What marks a death test's child of such a child: set by the child's death test, taken by main
// (with the death test's own flag only: the variable alone makes nothing of a process).
inline constexpr const char* kChildsDeathTestVariable = "KIV_TEST_CHILDS_DEATH_TEST";
void take_childs_death_test_mark();

// Sends a key and a value (any bytes) from the child to the parent.
void child_report(std::string_view key, std::string_view value);

// In a case that cannot go on (a mount the machine refuses): ends the process at once, its case
// counted as skipped for `why` (as failed, where it failed already) in the record written as the
// run's end, whose status is the run's true one: a failure where anything failed or cases were
// still to go, the skip code under ctest's flag where every case that started skipped
// (test_support/run_state.hpp).
[[noreturn]] void end_case_as_skipped(std::string_view why);

// Returns once the child has ended and so has every process that inherited its standard output
// or standard error (what the child started and left running, unless it closed them).
ChildResult run_current_test_in_child(const std::map<std::string, std::string>& env,
                                      const std::vector<std::string>& extra_args = {},
                                      ChildEnd end = ChildEnd::kFinishesItsCase);

// The same, started through a wrapper command that runs what follows it, such as
// {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}; the child then runs a copy
// of this executable that any user can read.
ChildResult run_current_test_in_child_wrapped(const std::vector<std::string>& wrapper,
                                              const std::map<std::string, std::string>& env,
                                              const std::vector<std::string>& extra_args = {},
                                              ChildEnd end = ChildEnd::kFinishesItsCase);

// The same, in new namespaces: `unshare` is unshare_command's (test_support/namespaces.hpp). The
// child runs this executable itself, as this user (or as root of a new user namespace).
ChildResult run_current_test_in_namespaces(const std::vector<std::string>& unshare,
                                           const std::map<std::string, std::string>& env,
                                           const std::vector<std::string>& extra_args = {},
                                           ChildEnd end = ChildEnd::kFinishesItsCase);

// The parent's verdict on a child that ran the current case again (`where` says how, for the
// failure message): the child's skip reason when it skipped (a GTEST_SKIP, or a "skip" report);
// otherwise a failure is added unless it ran its case to its end with a record that says it
// passed (ChildResult::unfinished).
std::optional<std::string> judge_rerun(const ChildResult& result, std::string_view where);

// This process's environment, as a map for run_current_test_in_child.
std::map<std::string, std::string> current_environment();

// For a case that changes process-wide state it cannot put back (GTK connected to a display of
// its own, globals that are set once): when other cases run in this process too, runs the case
// alone in a child with this process's environment, adds a failure when the child fails, and
// returns true (the caller then returns: REQUIRE_OWN_PROCESS does both, and skips when the child
// skipped, with its reason, which `skipped` gets). Returns false when the case is alone in its
// process already (ctest runs each case so) or is the child.
bool rerun_alone_in_child(std::string* skipped = nullptr);

}  // namespace test_support

#define REQUIRE_OWN_PROCESS()                                           \
  do {                                                                  \
    std::string own_process_skipped_;                                   \
    if (::test_support::rerun_alone_in_child(&own_process_skipped_)) {  \
      if (!own_process_skipped_.empty()) GTEST_SKIP() << own_process_skipped_; \
      return;                                                           \
    }                                                                   \
  } while (0)
