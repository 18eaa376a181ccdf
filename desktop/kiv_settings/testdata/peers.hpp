#pragma once
// Real peers for the tests of kiv_settings: child processes (flock, the sqlite3 command-line
// tool) and a helper that runs SQL through the sqlite3 tool.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_settings::testing {

inline base::process::Command command(const std::vector<std::string>& argv) {
  base::process::Command cmd(argv.front());
  cmd.args({argv.begin() + 1, argv.end()});
  return cmd;
}

// A child process, killed and reaped when this goes away. Its standard input can come from a
// file, and it can run in a working directory of its own.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const std::filesystem::path& stdin_file = {},
                 const std::filesystem::path& working_dir = {}) {
    auto cmd = command(argv);
    cmd.set_stdout(base::process::Stdio::Null);
    if (!working_dir.empty()) cmd.current_dir(working_dir);
    if (!stdin_file.empty()) cmd.set_stdin(base::process::Stdio::Piped);
    auto child = cmd.spawn();
    if (!child) {
      ADD_FAILURE() << argv.front() << ": " << child.error().message();
      return;
    }
    child_.emplace(std::move(*child));
    if (auto in = child_->take_stdin()) {
      std::string input = test_support::TempDir::read(stdin_file);
      auto written = base::block_on(in->write_all(input));
      EXPECT_TRUE(written) << written.error().message();
    }
  }
  ~Child() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait_blocking();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status, or 128 + the signal that ended the child.
  int wait() {
    if (!child_) return -1;
    auto status = child_->wait_blocking();
    child_.reset();
    if (!status) return -1;
    return test_support::exit_code(*status);
  }

 private:
  std::optional<base::process::Child> child_;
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
// lock cannot make it fail), makes one change, runs `hold` (a shell command) and commits. The
// tool splits `hold` at blanks and puts each word with a blank in double quotes before a shell
// runs it, so a path in it would not stay whole: `hold` names its files relative to the tool's
// working directory (Child's `working_dir`).
inline std::string lock_holder_script(const std::string& change, const std::string& hold) {
  return ".timeout 10000\nBEGIN EXCLUSIVE;\n" + change + "\n.shell " + hold + "\nCOMMIT;\n";
}

// Runs `sql` through `sqlite3 -batch <flags> <db>` and returns what it prints (stdout, then
// stderr). Fails the test when the tool exits with an error.
inline std::string sqlite3_cli(const std::filesystem::path& db, const std::string& sql,
                               const std::vector<std::string>& flags = {}) {
  std::vector<std::string> argv{"sqlite3", "-batch"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back(db.string());
  auto cmd = command(argv);
  cmd.stdin_bytes(sql);
  auto out = base::process::output_blocking(std::move(cmd));
  if (!out) {
    ADD_FAILURE() << "sqlite3: " << out.error().message();
    return {};
  }
  std::string printed = out->stdout_bytes + out->stderr_bytes;
  EXPECT_TRUE(out->status.success()) << out->status.to_string() << "\n" << sql << "\n" << printed;
  return printed;
}

}  // namespace kiv_settings::testing
