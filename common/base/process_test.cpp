#include "base/process.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "base/time.hpp"
#include "base/zeroizing_string.hpp"
#include "test_support/proc.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

// Every block this test program frees goes through these; while a case watches for a text, each
// freed block is looked through for it before it goes back to the allocator.
namespace process_test_freed {
std::atomic<bool> watching{false};
std::atomic<int> found{0};
std::string_view text;  // set while not watching

void look(const void* block, std::size_t size) {
  if (block == nullptr || !watching.load(std::memory_order_acquire)) return;
  if (::memmem(block, size, text.data(), text.size()) != nullptr) found.fetch_add(1);
}
}  // namespace process_test_freed

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p != nullptr) process_test_freed::look(p, ::malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t size) noexcept {
  process_test_freed::look(p, size);
  std::free(p);
}

namespace {

using namespace std::chrono_literals;
using base::process::Command;
using base::process::ExitStatus;
using base::process::Stdio;

// Tests use /bin/sh as the child program; the API itself never goes through a shell.
Command sh(const std::string& script) {
  Command c("/bin/sh");
  c.args({"-c", script, "sh"});
  return c;
}

// The state letter of /proc/<pid>/stat, or nothing when the process is gone.
std::optional<char> proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  return line[close + 2];
}

TEST(Process, ExitCodeVersusSignal) {
  struct Case {
    std::string script;
    ExitStatus expected;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"exit 0", ExitStatus::exited(0), "exit status: 0"},
      {"exit 3", ExitStatus::exited(3), "exit status: 3"},
      {"kill -TERM $$", ExitStatus::signaled(SIGTERM), "signal: 15 (SIGTERM)"},
      {"kill -KILL $$", ExitStatus::signaled(SIGKILL), "signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    auto out = base::block_on(base::process::output(sh(c.script)));
    ASSERT_TRUE(out) << c.script << ": " << out.error().message();
    EXPECT_EQ(out->status, c.expected) << c.script;
    EXPECT_EQ(out->status.to_string(), c.text);
    EXPECT_EQ(out->status.success(), c.script == "exit 0");
  }
}

TEST(Process, ArgumentsEnvironmentAndDirectoryReachTheChildVerbatim) {
  test_support::TempDir dir;
  auto cmd = sh("printf '%s|%s|%s|%s' \"$1\" \"$FOO\" \"${HOME-unset}\" \"$(pwd)\"");
  cmd.arg("a b; $(rm -rf /) `x` 'q'").env("FOO", "bar baz").env_remove("HOME").current_dir(dir.path());
  auto out = base::process::output_blocking(cmd);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->stdout_bytes, "a b; $(rm -rf /) `x` 'q'|bar baz|unset|" +
                                   std::filesystem::canonical(dir.path()).string());

  Command env_only("env");  // found through PATH
  env_only.env_clear().env("ONLY", "1").env("PATH", "/usr/bin:/bin");
  auto env_out = base::process::output_blocking(env_only);
  ASSERT_TRUE(env_out) << env_out.error().message();
  EXPECT_EQ(env_out->stdout_bytes, "ONLY=1\nPATH=/usr/bin:/bin\n");

  // A command line built as a whole: the first word is the program, each other one an argument.
  auto whole = base::process::output_blocking(
      Command::from_argv({"/bin/sh", "-c", "printf '%s|' \"$0\" \"$@\"", "name", "a b", ""}));
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->stdout_bytes, "name|a b||");
}

TEST(Process, StartFailuresAreSpawnErrors) {
  test_support::TempDir dir;
  auto not_executable = dir.write("script.sh", "#!/bin/sh\nexit 0\n");
  struct Case {
    Command cmd;
    base::IoErrorKind kind;
  };
  std::vector<Case> cases;
  cases.push_back({Command("/nonexistent/program"), base::IoErrorKind::NotFound});
  cases.push_back({Command("no-such-program-on-path-kiv"), base::IoErrorKind::NotFound});
  cases.push_back({Command(not_executable.string()), base::IoErrorKind::PermissionDenied});
  cases.push_back({Command("/bin/true"), base::IoErrorKind::NotFound});
  cases.back().cmd.current_dir(dir / "missing");
  cases.push_back({Command::from_argv({}), base::IoErrorKind::NotFound});
  for (auto& c : cases) {
    auto child = c.cmd.spawn();
    ASSERT_FALSE(child) << c.cmd.program();
    EXPECT_EQ(child.error().kind(), c.kind) << c.cmd.program() << ": " << child.error().message();
    auto out = base::block_on(base::process::output(c.cmd));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), c.kind);
  }
  EXPECT_EQ(Command("/nonexistent/program").spawn().error().message(), "No such file or directory (os error 2)");
}

// Streams to files and to a shared descriptor, and extra descriptors at the numbers asked for;
// nothing else reaches the child, but what this process inherited without close-on-exec at a
// number between the passed ones (a wrapper that started the tests may leave descriptor 4 so).
TEST(Process, FilesDescriptorsAndPassedDescriptors) {
  test_support::TempDir dir;
  auto input = dir.write("in", "from a file\n");
  auto out = dir / "out";
  dir.write("out", "old content that is cut");
  auto status = sh("cat; echo to-err >&2").set_stdin(Stdio::file(input)).set_stdout(Stdio::file(out))
                    .set_stderr(Stdio::file(dir / "err")).spawn()->wait_blocking();
  ASSERT_TRUE(status && status->success());
  EXPECT_EQ(test_support::TempDir::read(out), "from a file\n");
  EXPECT_EQ(test_support::TempDir::read(dir / "err"), "to-err\n");
  EXPECT_EQ(std::filesystem::status(dir / "err").permissions(),  // created 0600
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(sh("echo again").set_stdout(Stdio::file(out, /*append=*/true)).spawn()->wait_blocking());
  EXPECT_EQ(test_support::TempDir::read(out), "from a file\nagain\n");

  // One pipe for both streams ("2>&1"), and a pipe's write end as descriptor 3 and 5.
  auto both = base::file::pipe().value();
  auto extra = base::file::pipe().value();
  // A descriptor of this process without close-on-exec, above the passed ones: not for the child.
  base::OwnedFd stray(::fcntl(extra.first.get(), F_DUPFD, 10));
  ASSERT_TRUE(stray.ok());
  auto shared = Stdio::from_fd(std::move(both.second));
  auto cmd = sh("echo out; echo err >&2; echo three >&3; echo five >&5; ls /proc/self/fd >&3");
  cmd.set_stdout(shared).set_stderr(shared).pass_fd(3, base::OwnedFd(::dup(extra.second.get())))
      .pass_fd(5, std::move(extra.second));
  // ls lists its own descriptors: the three streams, 3 and 5, this process's 4 when inherited
  // without close-on-exec, and the lowest free number, with which ls reads /proc.
  std::set<int> expected = {0, 1, 2, 3, 5};
  if (const int flags = ::fcntl(4, F_GETFD); flags >= 0 && (flags & FD_CLOEXEC) == 0) expected.insert(4);
  int lowest = 0;
  while (expected.contains(lowest)) ++lowest;
  expected.insert(lowest);
  auto child = cmd.spawn();
  ASSERT_TRUE(child) << child.error().message();
  cmd = Command("true");  // the parent's copies close with the commands that held them
  shared = Stdio::Null;
  ASSERT_TRUE(child->wait_blocking());
  EXPECT_EQ(base::file::read_to_end(both.first.get()).value(), "out\nerr\n");
  auto listed = base::file::read_to_end(extra.first.get()).value();
  ASSERT_TRUE(listed.starts_with("three\nfive\n")) << listed;
  std::set<int> seen;
  std::istringstream lines(listed.substr(std::string_view("three\nfive\n").size()));
  for (int fd; lines >> fd;) seen.insert(fd);
  EXPECT_EQ(seen, expected) << listed;

  auto missing = sh("true").set_stdin(Stdio::file(dir / "missing")).spawn();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);
  EXPECT_FALSE(Command("true").pass_fd(2, base::OwnedFd(::dup(1))).spawn());
}

// 20 MB on each of stdout and stderr at the same time, and 20 MB through stdin: a reader that
// drained one pipe after the other would deadlock.
TEST(Process, TwentyMegabytesOnBothPipesWithoutDeadlock) {
  constexpr std::size_t kSize = 20 * 1024 * 1024;
  std::string input(kSize, 'x');
  for (std::size_t i = 0; i < input.size(); i += 4096) input[i] = static_cast<char>('a' + (i / 4096) % 26);
  auto cmd = sh("head -c " + std::to_string(kSize) + " /dev/zero >&2 & cat; wait");
  cmd.stdin_bytes(input);
  for (bool async : {true, false}) {
    auto out = async ? base::block_on(base::process::output(cmd)) : base::process::output_blocking(cmd);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->status.success());
    EXPECT_EQ(out->stdout_bytes.size(), kSize);
    EXPECT_TRUE(out->stdout_bytes == input);
    EXPECT_EQ(out->stderr_bytes.size(), kSize);
  }
}

TEST(Process, ADroppedChildIsReapedInTheBackground) {
  pid_t pid;
  {
    auto child = Command("/bin/true").spawn();
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // A zombie would keep its /proc entry (state Z) until someone waits for it.
  EXPECT_TRUE(test_support::wait_until([&] { return !proc_state(pid).has_value(); }));
}

TEST(Process, WaitCancelledByATimeoutThenKill) {
  auto child = Command("sleep").arg("100").spawn();
  ASSERT_TRUE(child);
  auto early = base::block_on(base::timeout(30ms, child->wait()));
  EXPECT_FALSE(early);  // still running
  auto polled = child->try_wait();
  ASSERT_TRUE(polled);
  EXPECT_FALSE(polled->has_value());
  ASSERT_TRUE(child->kill(SIGTERM));
  auto status = base::block_on(child->wait());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal(), SIGTERM);
  EXPECT_EQ(child->wait_blocking().value(), *status);  // the status is kept
  EXPECT_TRUE(child->kill());                  // reaped: nothing to signal, no error
  EXPECT_FALSE(proc_state(child->pid()));
}

TEST(Process, KillOfTheProcessGroupReachesGrandchildren) {
  auto child = sh("sleep 100 & sleep 100 & echo started; wait").set_stdout(Stdio::Piped).new_process_group().spawn();
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  auto line = base::block_on(out->read_some());
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "started\n");
  EXPECT_EQ(test_support::live_group_members(child->pid()).size(), 3u);
  ASSERT_TRUE(child->kill_process_group(SIGKILL));
  auto status = child->wait_blocking();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal(), SIGKILL);
  EXPECT_TRUE(test_support::wait_until([&] { return test_support::live_group_members(child->pid()).empty(); }));

  // Without a group of its own, signalling "its" group would hit ours: refused.
  auto plain = Command("/bin/true").spawn();
  ASSERT_TRUE(plain);
  auto refused = plain->kill_process_group(SIGTERM);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), base::IoErrorKind::InvalidInput);
  EXPECT_TRUE(plain->wait_blocking());
}

// Each stream keeps its first bytes up to the limit while the rest is read to the end.
TEST(Process, OutputCappedKeepsTheFirstBytesOfEachStream) {
  auto out = base::block_on(base::process::output_capped(
      sh("head -c 3000000 /dev/zero | tr '\\0' a; printf 'abc' >&2; exit 4"), 1000000));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->output.status.code(), 4);
  EXPECT_EQ(out->output.stdout_bytes, std::string(1000000, 'a'));
  EXPECT_TRUE(out->stdout_truncated);
  EXPECT_EQ(out->output.stderr_bytes, "abc");
  EXPECT_FALSE(out->stderr_truncated);
  auto exact = base::block_on(base::process::output_capped(sh("printf abc"), 3));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->output.stdout_bytes, "abc");
  EXPECT_FALSE(exact->stdout_truncated);
  auto missing = base::block_on(base::process::output_capped(Command("/nonexistent/program"), 10));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);
}

// A cancelled call kills the child's process group, grandchildren included.
TEST(Process, OutputCappedCancelledKillsTheProcessGroup) {
  test_support::TempDir dir;
  auto pid_file = dir / "pid";
  auto cmd = sh("echo $$ > \"$1\"; sleep 100 & sleep 100; wait");
  cmd.arg(pid_file.string()).new_process_group();
  auto cut = base::block_on(base::timeout(20s, [&]() -> base::awaitable<bool> {
    auto running = base::process::output_capped(cmd, 1024);
    auto r = co_await base::timeout(500ms, std::move(running));
    co_return r.has_value();
  }()));
  ASSERT_TRUE(cut);
  EXPECT_FALSE(*cut);
  pid_t pgid = 0;
  std::ifstream(pid_file) >> pgid;
  ASSERT_GT(pgid, 0);
  EXPECT_TRUE(test_support::wait_until([&] { return test_support::live_group_members(pgid).empty(); }));
}

// Past its time limit the child's group is killed and reaped before the call fails; a command
// that ends in time is left alone.
TEST(Process, OutputCappedPastItsTimeLimitKillsTheGroup) {
  test_support::TempDir dir;
  auto pid_file = dir / "pid";
  for (bool grouped : {true, false}) {
    SCOPED_TRACE(grouped ? "in a group of its own" : "in ours");
    auto cmd = sh(std::string("echo $$ > \"$1\"; ") + (grouped ? "sleep 100 & sleep 100; wait" : "exec sleep 100"));
    cmd.arg(pid_file.string());
    if (grouped) cmd.new_process_group();
    std::filesystem::remove(pid_file);
    const auto start = std::chrono::steady_clock::now();
    auto r = base::block_on(base::process::output_capped(cmd, 1024, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), base::IoErrorKind::TimedOut);
    EXPECT_EQ(r.error().message(), "the command did not finish within 1s");
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(proc_state(pid)) << "the child was reaped";
    if (grouped) {
      EXPECT_TRUE(test_support::wait_until([&] { return test_support::live_group_members(pid).empty(); }));
    }
  }
  auto quick = base::block_on(base::process::output_capped(sh("printf done"), 1024, 20s));
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->output.stdout_bytes, "done");
}

// What a command printed is overwritten before the buffers that held it are freed, whichever way
// the call ends (a credential command's output is a secret): at its end (each form of output),
// past the limit, at its time limit and when the caller gives up. Every block freed meanwhile is looked through for the
// text, which the shell makes (no argument holds it); what a call returns is wiped here.
TEST(Process, WhatWasReadIsWipedBeforeItIsFreedOnEveryPath) {
  static constexpr std::string_view kPrinted = "partial-secret-output";
  const std::string print = "printf 'partial-%s-output' secret";
  static std::atomic<bool> wiped{false};  // a wipe saw the text
  struct Watch {
    Watch() {
      process_test_freed::text = kPrinted;
      process_test_freed::found = 0;
      base::detail::set_wipe_observer([](std::string_view t) {
        if (t.find(kPrinted) != std::string_view::npos) wiped = true;
      });
      process_test_freed::watching = true;
    }
    ~Watch() {
      process_test_freed::watching = false;
      base::detail::set_wipe_observer(nullptr);
    }
  } watch;

  // The watch itself: a block freed with the text in it is seen.
  {
    auto* unwiped = new std::string(kPrinted);
    asm volatile("" : : "r"(unwiped->data()) : "memory");
    delete unwiped;
  }
  ASSERT_EQ(process_test_freed::found.exchange(0), 1);

  auto ended = base::block_on(base::process::output_capped(sh(print), 1024));
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(ended->output.stdout_bytes, kPrinted);
  base::wipe(ended->output.stdout_bytes);
  for (bool async : {true, false}) {
    auto whole = async ? base::block_on(base::process::output(sh(print))) : base::process::output_blocking(sh(print));
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->stdout_bytes, kPrinted);
    base::wipe(whole->stdout_bytes);
  }
  // Past the limit the rest is read and dropped.
  auto over = base::block_on(base::process::output_capped(sh("printf xxxxxxxxxx; " + print), 5));
  ASSERT_TRUE(over) << over.error().message();
  EXPECT_EQ(over->output.stdout_bytes, "xxxxx");
  EXPECT_TRUE(over->stdout_truncated);
  EXPECT_EQ(process_test_freed::found.load(), 0);

  // Cut short, at its own time limit or by the caller: each limit is tried again, longer, until
  // the text had been read when it ran out (a wipe saw it).
  for (bool own_limit : {true, false}) {
    SCOPED_TRACE(own_limit ? "its time limit" : "the caller gives up");
    wiped = false;
    for (auto limit = 300ms; !wiped; limit *= 2) {
      ASSERT_LT(limit, 60s) << "the command's output was never read";
      auto cmd = sh(print + "; exec sleep 100");
      cmd.new_process_group();
      if (own_limit) {
        auto r = base::block_on(base::process::output_capped(cmd, 1024, limit));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), base::IoErrorKind::TimedOut);
      } else {
        auto running = base::process::output_capped(cmd, 1024);
        auto r = base::block_on(base::timeout(limit, std::move(running)));
        ASSERT_FALSE(r);
      }
      ASSERT_EQ(process_test_freed::found.load(), 0);
    }
  }
}

}  // namespace
