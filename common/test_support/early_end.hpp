#pragma once
// Reports whatever ends a test executable before its cases are done: a fatal signal (a crash, an
// abort such as a GLib critical made fatal, a ctest timeout's SIGTERM), exit(), _exit(), _Exit()
// or quick_exit() called from the code under test or a library (GDK ends the process with
// _exit(1) when it loses the display), and makes sure such an end never reads as a pass or a
// skip. Each prints one line naming the cause and the case that was running:
//
//   [  ENDED   ] signal 11 (SIGSEGV) ended the process during WebViewGui.Bodies
//
// An exit, _exit, _Exit or quick_exit is followed by the stack that called it. A forked child
// that has not run exec reports nothing (its pid is not the executable's), nor does a death
// test's child. A fatal signal also removes the process's temporary folders
// (test_support/tempdir.hpp).

#include <optional>
#include <string_view>

namespace test_support::early_end {

// The status an end before the cases are done gives the process when it would read as a pass
// or a skip.
inline constexpr int kEarlyEndStatus = 1;

// The skip exit code that ctest is given for the tests (cmake/Component.cmake), taken for one
// also when a run gives none (by hand).
inline constexpr int kDefaultSkipExitCode = 77;

// Installs the signal handlers and the exit report; the previous handlers (a sanitizer's) still
// run after the report. With `keep_status` (a child of run_current_test_in_child, whose parent
// judges how it ended) every end keeps its status. Otherwise an end before the cases are done
// whose status would read as a pass (0) or a skip (`skip_exit_code`, the one ctest gave, and
// kDefaultSkipExitCode) ends the process with kEarlyEndStatus instead, from whatever thread it
// came.
void install(bool keep_status, std::optional<int> skip_exit_code);
// The case now running ("Suite.Name"), or empty between cases.
void set_current_case(std::string_view name);
// The cases are done and the run's own status is `status`: exits from here on are the
// executable's own, and one that would read as a pass or a skip ends with `status` instead.
void finished(int status);
// Prints the line for `cause` (async-signal-safe) unless the cases are done or this is a forked
// child; for callers that end the process themselves.
void report(std::string_view cause);
// "exit(3) called" or "_exit(1) called" for `function` and `status`, then the calling stack
// (not async-signal-safe: for exit paths, not for signal handlers). Returns the status the
// process is to end with now (`status` itself in a forked child, a death test's child, or with
// keep_status), and prints a line that says so where that is another.
int report_exit(std::string_view function, int status);

}  // namespace test_support::early_end
