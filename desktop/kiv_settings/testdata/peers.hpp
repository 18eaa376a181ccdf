#pragma once
// Real peers for the tests of kiv_settings: child processes (flock, the sqlite3 command-line
// tool) and a helper that runs SQL through the sqlite3 tool.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kiv_settings::testing {

// A child process, killed and reaped when this goes away. Its standard input can come from a
// file.
class Child {
 public:
  explicit Child(std::vector<std::string> argv, const std::filesystem::path& stdin_file = {}) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdin_file.empty()) posix_spawn_file_actions_addopen(&actions, 0, stdin_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

// Creates a file when it goes away: lets a peer that waits for it go, on every exit of a test.
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  ~ReleaseOnExit() { std::ofstream(path_) << ""; }
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

 private:
  std::filesystem::path path_;
};

// A script for the sqlite3 tool that takes the write lock (waiting for it, so a probe of the
// lock cannot make it fail), makes one change, runs `hold` (a shell command) and commits.
inline std::string lock_holder_script(const std::string& change, const std::string& hold) {
  return ".timeout 10000\nBEGIN EXCLUSIVE;\n" + change + "\n.shell " + hold + "\nCOMMIT;\n";
}

// Runs `sql` through `sqlite3 -batch <flags> <db>` and returns what it prints (stdout and
// stderr). Fails the test when the tool exits with an error, unless `may_fail`.
inline std::string sqlite3_cli(const std::filesystem::path& db, const std::string& sql, const std::string& flags = "",
                               bool may_fail = false) {
  auto script = db.parent_path() / ".cli-script.sql";
  std::ofstream(script, std::ios::binary) << sql;
  std::string cmd = "sqlite3 -batch " + flags + " '" + db.string() + "' < '" + script.string() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf{};
  while (p != nullptr) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), p);
    if (n == 0) break;
    out.append(buf.data(), n);
  }
  int status = p ? ::pclose(p) : -1;
  if (!may_fail) {
    EXPECT_EQ(status, 0) << sql << "\n" << out;
  }
  std::filesystem::remove(script);
  return out;
}

}  // namespace kiv_settings::testing
