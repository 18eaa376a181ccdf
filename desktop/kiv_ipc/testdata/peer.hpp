#pragma once
// Test peers of the transport: the python peer of peer.py (optionally as another user through
// runuser) and socat, started as child processes and stopped with the fixture.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/wait.hpp"

extern char** environ;

namespace kiv_ipc::testing {

inline std::string peer_script() { return std::string(KIV_SOURCE_DIR) + "/desktop/kiv_ipc/testdata/peer.py"; }

// A child process with its standard input and output on pipes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      pid_ = -1;
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    close_stdin();
    if (pid_ > 0 && !test_support::wait_until([&] { return reap(WNOHANG); }, std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      reap(0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  // Waits for a line on standard output.
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c;
      if (::read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // Waits for the child to end; its exit code, or -1.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    test_support::wait_until([&] { return reap(WNOHANG); }, limit);
    return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }

 private:
  bool reap(int flags) {
    if (status_ || pid_ <= 0) return true;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, flags);
    if (r == pid_) status_ = st;
    return status_.has_value();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::optional<int> status_;
};

// peer.py as `user` (through runuser) or as this user; waits until it is ready.
inline std::unique_ptr<Child> start_peer(std::vector<std::string> args, std::optional<std::string> user = {}) {
  std::vector<std::string> argv;
  if (user) argv = {"runuser", "-u", *user, "--"};
  argv.push_back("/usr/bin/python3");
  argv.push_back(peer_script());
  for (auto& a : args) argv.push_back(std::move(a));
  auto child = std::make_unique<Child>(std::move(argv));
  EXPECT_EQ(child->read_line(), "ready");
  return child;
}

inline std::string hex(std::string_view bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace kiv_ipc::testing
