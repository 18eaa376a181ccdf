#pragma once
// What /proc says about processes, for tests that check that nothing was left running or report
// a process that does not end, and ending a helper process at the end of a case.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace test_support {

// The pids of every live (not zombie) process whose process group is `pgid`.
std::vector<pid_t> live_group_members(pid_t pgid);

// What each thread of process `pid` is doing, for a report about a run that does not end: its
// id, name, state and the kernel function it waits in, then (where gdb is installed) every
// thread's stack, the main thread's last; gdb is given at most `limit`. Works on this process too.
std::string thread_report(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Ends a helper (a fake server, a display, a bus) and reaps it: SIGTERM, then SIGKILL when it
// has not ended within `grace`, so that a helper stuck on its way out cannot hold up the case.
void end_child(base::process::Child& child, std::chrono::milliseconds grace = std::chrono::seconds(10));

}  // namespace test_support
