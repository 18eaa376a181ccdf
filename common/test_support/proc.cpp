/*
 * Reads process and thread state straight out of /proc, and ends helper processes without waiting
 * on them forever. The group listing and the single-pid check share one parser of the stat file,
 * so a zombie counts as ended in both. reap_within polls and then kills, and end_child and the gdb
 * run of thread_report rest on it. HelperErrors sends a helper's standard error to a file, which
 * its destructor copies out unless how_it_ended has already given the text to its caller.
 */
#include "test_support/proc.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/file.hpp"
#include "test_support/wait.hpp"

namespace test_support {

namespace {
// What /proc/<pid>/stat says of a process: its state and its process group.
struct ProcStat {
  char state = 0;
  pid_t pgrp = 0;
  bool live() const { return state != 'Z' && state != 'X'; }
};

// A process can vanish between the listing of /proc and this read, so a missing, empty or cut file
// gives nullopt, which callers take as not live.
std::optional<ProcStat> read_stat(const std::filesystem::path& process_dir) {
  std::ifstream in(process_dir / "stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name in parentheses may hold anything: the fields follow the last ')'.
  auto close = line.rfind(')');
  // In "7 (a) b) S 1 7" the last ')' is followed by a space, so the state letter stands at close +
  // 2. The check keeps substr from throwing on a line cut before that.
  if (close == std::string::npos || close + 2 > line.size()) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  ProcStat stat;
  pid_t ppid = 0;
  // The parent's pid is read only to step over it to the process group.
  if (!(rest >> stat.state >> ppid >> stat.pgrp)) return std::nullopt;
  return stat;
}
}  // namespace

std::vector<pid_t> live_group_members(pid_t pgid) {
  std::vector<pid_t> out;
  std::error_code ec;
  // With ec, a /proc that cannot be opened gives an empty result here, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    auto name = entry.path().filename().string();
    // Only names made of digits are processes; skipping the others, such as "self", also keeps
    // std::stoi from throwing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_stat(entry.path());
    if (stat && stat->pgrp == pgid && stat->live()) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

bool process_runs(pid_t pid) {
  if (pid <= 0) return false;
  auto stat = read_stat(std::filesystem::path("/proc") / std::to_string(pid));
  return stat && stat->live();
}

namespace {
std::string read_line(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// Reaps `child` once it ends, killing it when it has not ended within `limit`.
void reap_within(base::process::Child& child, std::chrono::milliseconds limit) {
  // An error from try_wait counts as not ended yet, so it leads to the kill below once `limit` is
  // over.
  if (wait_until([&] { return child.try_wait().value_or(std::nullopt).has_value(); }, limit)) return;
  (void)child.kill(SIGKILL);
  (void)child.wait_blocking();
}
}  // namespace

std::string thread_report(pid_t pid, std::chrono::milliseconds limit) {
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
  std::string text;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec)) {
    auto stat = read_line(task.path() / "stat");
    // The state is the one character after the last ") "; a thread that has gone since the listing
    // reads as an empty line and shows "?".
    auto close = stat.rfind(") ");
    text += task.path().filename().string() + " " + read_line(task.path() / "comm") + " " +
            (close == std::string::npos ? std::string("?") : stat.substr(close + 2, 1)) + " " +
            read_line(task.path() / "wchan") + "\n";
  }
  if (::access("/usr/bin/gdb", X_OK) != 0) return text;
  static std::atomic<int> serial{0};
  // The pid keeps test processes that run side by side apart, and the counter keeps calls within
  // one process apart.
  const auto stacks = std::filesystem::temp_directory_path(ec) /
                      ("kiv-stacks-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  // Under a ptrace scope that lets a process trace only its descendants, gdb may trace this
  // process only with its leave.
  const bool self = pid == ::getpid();
  if (self) (void)::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  base::process::Command gdb("/usr/bin/gdb");
  gdb.args({"-batch", "-nx", "-p", std::to_string(pid), "-ex", "thread apply all bt 30"})
      .set_stdin(base::process::Stdio::Null)
      .set_stdout(base::process::Stdio::file(stacks))
      .set_stderr(base::process::Stdio::Null);
  if (auto g = gdb.spawn()) {
    // The file is read only after gdb has been reaped, so it is complete, or holds what gdb wrote
    // before it was killed.
    reap_within(*g, limit);
    text += base::file::read_file(stacks).value_or(std::string());
  }
  // Takes back the leave given above, so that it lasts no longer than the gdb run.
  if (self) (void)::prctl(PR_SET_PTRACER, 0, 0, 0, 0);
  std::filesystem::remove(stacks, ec);
  return text;
}

void end_child(base::process::Child& child, std::chrono::milliseconds grace) {
  (void)child.kill(SIGTERM);
  reap_within(child, grace);
}

HelperErrors::~HelperErrors() {
  const std::string held = told_ ? std::string() : text();
  if (!held.empty()) std::fwrite(held.data(), 1, held.size(), stderr);
}

base::process::Stdio HelperErrors::stdio() const { return base::process::Stdio::file(dir_ / "stderr"); }

std::string HelperErrors::text() const { return base::file::read_file(dir_ / "stderr").value_or(std::string()); }

std::string HelperErrors::how_it_ended(base::process::Child& child, std::chrono::milliseconds grace) {
  std::string how;
  if (wait_until([&] { return child.try_wait().value_or(std::nullopt).has_value(); }, grace)) {
    auto status = child.wait_blocking();
    how = status ? status->to_string() : "not known (" + status.error().message() + ")";
  } else {
    end_child(child, std::chrono::seconds(1));
    how = "still running after " + std::to_string(grace.count()) + " ms, so ended";
  }
  // The caller holds the text from here on, so the destructor does not print it a second time.
  told_ = true;
  std::string said = text();
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  return how + "; its standard error: " + (said.empty() ? "(nothing)" : said);
}

}  // namespace test_support
