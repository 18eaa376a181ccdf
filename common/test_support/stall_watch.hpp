#pragma once
// Reports a case that runs far longer than a case should, before ctest's time limit ends the
// executable without a word: once per case, when it has run for KIV_TEST_STALL_SECONDS (by
// default a little under the usual limit; 0 turns the watch off), it prints which case it is and
// what every thread of the process is doing (test_support::thread_report), and lets it run on.
//
//   [  STALLED ] DesktopGui.Cookies has run for 100 s; the threads of the process:

#include <string_view>

namespace test_support::stall_watch {

// Starts the watching thread; nothing happens when it cannot be started, or under valgrind.
void start();
// The case now running ("Suite.Name"), from its start; empty between cases.
void set_current_case(std::string_view name);
// How many reports have been printed whole.
unsigned reports();

}  // namespace test_support::stall_watch
