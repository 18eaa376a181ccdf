#include "kiv_install/common.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "kiv_integrations/desktop_entry.hpp"
#include "kiv_integrations/shell/mod.hpp"
#include "kiv_integrations/ssh/mod.hpp"
#include "kiv_integrations/testdata/home.hpp"
#include "test_support/child.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

extern char** environ;

namespace kiv_install::common {
namespace {

namespace fs = std::filesystem;
using kiv_integrations::testing::run;
using kiv_integrations::testing::TempHome;
using kiv_os_shim::sysinfo::ProcessEntry;

// A copy of sleep(1) running under the desktop process's name; killed and reaped when the
// fixture goes, unless a signal ended it before.
class Decoy {
 public:
  explicit Decoy(const fs::path& dir) {
    const fs::path exe = dir / "tavi-desktop";
    if (!fs::exists(exe)) fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", exe);
    std::string arg0 = "tavi-desktop", arg1 = "60";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    test_support::wait_until([&] { return entry().has_value(); });
  }
  ~Decoy() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Decoy(const Decoy&) = delete;
  Decoy& operator=(const Decoy&) = delete;

  pid_t pid() const { return pid_; }
  // Its row of the real process table.
  std::optional<ProcessEntry> entry() const {
    for (auto& p : kiv_os_shim::sysinfo::process_table()) {
      if (p.pid == pid_ && p.name == "tavi-desktop") return p;
    }
    return std::nullopt;
  }
  // The signal that ended it, 0 while it runs after `limit`.
  int terminating_signal(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    int status = 0;
    const bool ended =
        test_support::wait_until([&] { return reaped_ || ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return 0;
    if (!reaped_) signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    reaped_ = true;
    return signal_;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int signal_ = 0;
};

// The real process table narrowed to the given processes, so that a test never signals a
// desktop process it did not start.
ProcessTable only(std::set<pid_t> pids, bool* asked = nullptr) {
  return [pids = std::move(pids), asked] {
    if (asked) *asked = true;
    std::vector<ProcessEntry> rows;
    for (auto& p : kiv_os_shim::sysinfo::process_table()) {
      if (pids.contains(p.pid)) rows.push_back(p);
    }
    return rows;
  };
}

// A home with everything installed: the user's own lines in the shell and SSH files, the
// integrations, the 13 executables, the entries, the extension under both UUIDs and the data
// directories.
struct Installed {
  TempHome home;
  // The process table is real; the fake sysinfo only says that GNOME Shell is not running.
  kiv_os_shim::ContextArc ctx = kiv_os_shim::ContextBuilder().sysinfo(kiv_os_shim::sysinfo::SysInfo::fake()).build();
  fs::path bin = home / ".local/bin";
  fs::path data = home / ".local/share/orvane-tavi";
  fs::path webview = home / ".local/share/Orvane-tavi";
  fs::path extensions = home / ".local/share/gnome-shell/extensions";
  fs::path entry = home / ".local/share/applications/orvane-tavi.desktop";
  fs::path autostart = home / ".config/autostart/orvane-tavi.desktop";

  Installed() {
    home.write(".bashrc", "export MINE=1\n");
    home.write(".zshrc", "alias z=zoxide\n");
    home.write(".ssh/config", "Host a\n  User me\n");
    for (auto shell : {kiv_util::shell::Shell::Bash, kiv_util::shell::Shell::Zsh, kiv_util::shell::Shell::Fish}) {
      auto list = kiv_integrations::shell::get_shell_integrations(shell, ctx->env());
      EXPECT_TRUE(list);
      for (auto& integration : *list) {
        EXPECT_TRUE(run(integration->install())) << integration->describe();
      }
    }
    auto ssh = kiv_integrations::ssh::SshIntegration::create();
    EXPECT_TRUE(run(ssh->install()));
    for (const auto& name : executable_names()) home.write(".local/bin/" + name, "#!/bin/sh\n");
    home.write(".local/bin/their-tool", "#!/bin/sh\n");
    home.write(".local/share/applications/orvane-tavi.desktop", "[Desktop Entry]\nName=Orvane Tavi\n");
    home.write(".local/share/orvane-tavi/tavi-desktop.png", "png");
    fs::create_directories(autostart.parent_path());
    fs::create_symlink("/usr/share/applications/orvane-tavi.desktop", autostart);
    home.write(".local/share/gnome-shell/extensions/tavi-integration@orvane.dev/metadata.json", "{\"version\": 3}");
    home.write("elsewhere/extension/metadata.json", "{}");
    fs::create_symlink(home / "elsewhere/extension", extensions / "tavi-integration-legacy@orvane.dev");
    home.write(".local/share/Orvane-tavi/cache/x", "x");
  }

  std::vector<std::string> removed_binaries(const base::log::ScopedCapture& log) const {
    std::vector<std::string> names;
    for (const auto& r : log.records()) {
      if (!r.message.starts_with("Removed binary: ")) continue;
      names.push_back(r.message.substr(16));
      EXPECT_EQ(r.target, "kiv_install::common");
    }
    return names;
  }
};

TEST(Uninstall, ExecutableNamesInOrder) {
  const std::vector<std::string> want = {"tavi",           "tavichat",        "taviterm",        "sy",
                                         "syterm",         "bash (taviterm)", "bash (syterm)",   "zsh (taviterm)",
                                         "zsh (syterm)",   "fish (taviterm)", "fish (syterm)",   "nu (taviterm)",
                                         "nu (syterm)"};
  EXPECT_EQ(executable_names(), want);
  EXPECT_EQ(InstallComponents::all().bits(), 0x7Fu);
}

TEST(Uninstall, FullSetLeavesOnlyTheUsersOwnFiles) {
  Installed s;
  Decoy first(s.home.dir.path()), second(s.home.dir.path());
  base::log::ScopedCapture log;

  auto result = run(uninstall_with(InstallComponents::all(), s.ctx, only({first.pid(), second.pid(), ::getpid()})));
  ASSERT_TRUE(result) << result.error().message();

  EXPECT_EQ(TempHome::read(s.home / ".bashrc"), "export MINE=1\n");
  EXPECT_EQ(TempHome::read(s.home / ".zshrc"), "alias z=zoxide\n");
  EXPECT_EQ(TempHome::read(s.home / ".ssh/config"), "Host a\n  User me\n");
  EXPECT_FALSE(fs::exists(s.home / ".config/fish/conf.d/00_kiv_pre.fish"));
  EXPECT_FALSE(fs::exists(s.home / ".config/fish/conf.d/99_kiv_post.fish"));
  EXPECT_FALSE(fs::is_empty(s.home / ".orvane-tavi.dotfiles.bak"));

  std::vector<std::string> want;
  for (const auto& name : executable_names()) want.push_back(base::debug_string(s.bin / name));
  EXPECT_EQ(s.removed_binaries(log), want);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(s.bin), {}), std::vector<fs::path>{s.bin / "their-tool"});

  EXPECT_FALSE(fs::exists(s.entry));
  EXPECT_FALSE(fs::symlink_status(s.autostart).type() != fs::file_type::not_found);
  EXPECT_TRUE(fs::is_empty(s.extensions));
  EXPECT_TRUE(fs::exists(s.home / "elsewhere/extension/metadata.json"));  // a link's target stays
  EXPECT_FALSE(fs::exists(s.data));
  EXPECT_FALSE(fs::exists(s.webview));
  // What the caller hands on to the end of its web views, which may still write there.
  EXPECT_EQ(*result, (std::vector<fs::path>{s.data, s.webview}));

  EXPECT_EQ(first.terminating_signal(), SIGTERM);
  EXPECT_EQ(second.terminating_signal(), SIGTERM);
  EXPECT_FALSE(log.contains("Failed"));

  // Everything is gone already: a second run succeeds quietly, and has removed nothing.
  base::log::ScopedCapture again;
  auto second_run = run(uninstall_with(InstallComponents::all(), s.ctx, only({})));
  ASSERT_TRUE(second_run) << second_run.error().message();
  EXPECT_TRUE(second_run->empty());
  EXPECT_TRUE(s.removed_binaries(again).empty());
}

// The web engine may make a file in a data directory while it is being removed, so that the
// removal fails part-way: such a directory is handed on all the same, for the end of the web
// views to remove again. The removal goes on past what it cannot remove, met first or last: here
// a mount point inside the web-view data directory, which alone stays once what is beside it and
// in it has gone. The case runs where it may mount.
TEST(Uninstall, ADirectoryWhoseRemovalFailedPartWayIsStillHandedOn) {
  if (!test_support::in_child()) RUN_IN_NAMESPACES({.mount = true, .user = test_support::Namespaces::User::Root});
  for (const std::string busy_name : {"0-busy", "~busy"}) {
    SCOPED_TRACE(busy_name);
    Installed s;
    s.home.write(".local/share/Orvane-tavi/0-cache/x", "x");
    s.home.write(".local/share/Orvane-tavi/~cache/x", "x");
    const fs::path busy = s.webview / busy_name;
    fs::create_directories(busy);
    test_support::mount_tmpfs_or_end(busy, {}, test_support::MountRefused::Skip);
    s.home.write(".local/share/Orvane-tavi/" + busy_name + "/inside", "x");
    base::log::ScopedCapture log;

    auto result = run(uninstall_with(InstallComponents::all(), s.ctx, only({})));
    const std::string left = test_support::left_of(s.webview);
    ::umount2(busy.c_str(), MNT_DETACH);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, (std::vector<fs::path>{s.data, s.webview}));
    EXPECT_TRUE(log.contains("Failed to remove webview data dir"));
    EXPECT_FALSE(log.contains("Failed to remove data dir"));
    // Part-way: all that was beside the mount point and in it has gone.
    EXPECT_EQ(left, ". " + busy_name);
    EXPECT_FALSE(fs::exists(s.data));
  }
}

// A data directory that is a symbolic link to one kept elsewhere is refused before anything is
// removed, and is not handed on: nothing is removed through it, then or at the end. (The shell,
// SSH and desktop-entry integrations still remove their own files in it, each by its name.)
TEST(Uninstall, ADataDirectoryThatIsALinkIsRefusedAndNotHandedOn) {
  Installed s;
  const fs::path kept = s.home / "kept-elsewhere";
  s.home.write(".local/share/orvane-tavi/settings.json", "{}");
  s.home.write(".local/share/orvane-tavi/webcontexts/dashboard/cookies", "c");
  fs::rename(s.data, kept);
  fs::create_directory_symlink(kept, s.data);
  base::log::ScopedCapture log;

  auto result = run(uninstall_with(InstallComponents::all(), s.ctx, only({})));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, (std::vector<fs::path>{s.webview}));
  EXPECT_TRUE(log.contains("Failed to remove data dir"));
  EXPECT_EQ(test_support::left_of(kept), ". settings.json shell webcontexts webcontexts/dashboard webcontexts/dashboard/cookies");
  EXPECT_EQ(fs::read_symlink(s.data), kept);
  EXPECT_FALSE(fs::exists(s.webview));
}

// An empty XDG_DATA_HOME is unset, for the web views' folder as for the rest: the uninstall
// removes the one under the home, where the engine wrote, and nothing relative to the working
// directory. The case changes the working directory, so it runs in a process of its own.
TEST(Uninstall, AnEmptyXdgDataHomeIsUnset) {
  REQUIRE_OWN_PROCESS();
  Installed s;
  const test_support::ScopedEnv empty("XDG_DATA_HOME", "");
  test_support::TempDir cwd;
  cwd.write("Orvane-tavi/mine", "the user's own");
  const fs::path before = fs::current_path();
  fs::current_path(cwd.path());

  auto result = run(uninstall_with(InstallComponents::all(), s.ctx, only({})));
  fs::current_path(before);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, (std::vector<fs::path>{s.data, s.webview}));
  EXPECT_FALSE(fs::exists(s.webview));
  EXPECT_EQ(TempHome::read(cwd / "Orvane-tavi/mine"), "the user's own");
}

TEST(Uninstall, SshFailureIsHeldBackWhileTheRestIsRemoved) {
  Installed s;
  fs::remove(s.home / ".ssh/config");
  fs::create_directories(s.home / ".ssh/config");  // unreadable as a file

  auto result = run(uninstall_with(InstallComponents::all(), s.ctx, only({})));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Error::Kind::Integration);
  EXPECT_EQ(TempHome::read(s.home / ".bashrc"), "export MINE=1\n");
  EXPECT_FALSE(fs::exists(s.bin / "tavi"));
  EXPECT_FALSE(fs::exists(s.entry));
  EXPECT_FALSE(fs::exists(s.data));
}

TEST(Uninstall, ShellFailureStopsBeforeAnyExecutable) {
  Installed s;
  fs::remove(s.home / ".zshrc");
  fs::create_directories(s.home / ".zshrc");
  bool asked = false;

  auto result = run(uninstall_with(InstallComponents::all(), s.ctx, only({}, &asked)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Error::Kind::Integration);
  EXPECT_EQ(TempHome::read(s.home / ".ssh/config"), "Host a\n  User me\n");  // SSH went first
  EXPECT_EQ(TempHome::read(s.home / ".bashrc"), "export MINE=1\n");
  for (const auto& name : executable_names()) {
    EXPECT_TRUE(fs::exists(s.bin / name)) << name;
  }
  EXPECT_TRUE(fs::exists(s.entry));
  EXPECT_TRUE(fs::exists(s.webview));
  EXPECT_FALSE(asked);
}

TEST(Uninstall, OnlyExecutablesStillRemovesTheShellIntegrations) {
  Installed s;
  bool asked = false;
  auto result = run(uninstall_with(InstallComponents(InstallComponents::EXECUTABLES), s.ctx, only({}, &asked)));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->empty());  // no data directory was removed
  EXPECT_EQ(TempHome::read(s.home / ".bashrc"), "export MINE=1\n");
  EXPECT_FALSE(fs::exists(s.bin / "nu (syterm)"));
  EXPECT_NE(TempHome::read(s.home / ".ssh/config"), "Host a\n  User me\n");  // SSH not selected
  EXPECT_TRUE(fs::exists(s.entry));
  EXPECT_TRUE(fs::exists(s.extensions / "tavi-integration@orvane.dev"));
  EXPECT_TRUE(fs::exists(s.webview));
  EXPECT_FALSE(asked);  // nothing is stopped
}

TEST(Uninstall, AnExecutableThatCannotBeRemovedIsAWarning) {
  Installed s;
  fs::remove(s.bin / "tavi");
  s.home.write(".local/bin/tavi/inside", "x");  // a directory is not unlinked
  base::log::ScopedCapture log;

  ASSERT_TRUE(run(uninstall_with(InstallComponents(InstallComponents::EXECUTABLES), s.ctx, only({}))));
  auto records = log.records();
  auto warning = std::find_if(records.begin(), records.end(),
                              [](const auto& r) { return r.message.starts_with("Failed to remove binary: "); });
  ASSERT_NE(warning, records.end());
  EXPECT_EQ(warning->level, base::log::Level::Warn);
  EXPECT_EQ(warning->message, "Failed to remove binary: " + base::debug_string(s.bin / "tavi"));
  EXPECT_FALSE(warning->field("err").empty());
  EXPECT_EQ(s.removed_binaries(log).size(), 12u);
}

TEST(Uninstall, StopsOnlyOtherDesktopProcessesOfTheUser) {
  test_support::TempDir dir;
  Decoy target(dir.path()), own(dir.path()), foreign(dir.path());
  auto row = [](const Decoy& d) { return *d.entry(); };
  auto renamed = row(target);
  renamed.name = "tavi-desktop-helper";
  auto other_user = row(foreign);
  other_user.user_id = ::getuid() + 1;
  auto unknown_user = row(foreign);
  unknown_user.user_id.reset();
  const std::vector<ProcessEntry> table = {row(own), renamed, other_user, unknown_user, row(target)};

  EXPECT_EQ(stop_running_desktop_processes(table, own.pid(), ::getuid()), 1u);
  EXPECT_EQ(target.terminating_signal(), SIGTERM);
  EXPECT_EQ(own.terminating_signal(std::chrono::milliseconds(200)), 0);
  EXPECT_EQ(foreign.terminating_signal(std::chrono::milliseconds(200)), 0);
}

}  // namespace
}  // namespace kiv_install::common
