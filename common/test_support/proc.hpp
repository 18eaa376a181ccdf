#pragma once
// What /proc says about processes, for tests that check that nothing was left running, and
// ending a helper process at the end of a case.

#include <sys/types.h>

#include <chrono>
#include <vector>

#include "base/process.hpp"

namespace test_support {

// The pids of every live (not zombie) process whose process group is `pgid`.
std::vector<pid_t> live_group_members(pid_t pgid);

// Ends a helper (a fake server, a display, a bus) and reaps it: SIGTERM, then SIGKILL when it
// has not ended within `grace`, so that a helper stuck on its way out cannot hold up the case.
void end_child(base::process::Child& child, std::chrono::milliseconds grace = std::chrono::seconds(10));

}  // namespace test_support
