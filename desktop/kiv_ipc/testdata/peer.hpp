#pragma once
// Test peers of the transport: the python peer of peer.py (optionally as another user through
// runuser) and socat, run as child processes and stopped with the fixture.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/proc.hpp"
#include "test_support/readable.hpp"

namespace kiv_ipc::testing {

inline std::string peer_script() { return std::string(KIV_SOURCE_DIR) + "/desktop/kiv_ipc/testdata/peer.py"; }

// A child process with its standard input and output on pipes, and its standard error kept for
// the failure of a child that did not start (how_it_ended). Going away, it closes the child's
// standard input (peer.py ends on that) and waits for it, killing it after 10 seconds.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    auto cmd = base::process::Command::from_argv(std::move(argv));
    cmd.set_stdin(base::process::Stdio::Piped)
        .set_stdout(base::process::Stdio::Piped)
        .set_stderr(errors_.stdio());
    auto child = cmd.spawn();
    if (!child) {
      ADD_FAILURE() << "cannot start " << argv.front() << ": " << child.error().message();
      return;
    }
    child_.emplace(std::move(*child));
    stdin_ = child_->take_stdin();
    stdout_ = child_->take_stdout();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    stdin_.reset();
    if (child_ && wait(std::chrono::seconds(10)) == -1) {
      (void)child_->kill();
      (void)child_->wait_blocking();
    }
  }

  // The next line on the child's standard output (without the line break), or what came before
  // the limit or the end of the output.
  std::string read_line(std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (!stdout_) return {};
    auto r = base::block_on(base::timeout(limit, [](base::process::PipeReader& out) -> base::awaitable<std::string> {
      std::string line;
      while (line.find('\n') == std::string::npos) {
        auto chunk = co_await out.read_some();
        if (!chunk || chunk->empty()) break;
        line += *chunk;
      }
      co_return line.substr(0, line.find('\n'));
    }(*stdout_)));
    return r ? *r : std::string();
  }

  // How the child ended and what it wrote to standard error, for a child that did not start.
  std::string how_it_ended() {
    stdin_.reset();
    return child_ ? errors_.how_it_ended(*child_) : "it could not be started";
  }

  // Waits for the child to end: its exit code, or -1 (still running at the limit, or killed).
  int wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (!child_) return -1;
    auto r = base::block_on(base::timeout(limit, child_->wait()));
    if (!r || !*r) return -1;
    return (*r)->code().value_or(-1);
  }

 private:
  test_support::HelperErrors errors_;
  std::optional<base::process::Child> child_;
  std::optional<base::process::PipeWriter> stdin_;
  std::optional<base::process::PipeReader> stdout_;
};

// peer.py as `user` (through runuser, which only root may use: test_support::as_user_command)
// or as this user; waits until it is ready. A peer that ends instead fails the test at once with
// what it said, and none is returned.
inline std::unique_ptr<Child> start_peer(std::vector<std::string> args, std::optional<std::string> user = {}) {
  std::vector<std::string> argv;
  if (user) {
    auto as_user = test_support::as_user_command(*user);
    if (!as_user) {
      ADD_FAILURE() << "the peer cannot start as " << *user << ": " << as_user.error();
      return nullptr;
    }
    argv = std::move(*as_user);
  }
  argv.push_back("/usr/bin/python3");
  // Another user may not be able to read the checkout.
  argv.push_back(user ? test_support::readable_copy(peer_script()).string() : peer_script());
  for (auto& a : args) argv.push_back(std::move(a));
  auto child = std::make_unique<Child>(std::move(argv));
  if (auto line = child->read_line(); line != "ready") {
    ADD_FAILURE() << "the peer did not start" << (user ? " as " + *user : std::string()) << " (it printed \"" << line
                  << "\"): " << child->how_it_ended();
    return nullptr;
  }
  return child;
}

// `path` as it stands in a socat address ("UNIX-LISTEN:" + socat_path(p)): socat gives quotes,
// commas, colons, brackets and more a meaning there, and takes a byte after a backslash as it
// is, so every byte but a letter, a digit and "/._-" gets one.
inline std::string socat_path(const std::filesystem::path& path) {
  std::string out;
  for (const char c : path.native()) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) out += '\\';
    out += c;
  }
  return out;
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
