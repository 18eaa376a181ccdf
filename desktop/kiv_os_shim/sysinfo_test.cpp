#include "kiv_os_shim/sysinfo.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace {

using kiv_os_shim::sysinfo::SysInfo;

// A copy of /bin/sleep started under `name`, killed when the object goes away.
class NamedSleeper {
 public:
  NamedSleeper(const test_support::TempDir& dir, const std::string& name) {
    auto exe = dir / name;
    std::filesystem::copy_file("/bin/sleep", exe);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(exe.c_str(), name.c_str(), "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~NamedSleeper() { stop(); }
  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

TEST(SysInfo, RealFormMatchesSubstringsOfFreshSnapshots) {
  test_support::TempDir dir;
  std::string suffix = std::to_string(::getpid());
  std::string short_name = "kvs" + suffix;                              // under the 15-byte limit
  std::string long_name = "kiv-sysinfo-long-process-name-" + suffix;  // cut to 15 bytes by the kernel
  SysInfo real;
  ASSERT_FALSE(real.is_process_running(short_name));
  {
    NamedSleeper a(dir, short_name);
    NamedSleeper b(dir, long_name);
    EXPECT_TRUE(test_support::wait_until([&] { return real.is_process_running(short_name); }));
    EXPECT_TRUE(test_support::wait_until([&] { return real.is_process_running(long_name); }));
    EXPECT_TRUE(real.is_process_running("kiv-sysinfo-long"));  // a substring
    EXPECT_FALSE(real.is_process_running("KIV-SYSINFO-LONG"));  // case-sensitive
  }
  EXPECT_TRUE(test_support::wait_until([&] { return !real.is_process_running(short_name); }));
  EXPECT_FALSE(real.is_process_running(long_name));
}

TEST(SysInfo, FakeFormNeedsTheExactName) {
  auto fake = SysInfo::fake({"gnome-shell-calendar-server"});
  EXPECT_FALSE(fake.is_process_running("gnome-shell"));
  EXPECT_TRUE(fake.is_process_running("gnome-shell-calendar-server"));
  fake.add_process("gnome-shell");
  EXPECT_TRUE(fake.is_process_running("gnome-shell"));
  fake.remove_process("gnome-shell");
  EXPECT_FALSE(fake.is_process_running("gnome-shell"));
}

TEST(SysInfo, ProcessTableHasOneEntryPerProcessWithParentOwnerAndExecutable) {
  test_support::TempDir dir;
  std::string name = "kvt" + std::to_string(::getpid());
  NamedSleeper child(dir, name);
  // A second thread of this process must not show up as a process of its own.
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  using kiv_os_shim::sysinfo::ProcessEntry;
  std::vector<ProcessEntry> table;
  auto find = [&](pid_t pid) {
    return std::find_if(table.begin(), table.end(), [pid](const ProcessEntry& e) { return e.pid == pid; });
  };
  ASSERT_TRUE(test_support::wait_until([&] {
    table = kiv_os_shim::sysinfo::process_table();
    auto it = find(child.pid());
    return it != table.end() && it->name == name;
  }));
  auto it = find(child.pid());
  EXPECT_EQ(it->parent_pid, ::getpid());
  EXPECT_EQ(it->user_id, ::getuid());
  EXPECT_EQ(it->exe, std::filesystem::path(dir / name));
  EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const ProcessEntry& e) { return e.pid == ::getpid(); }), 1);
  stop = true;
  spinner.join();
}

}  // namespace
