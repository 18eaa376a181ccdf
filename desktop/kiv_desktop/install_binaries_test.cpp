// Copying the command-line executables out of the AppImage, against a fake AppImage mount as the
// working directory and a temporary home; and the version record of every start.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/install.hpp"
#include "kiv_desktop/testdata/globals.hpp"
#include "kiv_settings/state.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

// POSIX leaves this declaration to the program. It stands outside the namespaces so that it names
// the C library's variable, which posix_spawn hands to the child below.
extern char** environ;

namespace kiv_desktop::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A script printing `output` for "--version" and exiting with `status`.
std::string version_script(std::string_view output, int status = 0) {
  // The output is printf's argument behind '%s', so a percent sign or backslash in it is printed
  // as it is. A single quote in it would end the shell's quoting.
  return "#!/bin/sh\nprintf '%s' '" + std::string(output) + "'\nexit " + std::to_string(status) + "\n";
}

// A mounted AppImage (its three executables print "<name> 1.19.7") and a home.
struct Mount {
  // Declared first because the paths below are initialised from it, in declaration order.
  test_support::TempDir dir;
  fs::path mount = dir / "mount";
  fs::path home = dir / "home";
  // The constructor does not create this one, so a test that puts nothing there checks that the
  // install step creates it.
  fs::path bin = home / ".local/bin";
  kiv_os_shim::ContextArc ctx;

  Mount() {
    fs::create_directories(home);
    for (std::string_view name : APPIMAGE_BINARIES) {
      put(mount / "bin" / name, version_script(std::string(name) + " 1.19.7\n"));
    }
    // The second argument serves as the working directory, from which "bin/<name>" is copied; the
    // test process itself stays where it is.
    ctx = kiv_os_shim::ContextBuilder()
              .env(kiv_os_shim::env::Env::fake({{"HOME", home.string()}}, mount))
              .build();
  }
  static void put(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0755)) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of this statement. A script still open for
    // writing could not be executed.
    std::ofstream(path) << text;
    // A newly created file has no execute bits, so the mode is set separately once the text is in
    // place.
    fs::permissions(path, mode);
  }
  // Passes a fixed "1.19.7" instead of the built program's version, so the expectations hold for
  // every build.
  std::expected<void, base::Error> install(std::chrono::milliseconds limit = 10s) const {
    return base::block_on(install_appimage_binaries_for(ctx, "1.19.7", limit));
  }
  // Reads the copy order from the log: the text after a record's last space is taken as a path and
  // cut to its file name, so a message ending in "/home/.local/bin/tavi" gives "tavi".
  std::vector<std::string> copied(const base::log::ScopedCapture& log) const {
    std::vector<std::string> names;
    for (const auto& r : log.records()) {
      if (r.message.starts_with("Copying ")) names.push_back(fs::path(r.message.substr(r.message.rfind(' ') + 1)).filename());
    }
    return names;
  }
};

// Tells whether a file was touched: a rename over it brings another inode, a rewrite in place
// keeps the inode but changes the time.
struct Stamp {
  ino_t inode;
  fs::file_time_type mtime;
  bool operator==(const Stamp&) const = default;
};
Stamp stamp(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {st.st_ino, fs::last_write_time(p)};
}

TEST(AppImageBinaries, ParseVersion) {
  // Everything after the first digit is kept, even words and brackets. Without a digit the result
  // is empty, which equals no program version and so leads to a replacement in
  // InstalledVersionsDecide.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"tavi 1.19.7\n", "1.19.7"},
      {"version 2.0.0-beta (build 5)", "2.0.0-beta (build 5)"},
      {"tavi", ""},
      {"", ""},
      {"v1.2.3\u00a0\n", "1.2.3"},  // Unicode white space is trimmed too
      {"\t 7 ", "7"},
  };
  for (const auto& [output, want] : cases) EXPECT_EQ(parse_version(output), want) << output;
}

TEST(AppImageBinaries, AnEmptyDirectoryReceivesAllThreeInOrder) {
  Mount m;
  base::log::ScopedCapture log;
  ASSERT_TRUE(m.install());
  EXPECT_EQ(m.copied(log), (std::vector<std::string>{"tavi", "taviterm", "tavichat"}));
  for (std::string_view name : APPIMAGE_BINARIES) {
    EXPECT_EQ(test_support::TempDir::read(m.bin / name), test_support::TempDir::read(m.mount / "bin" / name));
    EXPECT_EQ(fs::status(m.bin / name).permissions() & fs::perms::all, fs::perms(0755));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(m.bin), {}), 3);  // no temporary file left
}

TEST(AppImageBinaries, InstalledVersionsDecide) {
  struct Case {
    std::string name;
    std::string installed;  // the installed "tavi"
    fs::perms mode;
    bool replaced;
    // Part of a message that must be logged; empty means the log is not checked.
    std::string log;
  };
  // The output decides, not the exit status: exit 3 with the right version still counts as
  // current. Versions are compared as whole text, so "+build" makes a difference. In the "not
  // UTF-8" script the shell's printf turns the octal escape into the byte 0xFF, which UTF-8 never
  // contains. Output that cannot be decoded and a file that cannot be run both leave the file in
  // place.
  const Case cases[] = {
      {"same version", version_script("tavi 1.19.7\n"), fs::perms(0755), false, ""},
      {"same version, failing", version_script("1.19.7", 3), fs::perms(0755), false, ""},
      {"build part", version_script("tavi 1.19.7+build\n"), fs::perms(0755), true,
       "Installed version 1.19.7+build for binary "},
      {"no digits", version_script("tavi\n"), fs::perms(0755), true, "Installed version  for binary "},
      {"prints nothing", version_script(""), fs::perms(0755), true, "is different than application version 1.19.7"},
      {"not UTF-8", "#!/bin/sh\nprintf '\\377 1.19.7'\n", fs::perms(0755), false,
       "Unable to parse the version of the binary at: "},
      {"not executable", version_script("tavi 1.0.0\n"), fs::perms(0644), false,
       "Unable to parse the version of the binary at: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mount m;
    Mount::put(m.bin / "tavi", c.installed, c.mode);
    // Moved back an hour before the stamp is taken, so that a write during the test shows in the
    // time even where file times are coarse.
    fs::last_write_time(m.bin / "tavi", fs::last_write_time(m.bin / "tavi") - 1h);
    const Stamp before = stamp(m.bin / "tavi");
    base::log::ScopedCapture log;
    ASSERT_TRUE(m.install());
    EXPECT_EQ(stamp(m.bin / "tavi") != before, c.replaced);
    // For "same version" the installed text equals the one in the mount, so there only the stamp
    // can show that no copy was made.
    EXPECT_EQ(test_support::TempDir::read(m.bin / "tavi") == c.installed, !c.replaced);
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log));
    }
    // The next ones are handled whatever became of "tavi".
    EXPECT_TRUE(fs::exists(m.bin / "taviterm"));
    EXPECT_TRUE(fs::exists(m.bin / "tavichat"));
  }
}

TEST(AppImageBinaries, ARunningExecutableIsReplaced) {
  Mount m;
  // A running program at the target: writing it in place would fail with ETXTBSY.
  fs::create_directories(m.bin);
  // A real program is needed: for a running script the kernel executes the interpreter, and the
  // script file would not be busy. Its version output is not 1.19.7, so a replacement is due.
  fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", m.bin / "taviterm");
  // Named strings, because argv takes pointers to writable characters.
  std::string arg0 = "taviterm", arg1 = "30";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t running = -1;
  ASSERT_EQ(::posix_spawn(&running, (m.bin / "taviterm").c_str(), nullptr, nullptr, argv, environ), 0);

  ASSERT_TRUE(m.install());
  EXPECT_EQ(test_support::TempDir::read(m.bin / "taviterm"), test_support::TempDir::read(m.mount / "bin/taviterm"));
  // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended.
  EXPECT_EQ(::waitpid(running, nullptr, WNOHANG), 0);  // still running, from the old file
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

TEST(AppImageBinaries, AFailedCopyStopsTheRun) {
  Mount m;
  // "tavi" comes first in the list, so its failure must keep the other two from being tried.
  fs::remove(m.mount / "bin/tavi");
  auto r = m.install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Unable to copy tavi");
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_FALSE(fs::exists(m.bin / "taviterm"));
  EXPECT_FALSE(fs::exists(m.bin / "tavichat"));
  // is_empty throws for a missing directory, so this also shows that the directory was made before
  // the copy failed, and that no temporary file stayed behind.
  EXPECT_TRUE(fs::is_empty(m.bin));
}

TEST(AppImageBinaries, AHangingVersionProbeIsBounded) {
  Mount m;
  Mount::put(m.bin / "tavi", "#!/bin/sh\nsleep 30\n");
  base::log::ScopedCapture log;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(m.install(300ms));
  // The bound lies far above the 300 ms limit, for slow machines, and well below the script's 30
  // s, so waiting for the script to end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(log.contains("Unable to parse the version of the binary at: " + (m.bin / "tavi").string()));
  EXPECT_TRUE(fs::exists(m.bin / "tavichat"));
}

// The version is recorded at every start, even when every task fails.
TEST(InstallTasks, TheVersionIsRecordedWhateverTheTasksDo) {
  testing::ScopedGlobals globals;
  test_support::TempDir dir;
  test_support::ScopedEnv home("HOME", (dir / "home").string());
  test_support::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  fs::create_directories(dir / "data/orvane-tavi");
  // Without this key the desktop entry step would succeed without doing anything, and its failure
  // message would never come.
  ASSERT_TRUE(kiv_settings::state::set_value("appimage.manageDesktopEntry", true));
  // An AppImage whose mount has nothing in it, and whose home cannot take an autostart link.
  dir.write("home/.config/autostart/orvane-tavi.desktop/x", "");
  auto ctx = kiv_os_shim::ContextBuilder()
                 .env(kiv_os_shim::env::Env::fake({{"HOME", (dir / "home").string()},
                                                   {"XDG_DATA_HOME", (dir / "data").string()},
                                                   {"APPIMAGE", (dir / "Tavi.AppImage").string()},
                                                   {"XDG_SESSION_TYPE", "mir"}},
                                                  dir / "no-mount"))
                 .build();
  base::log::ScopedCapture log;
  base::block_on(run_install(ctx, false));
  EXPECT_EQ(kiv_settings::state::get_string(PREVIOUS_VERSION_KEY).value(), std::string(program_version()));
  EXPECT_TRUE(log.contains("Unknown value set for XDG_SESSION_TYPE: mir. This must be set to x11 or wayland."));
  // The detached tasks end by themselves; wait for them before the globals go.
  EXPECT_TRUE(test_support::wait_until([&] {
    // The tasks are detached and may finish in any order, so the messages are awaited together and
    // not in sequence.
    return log.contains("Unable to install binaries under the local bin directory") &&
           log.contains("Unable to install desktop entry") && log.contains("Unable to install autostart entry") &&
           log.contains("Unable to install the GNOME Shell extension");
  }));
}

}  // namespace
}  // namespace kiv_desktop::install
