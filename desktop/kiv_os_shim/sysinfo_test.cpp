#include "kiv_os_shim/sysinfo.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
