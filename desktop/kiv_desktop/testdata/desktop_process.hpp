#pragma once
// The real tavi-desktop executable started by a test: a private home, runtime and data
// directory under a temporary directory, an environment made only of what the test gives,
// standard output and standard error kept in files, and the process stopped (by its pid) when
// the object goes away.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.hpp"
#include "base/process.hpp"
#include "kiv_os_shim/sysinfo.hpp"
#include "kiv_telemetry/testdata/fakes.hpp"
#include "test_support/openssl_conf.hpp"
#include "test_support/proc.hpp"
#include "test_support/session_bus.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_desktop::testing {

inline std::filesystem::path desktop_binary() { return std::filesystem::path(KIV_BINARY_DIR) / "desktop/kiv_desktop/tavi-desktop"; }

// The content of a file, empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) { return base::file::read_file(p).value_or(std::string()); }

inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The pids of the web engine's processes (WebKitWebProcess, WebKitNetworkProcess) that run with
// HOME at `home`: those of the programs started in a DesktopHome, which inherit its environment
// and write into it, also once the program that started them has ended.
inline std::vector<pid_t> engine_processes_of(const std::filesystem::path& home) {
  std::vector<pid_t> found;
  // Each variable of /proc/<pid>/environ ends with a NUL.
  const std::string wanted = std::string(1, '\0') + "HOME=" + home.string() + '\0';
  for (const auto& p : kiv_os_shim::sysinfo::process_table()) {
    if (!p.exe || !p.exe->filename().native().starts_with("WebKit") || !test_support::process_runs(p.pid)) continue;
    auto environ = base::file::read_file("/proc/" + std::to_string(p.pid) + "/environ");
    if (environ && ('\0' + *environ).find(wanted) != std::string::npos) found.push_back(p.pid);
  }
  return found;
}

// The directories of one user of the program. Going away, it first waits until the web engine's
// processes of the programs that ran there have ended (they outlive a program by a moment and
// write into its data directory meanwhile); those still running after 30 s are killed, and the
// case fails saying so.
class DesktopHome {
 public:
  DesktopHome() {
    for (const char* d : {"home", "run", "data", "config"}) std::filesystem::create_directories(dir_ / d);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
  }
  ~DesktopHome() {
    std::vector<pid_t> left;
    if (test_support::wait_until([&] { return (left = engine_processes_of(home())).empty(); }, std::chrono::seconds(30))) {
      return;
    }
    ADD_FAILURE() << "the web engine's processes " << ::testing::PrintToString(left) << " of " << home()
                  << " still ran 30 s after the case; killed";
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    test_support::wait_until([&] { return engine_processes_of(home()).empty(); }, std::chrono::seconds(10));
  }
  DesktopHome(const DesktopHome&) = delete;
  DesktopHome& operator=(const DesktopHome&) = delete;
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path runtime_dir() const { return dir_ / "run"; }
  std::filesystem::path data_dir() const { return dir_ / "data/orvane-tavi"; }
  std::filesystem::path log_file() const { return dir_ / "run/tavilog/kiv_desktop.log"; }
  std::filesystem::path desktop_socket() const { return dir_ / "run/syrun/desktop.sock"; }
  std::filesystem::path remote_socket() const { return dir_ / "run/syrun/remote.sock"; }

  // Writes the settings file.
  void write_settings(std::string_view json) const { dir_.write("data/orvane-tavi/settings.json", json); }

  // The environment of a process of this user: only these variables, plus PATH and, when the
  // test has them, DISPLAY and the session bus, and the OpenSSL configuration the test process
  // itself was started with (so a run under a system-wide policy runs the program under it too).
  std::map<std::string, std::string> environment(const std::map<std::string, std::string>& extra = {}) const {
    std::map<std::string, std::string> env = {
        {"HOME", home().string()},
        {"XDG_RUNTIME_DIR", runtime_dir().string()},
        {"XDG_DATA_HOME", (dir_ / "data").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"TMPDIR", dir_.path().string()},
    };
    for (const char* name : {"PATH", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"}) {
      if (const char* v = std::getenv(name)) env[name] = v;
    }
    if (auto conf = test_support::process_openssl_conf()) env["OPENSSL_CONF"] = *conf;
    // Telemetry goes to a closed loopback port unless the test names its fakes.
    for (const auto& [k, v] : kiv_telemetry::testdata::closed_telemetry_environment()) env[k] = v;
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }

 private:
  test_support::TempDir dir_;
};

// One run of the program.
class DesktopProcess {
 public:
  DesktopProcess(const DesktopHome& home, std::vector<std::string> args,
                 const std::map<std::string, std::string>& env, std::string name = "p")
      : out_(home.root() / (name + ".out")), err_(home.root() / (name + ".err")) {
    base::process::Command cmd(desktop_binary().string());
    cmd.args(std::move(args)).env_clear();
    for (const auto& [k, v] : env) cmd.env(k, v);
    cmd.set_stdin(base::process::Stdio::Null)
        .set_stdout(base::process::Stdio::file(out_))
        .set_stderr(base::process::Stdio::file(err_));
    // The program keeps a SIGHUP it was started ignoring ignored (nohup): it starts with the
    // default action however the test runs.
    struct sigaction hup {};
    ::sigaction(SIGHUP, nullptr, &hup);
    if (hup.sa_handler == SIG_IGN) std::signal(SIGHUP, SIG_DFL);
    auto child = cmd.spawn();
    if (hup.sa_handler == SIG_IGN) ::sigaction(SIGHUP, &hup, nullptr);
    if (child) {
      child_.emplace(std::move(*child));
    } else {
      ADD_FAILURE() << "cannot start " << desktop_binary() << ": " << child.error().message();
    }
  }
  ~DesktopProcess() { stop(); }
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;

  pid_t pid() const { return child_ && !exit_ ? child_->pid() : -1; }
  bool running() {
    poll();
    return child_ && !exit_;
  }
  // The exit code once the process has ended within `limit` (128 + signal for a signal).
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    test_support::wait_until([&] { return !running(); }, limit);
    if (!exit_) return std::nullopt;
    return exit_->code() ? *exit_->code() : 128 + exit_->signal().value_or(0);
  }
  // The signal that ended the process, once it has ended by one (an exit with 128 + N is none).
  std::optional<int> ended_by() const { return exit_ ? exit_->signal() : std::nullopt; }
  // Sends `sig` to the running process.
  bool signal(int sig) { return running() && child_->kill(sig).has_value(); }
  // SIGTERM, then SIGKILL if it does not end within a few seconds.
  void stop() {
    if (!running()) return;
    (void)child_->kill(SIGTERM);
    if (!wait(std::chrono::seconds(5))) {
      (void)child_->kill(SIGKILL);
      wait(std::chrono::seconds(5));
    }
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

  // For a failure message about a process that should have ended: what its threads are doing.
  std::string threads() { return running() ? test_support::thread_report(child_->pid()) : "the process has ended"; }

 private:
  void poll() {
    if (!child_ || exit_) return;
    auto ended = child_->try_wait();
    if (ended && *ended) exit_ = **ended;
  }
  std::filesystem::path out_, err_;
  std::optional<base::process::Child> child_;
  std::optional<base::process::ExitStatus> exit_;
};

}  // namespace kiv_desktop::testing
