#include "test_support/proc.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support/wait.hpp"

namespace test_support {
namespace {

// A process that has ended no longer runs, also while its parent has not reaped it yet.
TEST(Proc, AnEndedProcessDoesNotRunBeforeItIsReaped) {
  EXPECT_TRUE(process_runs(::getpid()));
  EXPECT_FALSE(process_runs(0));
  EXPECT_FALSE(process_runs(-1));

  auto child = base::process::Command("/bin/sleep").arg("60").spawn();
  ASSERT_TRUE(child) << child.error().message();
  const pid_t pid = child->pid();
  EXPECT_TRUE(process_runs(pid));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // A zombie until it is waited for: its /proc entry stays.
  EXPECT_TRUE(wait_until([&] { return !process_runs(pid); }, std::chrono::seconds(30)));
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  (void)child->wait_blocking();
  EXPECT_FALSE(process_runs(pid));
}

}  // namespace
}  // namespace test_support
