#pragma once
// What /proc says about processes, for tests that check that nothing was left running or report
// a process that does not end, and ending a helper process at the end of a case.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "test_support/tempdir.hpp"

namespace test_support {

// The pids of every live (not zombie) process whose process group is `pgid`.
std::vector<pid_t> live_group_members(pid_t pgid);

// Whether process `pid` is live: it exists and has not ended (a zombie that its parent has not
// reaped yet has ended). For a process that is not this one's child, which cannot be waited for.
bool process_runs(pid_t pid);

// What each thread of process `pid` is doing, for a report about a run that does not end: its
// id, name, state and the kernel function it waits in, then (where gdb is installed) every
// thread's stack, the main thread's last; gdb is given at most `limit`. Works on this process too.
std::string thread_report(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Ends a helper (a fake server, a display, a bus) and reaps it: SIGTERM, then SIGKILL when it
// has not ended within `grace`, so that a helper stuck on its way out cannot hold up the case.
void end_child(base::process::Child& child, std::chrono::milliseconds grace = std::chrono::seconds(10));

// The standard error of a helper, kept in a file so that a helper that did not start can say
// why in the test's failure. What it holds is copied to this process's standard error when the
// object goes (unless how_it_ended told it), where an inherited one would have shown it.
//
//   test_support::HelperErrors errors;
//   cmd.set_stderr(errors.stdio());
//   ...
//   if (first_line != "ready") ADD_FAILURE() << "the peer did not start: " << errors.how_it_ended(child);
class HelperErrors {
 public:
  HelperErrors() = default;
  ~HelperErrors();
  HelperErrors(const HelperErrors&) = delete;
  HelperErrors& operator=(const HelperErrors&) = delete;

  base::process::Stdio stdio() const;
  std::string text() const;
  // How the helper that writes here ended, "exit status: 2; its standard error: python3: can't
  // open file ...": waits for it within `grace` (it is ended then, and said to be still running).
  std::string how_it_ended(base::process::Child& child, std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  TempDir dir_;
  bool told_ = false;
};

}  // namespace test_support
