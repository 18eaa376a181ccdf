#pragma once
// The judge of a test executable's run: the process that ctest (or whoever runs the executable)
// started waits, while its cases run in a process it forks, and ends as that run's record says
// (test_support/record.hpp), not merely as the run's exit status has it.
//
// It ends with the run's status only when the run wrote its record and then ended with exactly
// the status the record holds, by exit and not by a signal. Otherwise it prints one line of what
// it saw and fails:
//
//   [  ENDED   ] the process ended with 0 before its cases were done, during Suite.Case
//   [  ENDED   ] the process was ended by signal 9 (SIGKILL) before its cases were done, ...
//   [  ENDED   ] the process ended with 0, but its record says 1
//
// A run ended by a signal ends the judge with that signal (with no core file of its own), so that
// ctest still says SegFault, Subprocess aborted or Timeout. Given the skip exit code (ctest's
// flag), a record in which no case started is a failure.
//
// The run is forked before the libraries are initialized (from the executable's preinit array,
// which the loader runs before any library's constructor), so the process has one thread then:
// JavaScriptCore starts one as its library is initialized, which a fork taken in main would not
// carry along. Running the executable again instead would start it twice, loading GTK and WebKit
// each time; a fork costs a fraction of that, and stays under valgrind. The judge itself never
// initializes a library, nor runs a constructor. The run keeps the judge's arguments,
// environment, working directory, standard streams (one the process was started without is
// /dev/null for both), signal dispositions and mask, and process group, and is killed should the
// judge be. The judge passes on to it every signal whose default would end the judge (a TERM, an
// INT, a USR1, ...), so that the run ends by its own handling and the judge then as the run did;
// it waits for the run whatever SIGCHLD was given as. It ends as the run ends (woken by SIGCHLD),
// not when the record's channel closes: a child the run left running may hold the channel for
// long. Signals go to the run by its pid, and to no process once the run is reaped.
//
// There is no judge (the process runs its cases itself) under a debugger or a tracer, for a
// death test's child, and for a child of run_current_test_in_child: their parents read their
// record (test_support/child.hpp).

#include <optional>
#include <string_view>

namespace test_support::judge {

// The status a judge fails with where the run's own would read as a pass or a skip.
inline constexpr int kFailureStatus = 1;

// A failure's status: `code` itself where it reads as a failure (a sanitizer's or valgrind's exit
// code, say), kFailureStatus where it would read as a pass or a skip (its low byte, as a parent
// sees it, is 0, 77 or `skip_exit_code`).
int failure_status(int code, std::optional<int> skip_exit_code);

// ctest's flag: the exit code it takes for a skip (cmake/TestList.cmake).
inline constexpr std::string_view kSkipExitCodeFlag = "--kiv_skip_exit_code=";

// The flag's value, from 2 to 255 (0 is a pass and 1 a failure); nullopt for any other.
std::optional<int> parse_skip_exit_code(std::string_view value);

// The internal flag gtest starts a death test's child with, whole ("--gtest_internal_run_death_test=
// file|line|index|fd"), among `argv` (null-terminated, the program's name first); empty without
// one. Async-signal-safe.
std::string_view death_test_flag(char* const* argv);
// Whether `argv` is that of a death test's child.
bool is_death_test_child(char* const* argv);

// Called from the executable's preinit array, with its arguments and environment (environ is not
// set yet, nor is any library initialized). Returns in the process that is to run the cases: the
// run the judge forked (with its record's channel set), or this process itself where there is no
// judge. In the judge it never returns.
void start(char** argv, char** envp);

}  // namespace test_support::judge
