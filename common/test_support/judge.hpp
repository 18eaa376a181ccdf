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
//
// How a run ends, in order:
//   1. The judge starts (start, from the preinit array), makes the record's channel and forks the
//      run; main sets up the run: the early-end report (early_end::install), then its folders,
//      whose paths it writes on the record (temp_root::set_up; record::write_folders).
//   2. The cases run; each one's start and end go on the record (run_state's listeners).
//   3. main works out the status and writes the record's last line (run_state::conclude).
//   4. The exit handlers and static destructors run. A failure now writes "late" and ends with 1
//      (run_state); an exit, _exit, _Exit or quick_exit gets the status judge::end_status gives
//      (main.cpp's end_now); a fatal signal on any thread writes "signal N" first
//      (early_end's handler), and every exit path waits for its end
//      (early_end::hold_for_a_signals_end), so that the run ends by it.
//   5. The judge reaps the run (try_reap), reads what is left of the record, removes the folders
//      the record names (temp_root::remove_left) however the run ended, and ends as its verdict
//      says (judge_run): the run's status, its signal, or a failure with one line.
// A child of run_current_test_in_child goes through 1 to 4 without a judge of its own; its parent
// does 5 (run_in_child).

#include <expected>
#include <optional>
#include <string>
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
// The flag's value among `argv` (null-terminated, the program's name first; the last one given
// counts): nullopt without the flag, and what is wrong with a bad value ("--kiv_skip_exit_code=
// takes an exit code from 2 to 255, not ..."). The judge and the run's main read it alike, and
// a bad value ends either with 2.
std::expected<std::optional<int>, std::string> read_skip_exit_code(char* const* argv);

// What is known of the run as an end (exit, _exit, _Exit, quick_exit) is called with `status`.
struct EndFacts {
  int status = 0;
  // The cases are not done yet, in the run's own process (early_end::watching).
  bool before_cases_done = false;
  // They are done (early_end::cases_done).
  bool cases_done = false;
  // A judge or a parent reads the run's record (record::has_channel).
  bool has_channel = false;
  // The status the record holds, once it is out.
  std::optional<int> recorded;
  std::optional<int> skip_exit_code;
};
// The status the process ends with: `status` itself, but
//   - kFailureStatus (where `status` reads as a pass or a skip) for an end before the cases are
//     done that no judge reads a record of (under a tracer or a debugger): only the status can
//     say that the run failed;
//   - the same for a status past 255 once the cases are done, where its low byte (all a parent
//     reads: 0 for 256) is what the record says, or no judge reads a record;
// and whether it was the second (the end says so: early_end::report_status_past_255).
struct EndStatus {
  int status = 0;
  bool past_255_rewritten = false;
};
EndStatus end_status(const EndFacts& facts);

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
