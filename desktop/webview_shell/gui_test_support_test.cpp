// The GUI tests' own helpers that need no display.

#include "webview_shell/gui_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support/namespaces.hpp"
#include "test_support/tempdir.hpp"

namespace webview_shell::testing {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The private desktops' lock in the shared /tmp: made readable by all when it is this user's,
// whatever the umask; a link planted there is never followed (the private file it names keeps its
// mode), a FIFO is not waited on, and another user's file keeps its mode, also for root.
TEST(PrivateDesktopLock, TouchesNothingButThisUsersOwnFile) {
  test_support::TempDir dir;
  const auto lock = dir / "desktop.lock";

  const mode_t umask_was = ::umask(077);
  auto made = PrivateDesktop::open_lock(lock.c_str());
  ::umask(umask_was);
  ASSERT_TRUE(made);
  EXPECT_EQ(mode_of(lock), 0644u) << "a new lock";
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  EXPECT_TRUE(PrivateDesktop::open_lock(lock.c_str()));
  EXPECT_EQ(mode_of(lock), 0644u) << "this user's own lock, once 0600";

  const auto secret = dir.write("secret", "private");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const auto link = dir / "linked.lock";
  fs::create_symlink(secret, link);
  EXPECT_FALSE(PrivateDesktop::open_lock(link.c_str())) << "a link";
  EXPECT_EQ(mode_of(secret), 0600u);

  const auto fifo = dir / "fifo.lock";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(PrivateDesktop::open_lock(fifo.c_str())) << "a FIFO";

  const auto theirs = dir.write("theirs.lock", "");
  ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
  if (::geteuid() != 0) {
    test_support::skip_row("another user's file", "needs root to give a file to another user");
  } else {
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(PrivateDesktop::open_lock(theirs.c_str())) << "another user's lock serves as well";
    EXPECT_EQ(mode_of(theirs), 0600u) << "another user's file";
  }
}

}  // namespace
}  // namespace webview_shell::testing
