#pragma once
// What /proc says about processes, for tests that check that nothing was left running.

#include <sys/types.h>

#include <vector>

namespace test_support {

// The pids of every live (not zombie) process whose process group is `pgid`.
std::vector<pid_t> live_group_members(pid_t pgid);

}  // namespace test_support
