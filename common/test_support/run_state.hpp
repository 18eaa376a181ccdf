#pragma once
// What a test run knows of itself, kept in one place for the two ways a run ends well: the tests'
// main once RUN_ALL_TESTS has returned and the runtime has stopped, and
// test_support::end_case_as_skipped, which ends the process in the middle of a case. Both work
// out the status and the record (test_support/record.hpp) from the same account, so that what a
// judge or a parent reads is the run's true one however it ended:
//
// - a failure anywhere (a case's, one added outside any case, as a task left running adds one
//   while the runtime stops) is a failure: 1;
// - a case that left the environment changed is a failure;
// - under ctest's flag (--kiv_skip_exit_code=N), a run in which no case started fails, saying why,
//   and the skip code is returned only when every case that started skipped;
// - a run that ends with cases still to go never ends as a pass or a skip: they never ran;
// - a failure that comes once the record is out (an exit handler's, a static object's as it goes,
//   a static mock's unmet expectation, a thread's) ends the process at once with 1, and says so to
//   the judge or the parent (record: "late").

#include <optional>
#include <string_view>

namespace test_support::run_state {

// The skip exit code ctest gave (nullopt without its flag), set by main before the cases run.
void set_skip_exit_code(std::optional<int> code);
std::optional<int> skip_exit_code();

// Appends the listeners that keep the account to gtest's: the record of the cases (the running
// case's name for test_support/early_end.hpp and stall_watch.hpp, the counts, the record's
// start and end lines), the end of the process for a failure that comes after the record and,
// when `guard_environment`, the check that each case leaves the environment as it found it
// (reported by name as "[  LEAKED  ]").
void add_listeners(bool guard_environment);

// The run's status once its cases are done (`gtest_result` is RUN_ALL_TESTS's), with its reason
// on standard error for a failure that gtest does not report itself; the record is written as the
// very last thing, and nothing the process does after it may change the status.
int conclude(int gtest_result);

// The status the run's record holds, once it is out (nullopt before).
std::optional<int> recorded_status();

// For a case that cannot go on and ends the process (end_case_as_skipped): ends the running case
// as skipped for `why` (as failed, where it failed already), says so, and concludes the run as
// above, cases that never ran counted against it. Returns the status to end the process with.
int conclude_during_case(std::string_view why);

}  // namespace test_support::run_state
