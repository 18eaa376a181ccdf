#pragma once
// Reports whatever ends a test executable before its cases are done: a fatal signal (a crash, an
// abort such as a GLib critical made fatal, a ctest timeout's SIGTERM), exit(), _exit(), _Exit()
// or quick_exit() called from the code under test or a library (GDK ends the process with
// _exit(1) when it loses the display). Each prints one line naming the cause and the case that
// was running:
//
//   [  ENDED   ] signal 11 (SIGSEGV) ended the process during WebViewGui.Bodies
//
// An exit, _exit, _Exit or quick_exit is followed by the stack that called it, and marks the run
// as ended early before anything else happens, from whichever thread it comes: the run's record
// (test_support/record.hpp) then says it failed, whichever of the end and the run's own return
// wins the race. What status the process ends with is left alone: its judge (or its parent)
// goes by the record. A forked child that has not run exec reports nothing and marks nothing (it
// is not the run's own process: test_support/own_process.hpp), and a signal ends it at once, even
// one forked as another thread was ending the process; nor does a death test's child report. A
// fatal signal is reported once, however many come and on however many threads; every signal
// whose default ends a process is, but one that a library handles already (and one the process
// was started ignoring) stays its own.
//
// A fatal signal that begins to end the process is its end, whenever it comes (after the cases
// too, in an exit handler's time): its handler first writes it on the run's record, which then
// fails the run however the process ends, and an exit on another thread meanwhile waits for
// that end (hold_for_a_signals_end) instead of ending the process under it.

#include <string_view>

namespace test_support::early_end {

// Installs the signal handlers and the exit report; the previous handlers (a sanitizer's) still
// run after the report.
void install();
// The case now running ("Suite.Name"), or empty between cases.
void set_current_case(std::string_view name);
// Marks the cases as done: ends from here on are the executable's own and mark nothing. Returns
// whether an end was called before (from any thread), for the run's record.
bool mark_cases_done();
// Whether an end has marked the run already (from any thread).
bool end_called();
// For the paths that end the process (an exit handler, _exit and its kin): where a fatal signal's
// handler on another thread has begun to end the process, waits for that end (bounded, by the
// monotonic clock), so that the process ends by the signal. Async-signal-safe.
void hold_for_a_signals_end();
// Whether a fatal signal's handler has begun to end the process (for tests that stage a race).
bool signal_end_begun();
// Whether the cases are done, in the executable's own process (mark_cases_done() has run).
bool cases_done();
// For an end with a status past 255 once the cases are done: prints "_exit(256) called after
// the cases were done: ..." naming the low byte a parent reads (`low`) and the status the
// process ends with instead (`becomes`). Async-signal-safe.
void report_status_past_255(std::string_view function, int status, int low, int becomes);
// Whether an end now would come before the cases are done, in the executable's own process
// (install() has run, mark_cases_done() has not, and this is no forked child).
bool watching();
// Whether `sig` ends a process by default and a handler can catch it (SIGKILL and SIGSTOP
// cannot be caught): the signals reported here, and those the judge passes on to its run.
bool ends_by_default(int sig);
// Prints the line for `cause` (async-signal-safe) unless the cases are done or this is a forked
// child; for callers that end the process themselves.
void report(std::string_view cause);
// Marks the run as ended early (before the cases are done, in the executable's own process),
// then prints "exit(3) called" or "_exit(1) called" for `function` and `status` and the calling
// stack (async-signal-safe once install() has run: _exit may be called from a signal handler).
void report_exit(std::string_view function, int status);

}  // namespace test_support::early_end
