#include "test_support/namespaces.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "test_support/tempdir.hpp"

namespace {

using test_support::Namespaces;

// Runs `script` through sh behind `prefix`: its standard output, or what went wrong.
std::string run_behind(std::vector<std::string> prefix, const std::string& script) {
  prefix.insert(prefix.end(), {"/bin/sh", "-c", script});
  auto cmd = base::process::Command::from_argv(std::move(prefix));
  cmd.set_stdin(base::process::Stdio::Null);
  auto out = base::process::output_blocking(std::move(cmd));
  if (!out) return "cannot run: " + out.error().message();
  if (!out->status.success()) return out->status.to_string() + ": " + out->stderr_bytes;
  return out->stdout_bytes;
}

// The program is the first process of its PID namespace, with a /proc of its own, and keeps its
// user id; as root of the namespace it may mount, and the mount stays inside.
TEST(Namespaces, ThePidNamespaceKeepsTheUserAndRootMayMount) {
  const auto pid = test_support::unshare_command({.pid = true});
  if (!pid) GTEST_SKIP() << pid.error();
  EXPECT_EQ(run_behind(*pid, "echo $$; id -u; ls /proc | grep -c '^[0-9]'"),
            "1\n" + std::to_string(::getuid()) + "\n3\n");  // the shell, ls and grep

  const auto mount = test_support::unshare_command({.mount = true, .user = Namespaces::User::Root});
  ASSERT_TRUE(mount) << mount.error();
  test_support::TempDir dir;
  EXPECT_EQ(run_behind(*mount, "mount -t tmpfs none '" + dir.path().string() + "' && touch '" +
                                   (dir / "inside").string() + "' && id -u"),
            "0\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "inside"));

  // Once checked, the same command comes back.
  EXPECT_EQ(test_support::unshare_command({.pid = true}), pid);
}

TEST(Namespaces, AnotherUserOnlyForRoot) {
  const auto as_nobody = test_support::as_user_command("nobody");
  if (::geteuid() == 0) {
    ASSERT_TRUE(as_nobody) << as_nobody.error();
    EXPECT_EQ(*as_nobody, (std::vector<std::string>{"/usr/sbin/runuser", "-u", "nobody", "--"}));
    EXPECT_EQ(run_behind(*as_nobody, "id -un"), "nobody\n");
  } else {
    ASSERT_FALSE(as_nobody);
    EXPECT_EQ(as_nobody.error(), "needs root to run a process as nobody");
  }
}

}  // namespace
