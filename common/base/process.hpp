#pragma once
// Child processes.
//
//   base::process::Command cmd("git");
//   cmd.args({"status", "--porcelain"}).current_dir(repo);
//   auto out = co_await base::process::output(cmd);          // expected<Output, IoError>
//   if (out && out->status.success()) use(out->stdout_bytes);
//
//   auto child = cmd.set_stdout(Stdio::Piped).spawn();       // expected<Child, IoError>
//   auto status = co_await child->wait();
//
// The program runs directly with the given argument vector: there is never a shell in between,
// so arguments need no quoting and cannot inject anything. A program name without a slash is
// looked up in the PATH the child will have (the command's own PATH when it sets one). A
// program that cannot be started (not found, not executable, bad working directory) is reported
// as the spawn's error (for example "No such file or directory (os error 2)"), never as an exit
// code. The child gets on its standard streams what was asked for (the parent's, /dev/null, a
// pipe, a file, a descriptor) and any descriptor passed with pass_fd: every other file
// descriptor is closed in it; its signal mask is empty and SIGPIPE is back to its default.
//
// A Child dropped without being waited for is reaped in the background (it is not killed), so
// no zombie is left behind. The first spawn sets SIGPIPE to be ignored in this process, so that
// writing to a pipe whose reader went away fails with BrokenPipe instead of ending the process.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/file.hpp"

namespace base::process {

// What one of the child's standard streams is.
class Stdio {
 public:
  enum class Kind { Inherit, Null, Piped, File, Fd };

  static const Stdio Inherit;  // the parent's stream
  static const Stdio Null;     // /dev/null
  static const Stdio Piped;    // a pipe to the parent (Child::take_stdin / take_stdout / take_stderr)
  // The file at `path`, opened as the child starts: read for stdin; for stdout and stderr
  // written, created with mode 0600 when missing, and cut to nothing (or appended to). A file
  // that cannot be opened fails the spawn with the error of the opening.
  static Stdio file(std::filesystem::path path, bool append = false);
  // A copy of `fd` (a file, an end of a pipe, a socket). One Stdio may serve several streams
  // ("2>&1"); the parent's descriptor closes when the last Command holding it goes away.
  static Stdio from_fd(OwnedFd fd);

  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  bool append() const { return append_; }
  int fd() const { return fd_ ? fd_->get() : -1; }

 private:
  explicit Stdio(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::filesystem::path path_;
  bool append_ = false;
  std::shared_ptr<const OwnedFd> fd_;
};

inline const Stdio Stdio::Inherit{Stdio::Kind::Inherit};
inline const Stdio Stdio::Null{Stdio::Kind::Null};
inline const Stdio Stdio::Piped{Stdio::Kind::Piped};

// How a child ended.
class ExitStatus {
 public:
  static ExitStatus exited(int code) { return ExitStatus(code, std::nullopt, false); }
  static ExitStatus signaled(int signal, bool core_dumped = false) { return ExitStatus(std::nullopt, signal, core_dumped); }

  // True for exit code 0.
  bool success() const { return code_ == 0; }
  // The exit code, when the child exited.
  std::optional<int> code() const { return code_; }
  // The signal that ended the child, when one did.
  std::optional<int> signal() const { return signal_; }
  bool core_dumped() const { return core_dumped_; }

  // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
  std::string to_string() const;
  void fmt_debug(DebugFormatter& f) const;
  bool operator==(const ExitStatus&) const = default;

 private:
  ExitStatus(std::optional<int> code, std::optional<int> signal, bool core)
      : code_(code), signal_(signal), core_dumped_(core) {}
  std::optional<int> code_;
  std::optional<int> signal_;
  bool core_dumped_ = false;
};

// Read end of a pipe from the child. Move-only.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}

  // Up to `max` bytes; an empty string at end of file.
  awaitable<std::expected<std::string, IoError>> read_some(std::size_t max = 65536);
  // Everything until end of file.
  awaitable<std::expected<std::string, IoError>> read_to_end();
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  OwnedFd fd_;
};

// Write end of a pipe to the child. Move-only; closing it gives the child end of file.
class PipeWriter {
 public:
  explicit PipeWriter(int fd) : fd_(fd) {}

  awaitable<std::expected<void, IoError>> write_all(std::string_view data);
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  OwnedFd fd_;
};

class Child;
struct Output;
struct CappedOutput;

class Command {
 public:
  explicit Command(std::string program);
  // The program argv[0] with the rest as its arguments, for a command line built as a whole
  // (a wrapper such as unshare or runuser in front of the program); an empty one fails to spawn.
  static Command from_argv(std::vector<std::string> argv);

  Command& arg(std::string a);
  Command& args(std::vector<std::string> a);
  // Sets a variable in the child's environment.
  Command& env(std::string key, std::string value);
  // Leaves a variable out of the child's environment.
  Command& env_remove(const std::string& key);
  // Starts the child from an empty environment (then env() adds to it).
  Command& env_clear();
  Command& current_dir(std::filesystem::path dir);
  // Each defaults to Inherit for spawn(); output() defaults stdin to Null (Piped when
  // stdin_bytes is given) and stdout and stderr to Piped.
  Command& set_stdin(Stdio s);
  Command& set_stdout(Stdio s);
  Command& set_stderr(Stdio s);
  // Bytes that output() and output_blocking() write to the child's stdin, then close it.
  // spawn() ignores them: write to take_stdin() yourself.
  Command& stdin_bytes(std::string data);
  // Runs the child as the leader of a new process group (Child::kill_process_group).
  Command& new_process_group(bool yes = true);
  // The child gets a copy of `fd` as its descriptor `child_fd` (3 or above), for programs told
  // to use one ("Xvfb -displayfd 3"). Descriptors between 3 and the highest one passed that are
  // not passed themselves are closed only when close-on-exec.
  Command& pass_fd(int child_fd, OwnedFd fd);

  std::expected<Child, IoError> spawn() const;

  const std::string& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }
  void fmt_debug(DebugFormatter& f) const;

 private:
  friend awaitable<std::expected<Output, IoError>> output(Command cmd);
  friend std::expected<Output, IoError> output_blocking(Command cmd);
  friend awaitable<std::expected<CappedOutput, IoError>> output_capped(Command cmd, std::size_t limit,
                                                                       std::optional<std::chrono::nanoseconds> time_limit);
  std::expected<Child, IoError> spawn_with(Stdio in, Stdio out, Stdio err) const;

  std::string program_;
  std::vector<std::string> args_;
  bool env_clear_ = false;
  std::map<std::string, std::optional<std::string>> env_;  // nullopt: removed
  std::optional<std::filesystem::path> cwd_;
  std::optional<Stdio> stdin_, stdout_, stderr_;
  std::optional<std::string> stdin_bytes_;
  bool new_group_ = false;
  std::vector<std::pair<int, std::shared_ptr<const OwnedFd>>> passed_;
};

// A running (or finished) child process. Move-only.
class Child {
 public:
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }

  // Waits for the child to end and reaps it; later calls return the same status. Cancellable
  // (the child keeps running).
  awaitable<std::expected<ExitStatus, IoError>> wait();
  // wait() for a plain thread.
  std::expected<ExitStatus, IoError> wait_blocking();
  // The status if the child has ended, without waiting.
  std::expected<std::optional<ExitStatus>, IoError> try_wait();

  // Sends `signal` to the child. Does nothing once the child has been reaped.
  std::expected<void, IoError> kill(int signal = SIGKILL);
  // Sends `signal` to the child's whole process group; only for children started with
  // new_process_group (anything else would signal this process's own group).
  std::expected<void, IoError> kill_process_group(int signal = SIGKILL);

  std::optional<PipeWriter> take_stdin();
  std::optional<PipeReader> take_stdout();
  std::optional<PipeReader> take_stderr();

 private:
  friend class Command;
  Child() = default;
  void reaped(ExitStatus status);

  pid_t pid_ = -1;
  OwnedFd pidfd_;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  std::optional<PipeWriter> stdin_;
  std::optional<PipeReader> stdout_;
  std::optional<PipeReader> stderr_;
};

struct Output {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs the command to its end: writes the stdin bytes, reads stdout and stderr, all at the same
// time (a child that fills one pipe while the other is read never deadlocks), then waits.
// Cancelling it stops the reading and leaves the child running (it is reaped in the background);
// kill it through spawn() and a Child when it must not outlive the caller. What is read may be a
// secret (a credential command's output): every buffer that held some of it is overwritten with
// zeros before it is freed, however the call ends (a failure, a time limit, a cancellation); the
// texts returned are the caller's to wipe.
awaitable<std::expected<Output, IoError>> output(Command cmd);
// output() for a plain thread.
std::expected<Output, IoError> output_blocking(Command cmd);

// output() that keeps at most `limit` bytes of each captured stream: the rest is still read
// (the child never blocks on a full pipe) and dropped, and the flags say so. A command started
// with new_process_group has its whole process group killed (SIGKILL) when the call is
// cancelled before the child has ended; without one, cancelling leaves the child running as
// output() does. With a `time_limit`, a child that has not ended (and closed its streams) within
// it is killed, its whole group with it when it has one, and reaped before the call fails with
// TimedOut "the command did not finish within 60s".
struct CappedOutput {
  Output output;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
};
awaitable<std::expected<CappedOutput, IoError>> output_capped(Command cmd, std::size_t limit,
                                                              std::optional<std::chrono::nanoseconds> time_limit = std::nullopt);

}  // namespace base::process

BASE_FMT_DISPLAY(base::process::ExitStatus);
