#include "kiv_desktop/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_proto/local.pb.h"
#include "test_support/child.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/readable.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using kiv_os_shim::sysinfo::ProcessEntry;

// A copy of /bin/sleep under `name` in `dir`.
fs::path sleeper(const fs::path& dir, const std::string& name) {
  auto exe = dir / name;
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  return exe;
}

// Starts `argv` in the background of a shell that exits at once, so the process is not a child
// of this one; returns its pid. Killed (by pid) when the set goes away.
class Detached {
 public:
  // Each one leads a process group of its own, so that what it started goes with it (runuser
  // runs its command in a child: killing runuser alone left that child behind).
  ~Detached() {
    for (pid_t p : pids_) ::kill(-p, SIGKILL);
  }
  pid_t start(const std::vector<std::string>& argv) {
    base::process::Command sh("/bin/sh");
    sh.arg("-c").arg("setsid \"$@\" >/dev/null 2>&1 </dev/null & echo $!").arg("sh");
    for (const auto& a : argv) sh.arg(a);
    auto out = base::process::output_blocking(sh);
    if (!out || !out->status.success()) return -1;
    pid_t pid = static_cast<pid_t>(std::stol(out->stdout_bytes));
    pids_.push_back(pid);
    return pid;
  }

 private:
  std::vector<pid_t> pids_;
};

// The processes of the real table that run one of `exes` (which only this test starts), once
// `ready` holds for them.
std::vector<ProcessEntry> table_of(const std::set<fs::path>& exes,
                                   const std::function<bool(const std::vector<ProcessEntry>&)>& ready) {
  std::vector<ProcessEntry> table;
  test_support::wait_until([&] {
    table.clear();
    for (auto& p : kiv_os_shim::sysinfo::process_table()) {
      if (p.exe && exes.count(*p.exe)) table.push_back(p);
    }
    return ready(table);
  });
  return table;
}

TEST(SingleInstance, OnlyAnotherProcessOfThisUserNamedExactlyCounts) {
  test_support::ReadableDir dir;  // another user runs a copy too
  auto exe = sleeper(dir.path(), "tavi-desktop");
  auto longer = sleeper(dir.path(), "tavi-desktopX");
  const std::set<fs::path> exes{exe, longer};
  auto count = [](const std::vector<ProcessEntry>& t, auto pred) { return std::count_if(t.begin(), t.end(), pred); };
  // Root can start an instance of another user.
  const auto as_nobody = test_support::as_user_command("nobody");
  const bool other_user = as_nobody.has_value();
  if (!other_user) test_support::skip_row("an instance of another user", as_nobody.error());
  if (other_user) {
    // Started in the background below, it could not say why it did not start: a first run in
    // the foreground does.
    auto probe = base::process::Command::from_argv(*as_nobody).args({exe.string(), "0"});
    auto tried = base::process::output_blocking(probe);
    ASSERT_TRUE(tried && tried->status.success())
        << "the copy does not run as nobody: "
        << (tried ? tried->status.to_string() + ": " + tried->stderr_bytes : tried.error().message());
  }

  Detached detached;
  // A child of this process, a process whose name only begins with the name, and (root can
  // start one) an instance of another user.
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(exe.c_str(), "tavi-desktop", "300", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  detached.start({longer.string(), "300"});
  if (other_user) {
    auto argv = *as_nobody;
    argv.insert(argv.end(), {exe.string(), "300"});
    detached.start(argv);
  }
  auto table = table_of(exes, [&](const std::vector<ProcessEntry>& t) {
    return count(t, [&](const ProcessEntry& e) { return e.pid == child && e.name == "tavi-desktop"; }) == 1 &&
           count(t, [&](const ProcessEntry& e) { return e.name == "tavi-desktopX"; }) == 1 &&
           (!other_user || count(t, [&](const ProcessEntry& e) { return e.user_id && *e.user_id != ::getuid(); }) == 1);
  });
  EXPECT_EQ(table.size(), other_user ? 3u : 2u);
  EXPECT_EQ(kiv_desktop::other_instance(table, ::getpid(), ::getuid()), std::nullopt);

  pid_t same_user = detached.start({exe.string(), "300"});
  table = table_of(exes, [&](const std::vector<ProcessEntry>& t) {
    return count(t, [&](const ProcessEntry& e) { return e.pid == same_user && e.name == "tavi-desktop"; }) == 1;
  });
  auto found = kiv_desktop::other_instance(table, ::getpid(), ::getuid());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->pid, same_user);
  EXPECT_EQ(found->exe, exe);
  EXPECT_EQ(kiv_desktop::already_running_text(*found, "/settings"),
            fmt::format("Orvane Tavi is already running: {} (pid={}, uid={})\nOpening /settings...\n", exe.string(),
                        same_user, ::getuid()));
  auto without_page = kiv_desktop::already_running_text(*found, std::nullopt);
  EXPECT_EQ(without_page.substr(without_page.find('\n') + 1), "Opening Orvane Tavi Window...\n");

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// A listening socket at `path` in a private directory.
int listen_at(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::permissions(path.parent_path(), fs::perms::owner_all);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0) return -1;
  return fd;
}

// Everything the first client of `listener` writes until it closes.
std::string accept_and_read(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return {};
  int c = ::accept(listener, nullptr, nullptr);
  std::string data;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(c, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  ::close(c);
  return data;
}

// A second start in a process of its own (the socket path comes from its environment): a
// running instance is reported, then told to open its dashboard at the page.
TEST(SingleInstance, SecondStartForwardsThePageAndFailsWithoutListener) {
  if (test_support::in_child()) {
    test_support::TempDir dir;
    auto exe = sleeper(dir.path(), "tavi-desktop");
    Detached detached;
    detached.start({exe.string(), "300"});
    auto socket = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "syrun/desktop.sock";
    int listener = listen_at(socket);
    test_support::child_report("listening", listener >= 0 ? "yes" : "no");
    test_support::wait_until([&] {
      auto t = kiv_os_shim::sysinfo::process_table();
      return std::any_of(t.begin(), t.end(), [&](const ProcessEntry& e) { return e.exe == exe; });
    });
    for (std::optional<std::string> page : {std::optional<std::string>("/settings"), std::optional<std::string>()}) {
      auto status = base::block_on(kiv_desktop::allow_multiple_running_check(::getpid(), false, page));
      test_support::child_report(page ? "status_page" : "status_none", status ? std::to_string(*status) : "go on");
      test_support::child_report(page ? "frame_page" : "frame_none", accept_and_read(listener));
    }
    ::close(listener);
    fs::remove(socket);
    auto status = base::block_on(kiv_desktop::allow_multiple_running_check(::getpid(), false, std::nullopt));
    test_support::child_report("status_gone", status ? std::to_string(*status) : "go on");
    std::fflush(stderr);
    return;
  }
  test_support::TempDir run;
  fs::permissions(run.path(), fs::perms::owner_all);
  auto r = test_support::run_current_test_in_child({{"XDG_RUNTIME_DIR", run.path().string()},
                                                    {"PATH", std::getenv("PATH")},
                                                    {"HOME", run.path().string()}});
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(r.values["listening"], "yes");
  EXPECT_EQ(r.values["status_page"], "0");
  EXPECT_EQ(r.values["status_none"], "0");
  EXPECT_EQ(r.values["status_gone"], "1") << r.output;

  for (const char* key : {"frame_page", "frame_none"}) {
    const std::string& frame = r.values[key];
    ASSERT_GE(frame.size(), 18u) << key;
    EXPECT_EQ(frame.substr(0, 10), std::string("\x1b@kiv-pbuf"));
    ::local::LocalMessage m;
    ASSERT_TRUE(m.ParseFromString(frame.substr(18)));
    ASSERT_TRUE(m.has_command());
    EXPECT_FALSE(m.command().has_id());
    EXPECT_TRUE(m.command().no_response());
    ASSERT_TRUE(m.command().has_open_ui_element());
    EXPECT_EQ(m.command().open_ui_element().element(), ::local::UI_ELEMENT_MISSION_CONTROL);
    if (std::string_view(key) == "frame_page") {
      EXPECT_EQ(m.command().open_ui_element().route(), "/settings");
    } else {
      EXPECT_FALSE(m.command().open_ui_element().has_route());
    }
  }
  // The three lines of each start, in order.
  auto pos = [&](std::string_view s, size_t from = 0) { return r.output.find(s, from); };
  auto first = pos("Orvane Tavi is already running: ");
  ASSERT_NE(first, std::string::npos) << r.output;
  EXPECT_LT(first, pos("Opening /settings...\n"));
  EXPECT_LT(pos("Opening /settings...\n"), pos("Opening Orvane Tavi Window...\n"));
  EXPECT_NE(pos("Failed to open Kiv: "), std::string::npos) << r.output;
  EXPECT_EQ(pos("Failed to open Kiv: "), r.output.rfind("Failed to open Kiv: "));  // only the last start
}

TEST(SingleInstance, KillOldOnlyPrints) {
  testing::internal::CaptureStderr();
  auto status = base::block_on(kiv_desktop::allow_multiple_running_check(::getpid(), true, std::nullopt));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Option kill-old is not supported on Linux.\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
