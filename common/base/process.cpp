#include "base/process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <mutex>
#include <span>
#include <utility>

#include "base/detail/parallel.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "base/zeroizing_string.hpp"

extern char** environ;

namespace base::process {

namespace {

constexpr std::string_view log_target = "base::process";

#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// A pipe whose ends are close-on-exec and never take the numbers 0 to 2 (they are dup2'd onto
// those in the child, and an end sitting there already would be clobbered). `parent_reads`
// chooses which end the parent keeps; that end is non-blocking.
struct Pipe {
  OwnedFd parent;
  OwnedFd child;
};

std::expected<OwnedFd, IoError> move_above_stdio(OwnedFd fd) {
  if (fd.get() > 2) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return std::unexpected(IoError::last_os_error());
  return OwnedFd(moved);
}

std::expected<Pipe, IoError> make_pipe(bool parent_reads) {
  auto ends = KIV_TRY(file::pipe());
  auto read_end = KIV_TRY(move_above_stdio(std::move(ends.first)));
  auto write_end = KIV_TRY(move_above_stdio(std::move(ends.second)));
  Pipe p;
  p.parent = parent_reads ? std::move(read_end) : std::move(write_end);
  p.child = parent_reads ? std::move(write_end) : std::move(read_end);
  int flags = ::fcntl(p.parent.get(), F_GETFL);
  ::fcntl(p.parent.get(), F_SETFL, flags | O_NONBLOCK);
  return p;
}

ExitStatus status_from(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED: return ExitStatus::exited(info.si_status);
    case CLD_KILLED: return ExitStatus::signaled(info.si_status);
    case CLD_DUMPED: return ExitStatus::signaled(info.si_status, true);
    default: return ExitStatus::signaled(info.si_status);
  }
}

// Waits (or polls, with WNOHANG) for the child behind `pidfd` (or `pid` without one).
// nullopt: not yet ended.
std::expected<std::optional<ExitStatus>, IoError> wait_child(pid_t pid, int pidfd, int flags) {
  for (;;) {
    siginfo_t info{};
    int r = pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | flags)
                       : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | flags);
    if (r != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>();
    return std::optional<ExitStatus>(status_from(info));
  }
}

// Reaps a child nobody waits for any more.
awaitable<void> reap_in_background(pid_t pid, int pidfd) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor sd(ex, pidfd);  // owns and closes the pidfd
  for (;;) {
    auto r = wait_child(pid, pidfd, WNOHANG);
    if (!r || *r) co_return;
    auto [ec] = co_await sd.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                       boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
      KIV_WARN({{"pid", pid}, {"error", ec.message()}}, "Failed to wait for a child process");
      co_return;
    }
  }
}

// An asio descriptor over an fd it does not own.
struct BorrowedDescriptor {
  boost::asio::posix::stream_descriptor sd;
  BorrowedDescriptor(const boost::asio::any_io_executor& ex, int fd) : sd(ex, fd) {}
  ~BorrowedDescriptor() { sd.release(); }
};

std::string search_path(const Command& cmd, const std::optional<std::string>& path_value, int& error) {
  const std::string& program = cmd.program();
  if (program.find('/') != std::string::npos) {
    error = 0;
    return program;
  }
  std::string path = path_value ? *path_value : "/usr/local/bin:/usr/bin:/bin";
  error = ENOENT;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        error = 0;
        return candidate;
      }
      error = EACCES;
    }
    start = end + 1;
  }
  return {};
}

std::expected<void, IoError> io_result(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::operation_aborted) {
    throw boost::system::system_error(ec);  // cancellation travels as in every Asio operation
  }
  return std::unexpected(IoError::from_error_code(ec));
}

}  // namespace

// ExitStatus ---------------------------------------------------------------------------------

std::string ExitStatus::to_string() const {
  if (code_) return "exit status: " + std::to_string(*code_);
  std::string out = "signal: " + std::to_string(signal_.value_or(0));
  if (const char* abbrev = ::sigabbrev_np(signal_.value_or(0))) out += std::string(" (SIG") + abbrev + ")";
  if (core_dumped_) out += " (core dumped)";
  return out;
}

void ExitStatus::fmt_debug(DebugFormatter& f) const {
  f.debug_struct("ExitStatus").field("code", code_).field("signal", signal_).finish();
}

// Stdio --------------------------------------------------------------------------------------

Stdio Stdio::file(std::filesystem::path path, bool append) {
  Stdio s(Kind::File);
  s.path_ = std::move(path);
  s.append_ = append;
  return s;
}

Stdio Stdio::from_fd(OwnedFd fd) {
  Stdio s(Kind::Fd);
  s.fd_ = std::make_shared<const OwnedFd>(std::move(fd));
  return s;
}

// Pipes --------------------------------------------------------------------------------------

awaitable<std::expected<std::string, IoError>> PipeReader::read_some(std::size_t max) {
  BorrowedDescriptor d(co_await boost::asio::this_coro::executor, fd_.get());
  std::string buf(max, '\0');
  auto [ec, n] = co_await d.sd.async_read_some(boost::asio::buffer(buf), boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec == boost::asio::error::eof) co_return std::string();
  if (ec) {
    auto r = io_result(ec);
    co_return std::unexpected(r.error());
  }
  buf.resize(n);
  co_return buf;
}

awaitable<std::expected<std::string, IoError>> PipeReader::read_to_end() {
  BorrowedDescriptor d(co_await boost::asio::this_coro::executor, fd_.get());
  std::string out;
  std::size_t chunk = 64 * 1024;
  for (;;) {
    std::size_t used = out.size();
    out.resize(used + chunk);
    auto [ec, n] = co_await d.sd.async_read_some(boost::asio::buffer(out.data() + used, chunk),
                                                 boost::asio::as_tuple(boost::asio::use_awaitable));
    out.resize(used + n);
    if (ec == boost::asio::error::eof) co_return out;
    if (ec) {
      auto r = io_result(ec);
      co_return std::unexpected(r.error());
    }
    if (n == chunk && chunk < 1024 * 1024) chunk *= 2;
  }
}

awaitable<std::expected<void, IoError>> PipeWriter::write_all(std::string_view data) {
  BorrowedDescriptor d(co_await boost::asio::this_coro::executor, fd_.get());
  while (!data.empty()) {
    auto [ec, n] = co_await d.sd.async_write_some(boost::asio::buffer(data.data(), data.size()),
                                                  boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return io_result(ec);
    data.remove_prefix(n);
  }
  co_return std::expected<void, IoError>{};
}

// Command ------------------------------------------------------------------------------------

Command::Command(std::string program) : program_(std::move(program)) {}

Command Command::from_argv(std::vector<std::string> argv) {
  if (argv.empty()) return Command(std::string());
  Command cmd(std::move(argv.front()));
  cmd.args_.assign(std::make_move_iterator(argv.begin() + 1), std::make_move_iterator(argv.end()));
  return cmd;
}

Command& Command::arg(std::string a) {
  args_.push_back(std::move(a));
  return *this;
}
Command& Command::args(std::vector<std::string> a) {
  for (auto& x : a) args_.push_back(std::move(x));
  return *this;
}
Command& Command::env(std::string key, std::string value) {
  env_[std::move(key)] = std::move(value);
  return *this;
}
Command& Command::env_remove(const std::string& key) {
  env_[key] = std::nullopt;
  return *this;
}
Command& Command::env_clear() {
  env_clear_ = true;
  env_.clear();
  return *this;
}
Command& Command::current_dir(std::filesystem::path dir) {
  cwd_ = std::move(dir);
  return *this;
}
Command& Command::set_stdin(Stdio s) {
  stdin_ = s;
  return *this;
}
Command& Command::set_stdout(Stdio s) {
  stdout_ = s;
  return *this;
}
Command& Command::set_stderr(Stdio s) {
  stderr_ = s;
  return *this;
}
Command& Command::stdin_bytes(std::string data) {
  stdin_bytes_ = std::move(data);
  return *this;
}
Command& Command::new_process_group(bool yes) {
  new_group_ = yes;
  return *this;
}
Command& Command::pass_fd(int child_fd, OwnedFd fd) {
  passed_.emplace_back(child_fd, std::make_shared<const OwnedFd>(std::move(fd)));
  return *this;
}

void Command::fmt_debug(DebugFormatter& f) const {
  std::string out;
  out += '"';
  append_escaped_debug(out, program_);
  out += '"';
  for (const auto& a : args_) {
    out += " \"";
    append_escaped_debug(out, a);
    out += '"';
  }
  f.write(out);
}

std::expected<Child, IoError> Command::spawn() const {
  return spawn_with(stdin_.value_or(Stdio::Inherit), stdout_.value_or(Stdio::Inherit),
                    stderr_.value_or(Stdio::Inherit));
}

std::expected<Child, IoError> Command::spawn_with(Stdio in, Stdio out, Stdio err) const {
  ignore_sigpipe_once();

  // The child's environment.
  std::vector<std::string> env_storage;
  std::optional<std::string> path_value;
  if (!env_clear_) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      std::string key(kv.substr(0, eq));
      if (env_.contains(key)) continue;
      if (key == "PATH" && eq != std::string_view::npos) path_value = std::string(kv.substr(eq + 1));
      env_storage.emplace_back(kv);
    }
  }
  for (const auto& [key, value] : env_) {
    if (!value) continue;
    if (key == "PATH") path_value = *value;
    env_storage.push_back(key + "=" + *value);
  }

  int search_error = 0;
  std::string path = search_path(*this, path_value, search_error);
  if (search_error != 0) return std::unexpected(IoError::from_errno(search_error));

  std::vector<char*> envp;
  for (auto& s : env_storage) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_storage;
  argv_storage.push_back(program_);
  argv_storage.insert(argv_storage.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  for (auto& s : argv_storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Pipes: index 0 stdin (the parent writes), 1 stdout, 2 stderr.
  Pipe pipes[3];
  auto close_all = [&] {
    for (auto& p : pipes) {
      p.parent.reset();
      p.child.reset();
    }
  };
  const Stdio* modes[3] = {&in, &out, &err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i]->kind() != Stdio::Kind::Piped) continue;
    auto p = make_pipe(i != 0);
    if (!p) {
      close_all();
      return std::unexpected(p.error());
    }
    pipes[i] = std::move(*p);
  }

  // Descriptors the child gets a copy of (its streams' and the passed ones) are copied above
  // every number the child's descriptors take first, so no copy is clobbered on the way and
  // none already sits at its target (dup2 onto itself would keep it close-on-exec).
  int highest = 2;
  for (const auto& [target, fd] : passed_) {
    if (target < 3 || !fd || !fd->ok()) {
      close_all();
      return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "a passed descriptor must be open and 3 or above"));
    }
    highest = std::max(highest, target);
  }
  std::vector<OwnedFd> copies;
  auto copy_of = [&](int fd) -> int {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, highest + 1);
    if (copy >= 0) copies.emplace_back(copy);
    return copy;
  };

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  int rc = 0;
  for (int i = 0; i < 3 && rc == 0; ++i) {
    switch (modes[i]->kind()) {
      case Stdio::Kind::Inherit: break;
      case Stdio::Kind::Null:
        rc = posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Kind::Piped: rc = posix_spawn_file_actions_adddup2(&fa, pipes[i].child.get(), i); break;
      case Stdio::Kind::File: {
        int flags = i == 0 ? O_RDONLY : O_WRONLY | O_CREAT | (modes[i]->append() ? O_APPEND : O_TRUNC);
        rc = posix_spawn_file_actions_addopen(&fa, i, modes[i]->path().c_str(), flags, 0600);
        break;
      }
      case Stdio::Kind::Fd: {
        int copy = modes[i]->fd() >= 0 ? copy_of(modes[i]->fd()) : -1;
        rc = copy < 0 ? (errno ? errno : EBADF) : posix_spawn_file_actions_adddup2(&fa, copy, i);
        break;
      }
    }
  }
  for (const auto& [target, fd] : passed_) {
    if (rc != 0) break;
    int copy = copy_of(fd->get());
    rc = copy < 0 ? errno : posix_spawn_file_actions_adddup2(&fa, copy, target);
  }
  if (rc == 0 && cwd_) rc = posix_spawn_file_actions_addchdir_np(&fa, cwd_->c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, highest + 1);

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_group_) flags |= POSIX_SPAWN_SETPGROUP;
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty_mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0 && new_group_) rc = posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  if (rc == 0) rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  copies.clear();
  for (auto& p : pipes) p.child.reset();
  if (rc != 0) {
    close_all();
    return std::unexpected(IoError::from_errno(rc));
  }

  Child child;
  child.pid_ = pid;
  // While the child is not reaped its pid cannot be reused, so this names the right process.
  child.pidfd_.reset(pidfd_open(pid));
  child.own_group_ = new_group_;
  if (pipes[0].parent) child.stdin_.emplace(pipes[0].parent.release());
  if (pipes[1].parent) child.stdout_.emplace(pipes[1].parent.release());
  if (pipes[2].parent) child.stderr_.emplace(pipes[2].parent.release());
  return child;
}

// Child --------------------------------------------------------------------------------------

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::move(o.pidfd_)),
      own_group_(o.own_group_),
      status_(std::exchange(o.status_, std::nullopt)),
      stdin_(std::exchange(o.stdin_, std::nullopt)),
      stdout_(std::exchange(o.stdout_, std::nullopt)),
      stderr_(std::exchange(o.stderr_, std::nullopt)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    new (this) Child(std::move(o));
  }
  return *this;
}

Child::~Child() {
  if (pid_ <= 0 || status_) return;
  try {
    if (pidfd_) {
      base::spawn(reap_in_background(pid_, pidfd_.get()), "reap child");
      // The task owns the pidfd now.
      (void)pidfd_.release();
    } else {
      pid_t pid = pid_;
      Runtime::global().blocking().post([pid] { (void)wait_child(pid, -1, 0); });
    }
  } catch (const std::exception& e) {
    // No task or thread to reap it with (the system is out of threads): reap it now if it has
    // ended, else it stays a zombie until this process ends. A destructor must not throw.
    KIV_WARN({{"pid", pid_}, {"error", std::string(e.what())}}, "cannot reap a child process in the background");
    (void)wait_child(pid_, pidfd_.get(), WNOHANG);
  }
}

void Child::reaped(ExitStatus status) {
  status_ = status;
  pidfd_.reset();
}

std::expected<std::optional<ExitStatus>, IoError> Child::try_wait() {
  if (status_) return status_;
  auto r = wait_child(pid_, pidfd_.get(), WNOHANG);
  if (r && *r) reaped(**r);
  return r;
}

std::expected<ExitStatus, IoError> Child::wait_blocking() {
  if (status_) return *status_;
  auto r = wait_child(pid_, pidfd_.get(), 0);
  if (!r) return std::unexpected(r.error());
  reaped(**r);
  return **r;
}

awaitable<std::expected<ExitStatus, IoError>> Child::wait() {
  if (status_) co_return *status_;
  if (!pidfd_) {
    pid_t pid = pid_;
    auto r = co_await spawn_blocking([pid] { return wait_child(pid, -1, 0); });
    if (!r) co_return std::unexpected(r.error());
    reaped(**r);
    co_return **r;
  }
  int fd = ::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) co_return std::unexpected(IoError::last_os_error());
  boost::asio::posix::stream_descriptor sd(co_await boost::asio::this_coro::executor, fd);
  for (;;) {
    auto r = try_wait();
    if (!r) co_return std::unexpected(r.error());
    if (*r) co_return **r;
    auto [ec] = co_await sd.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                       boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
      auto e = io_result(ec);
      co_return std::unexpected(e.error());
    }
  }
}

std::expected<void, IoError> Child::kill(int signal) {
  if (status_ || pid_ <= 0) return {};
  int r = pidfd_ ? pidfd_send_signal(pidfd_.get(), signal) : ::kill(pid_, signal);
  if (r != 0 && errno != ESRCH) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> Child::kill_process_group(int signal) {
  if (!own_group_) {
    return std::unexpected(
        IoError::custom(IoErrorKind::InvalidInput, "the process was not started in a process group of its own"));
  }
  if (::killpg(pid_, signal) != 0 && errno != ESRCH) return std::unexpected(IoError::last_os_error());
  return {};
}

std::optional<PipeWriter> Child::take_stdin() { return std::exchange(stdin_, std::nullopt); }
std::optional<PipeReader> Child::take_stdout() { return std::exchange(stdout_, std::nullopt); }
std::optional<PipeReader> Child::take_stderr() { return std::exchange(stderr_, std::nullopt); }

// output -------------------------------------------------------------------------------------

namespace {

awaitable<std::expected<void, IoError>> feed(std::optional<PipeWriter> pipe, std::string data) {
  if (!pipe) co_return std::expected<void, IoError>{};
  auto r = co_await pipe->write_all(data);
  pipe->close();
  // A child that exits or closes its stdin without reading everything is not an error.
  if (!r && r.error().kind() == IoErrorKind::BrokenPipe) co_return std::expected<void, IoError>{};
  co_return r;
}

// What a stream's drain has read: its first `limit` bytes, read straight into a buffer that is
// overwritten with zeros before it is freed, when it grows and whichever way the drain ends (the
// end of the stream, an error, or a time limit or a cancellation that destroys its frame), and
// the bytes past the limit, read into a scratch buffer wiped the same way. What a command
// prints may be a secret (a credential process's document); the text handed on is the caller's.
class Drained {
 public:
  explicit Drained(std::size_t limit) : limit_(limit) {}
  Drained(Drained&& o) noexcept
      : limit_(o.limit_), bytes_(std::move(o.bytes_)), spill_(std::move(o.spill_)), truncated_(o.truncated_) {}
  Drained& operator=(Drained&&) = delete;
  ~Drained() {
    base::wipe(bytes_);
    base::wipe(spill_);
  }

  // Where the next read lands: free room at the end of the kept bytes, or the scratch buffer
  // once the limit is reached.
  std::span<char> room() {
    if (bytes_.size() >= limit_) {
      if (spill_.empty()) spill_.resize(kPiece);
      return spill_;
    }
    if (bytes_.size() == bytes_.capacity() || bytes_.capacity() < kFirst) grow();
    const std::size_t at = bytes_.size();
    const std::size_t piece = std::min({bytes_.capacity() - at, limit_ - at, kPiece});
    bytes_.resize(at + piece);
    pending_ = at;
    return std::span<char>(bytes_.data() + at, piece);
  }
  // `n` bytes were read into the last room().
  void commit(std::size_t n) {
    if (pending_) {
      bytes_.resize(*pending_ + n);
      pending_.reset();
    } else if (n > 0) {
      truncated_ = true;
    }
  }

  bool truncated() const { return truncated_; }
  std::string take() { return std::exchange(bytes_, std::string()); }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  // Never the string's inline buffer, whose bytes a move copies and leaves behind.
  static constexpr std::size_t kFirst = 4096;

  // Into a buffer twice as large; the old one is wiped.
  void grow() {
    std::string larger;
    larger.reserve(std::max(bytes_.capacity() * 2, kFirst));
    larger.append(bytes_);
    base::wipe(bytes_);
    bytes_ = std::move(larger);
  }

  std::size_t limit_;
  std::string bytes_;
  std::string spill_;
  std::optional<std::size_t> pending_;  // where the last room() began, when in bytes_
  bool truncated_ = false;
};

// Everything until end of file, keeping the first `limit` bytes.
awaitable<std::expected<Drained, IoError>> drain_capped(std::optional<PipeReader> pipe, std::size_t limit) {
  Drained d(limit);
  if (!pipe) co_return std::move(d);
  BorrowedDescriptor fd(co_await boost::asio::this_coro::executor, pipe->fd());
  for (;;) {
    const std::span<char> room = d.room();
    auto [ec, n] = co_await fd.sd.async_read_some(boost::asio::buffer(room.data(), room.size()),
                                                  boost::asio::as_tuple(boost::asio::use_awaitable));
    d.commit(n);
    if (ec == boost::asio::error::eof) co_return std::move(d);
    if (ec) {
      auto r = io_result(ec);
      co_return std::unexpected(r.error());
    }
  }
}

}  // namespace

namespace {

template <class T>
awaitable<T> ready_value(T value) {
  co_return value;
}

// Feeds `input` to the child while reading both of its streams to the end, keeping the first
// `limit` bytes of each.
awaitable<std::expected<std::pair<Drained, Drained>, IoError>> exchange(Child& child, std::string input,
                                                                        std::size_t limit) {
  auto feeding = feed(child.take_stdin(), std::move(input));
  auto reading_out = drain_capped(child.take_stdout(), limit);
  auto reading_err = drain_capped(child.take_stderr(), limit);
  auto group = co_await detail::run_group(detail::GroupMode::All, std::move(feeding), std::move(reading_out),
                                          std::move(reading_err));
  auto& [fed, out, err] = group->outcomes;
  for (auto* e : {&fed.error, &out.error, &err.error}) {
    if (*e) std::rethrow_exception(std::exchange(*e, nullptr));
  }
  if (!*fed.value) co_return std::unexpected(fed.value->error());
  if (!*out.value) co_return std::unexpected(out.value->error());
  if (!*err.value) co_return std::unexpected(err.value->error());
  co_return std::pair<Drained, Drained>{std::move(**out.value), std::move(**err.value)};
}

awaitable<std::expected<Output, IoError>> run_to_end(Child child, std::string input) {
  auto streams = co_await exchange(child, std::move(input), std::numeric_limits<std::size_t>::max());
  if (!streams) co_return std::unexpected(streams.error());
  auto status = co_await child.wait();
  if (!status) co_return std::unexpected(status.error());
  co_return Output{*status, streams->first.take(), streams->second.take()};
}

}  // namespace

awaitable<std::expected<Output, IoError>> output(Command cmd) {
  Stdio in = cmd.stdin_.value_or(cmd.stdin_bytes_ ? Stdio::Piped : Stdio::Null);
  auto child = cmd.spawn_with(in, cmd.stdout_.value_or(Stdio::Piped), cmd.stderr_.value_or(Stdio::Piped));
  if (!child) return ready_value(std::expected<Output, IoError>(std::unexpected(child.error())));
  // Piped on request but nothing to write: the child gets end of file at once.
  if (!cmd.stdin_bytes_) child->take_stdin();
  return run_to_end(std::move(*child), cmd.stdin_bytes_.value_or(std::string()));
}

namespace {

// Both streams to their ends, then the status.
awaitable<std::expected<CappedOutput, IoError>> capped_run(Child& child, std::string input, std::size_t limit) {
  auto streams = co_await exchange(child, std::move(input), limit);
  if (!streams) co_return std::unexpected(streams.error());
  auto status = co_await child.wait();
  if (!status) co_return std::unexpected(status.error());
  auto& [out, err] = *streams;
  co_return CappedOutput{Output{*status, out.take(), err.take()}, out.truncated(), err.truncated()};
}

}  // namespace

awaitable<std::expected<CappedOutput, IoError>> output_capped(Command cmd, std::size_t limit,
                                                              std::optional<std::chrono::nanoseconds> time_limit) {
  Stdio in = cmd.stdin_.value_or(cmd.stdin_bytes_ ? Stdio::Piped : Stdio::Null);
  auto spawned = cmd.spawn_with(in, cmd.stdout_.value_or(Stdio::Piped), cmd.stderr_.value_or(Stdio::Piped));
  if (!spawned) co_return std::unexpected(spawned.error());
  Child child = std::move(*spawned);
  // Kills the group when this frame goes before the child was reaped (a cancellation).
  struct GroupGuard {
    Child& child;
    bool armed;
    ~GroupGuard() {
      if (armed) (void)child.kill_process_group();
    }
  } guard{child, cmd.new_group_};
  if (!cmd.stdin_bytes_) child.take_stdin();
  std::string input = cmd.stdin_bytes_.value_or(std::string());
  // The guard stands down once the child has been reaped.
  auto reaped = [&child] {
    auto r = child.try_wait();
    return r && r->has_value();
  };
  if (!time_limit) {
    auto running = capped_run(child, std::move(input), limit);
    auto result = co_await std::move(running);
    if (reaped()) guard.armed = false;
    co_return result;
  }
  auto running = capped_run(child, std::move(input), limit);
  auto bounding = base::timeout(*time_limit, std::move(running));
  auto bounded = co_await std::move(bounding);
  if (bounded) {
    if (reaped()) guard.armed = false;
    co_return std::move(*bounded);
  }
  // Out of time: the child (with its whole group when it has one) is killed and reaped here, so
  // that it is gone when the call returns.
  (void)(cmd.new_group_ ? child.kill_process_group() : child.kill());
  auto ended = co_await child.wait();
  if (ended) guard.armed = false;
  co_return std::unexpected(
      IoError::custom(IoErrorKind::TimedOut, "the command did not finish within " + debug_duration(*time_limit)));
}

std::expected<Output, IoError> output_blocking(Command cmd) {
  Stdio in = cmd.stdin_.value_or(cmd.stdin_bytes_ ? Stdio::Piped : Stdio::Null);
  auto child = cmd.spawn_with(in, cmd.stdout_.value_or(Stdio::Piped), cmd.stderr_.value_or(Stdio::Piped));
  if (!child) return std::unexpected(child.error());
  auto stdin_pipe = child->take_stdin();
  auto stdout_pipe = child->take_stdout();
  auto stderr_pipe = child->take_stderr();
  std::string_view to_write = cmd.stdin_bytes_ ? std::string_view(*cmd.stdin_bytes_) : std::string_view();
  if (stdin_pipe && to_write.empty()) stdin_pipe.reset();
  Drained read_out(std::numeric_limits<std::size_t>::max());
  Drained read_err(std::numeric_limits<std::size_t>::max());

  std::optional<IoError> failure;
  for (;;) {
    pollfd fds[3];
    int n = 0;
    int which[3];
    if (stdin_pipe) {
      fds[n] = {stdin_pipe->fd(), POLLOUT, 0};
      which[n++] = 0;
    }
    if (stdout_pipe) {
      fds[n] = {stdout_pipe->fd(), POLLIN, 0};
      which[n++] = 1;
    }
    if (stderr_pipe) {
      fds[n] = {stderr_pipe->fd(), POLLIN, 0};
      which[n++] = 2;
    }
    if (n == 0) break;
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      failure = IoError::last_os_error();
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (which[i] == 0) {
        ssize_t w = ::write(stdin_pipe->fd(), to_write.data(), to_write.size());
        if (w > 0) to_write.remove_prefix(static_cast<std::size_t>(w));
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
          if (errno != EPIPE) failure = IoError::last_os_error();
          stdin_pipe.reset();
        } else if (to_write.empty()) {
          stdin_pipe.reset();
        }
        continue;
      }
      auto& pipe = which[i] == 1 ? stdout_pipe : stderr_pipe;
      auto& sink = which[i] == 1 ? read_out : read_err;
      const std::span<char> room = sink.room();
      ssize_t r = ::read(pipe->fd(), room.data(), room.size());
      const int read_errno = errno;
      sink.commit(r > 0 ? static_cast<std::size_t>(r) : 0);
      if (r == 0) {
        pipe.reset();
      } else if (r < 0 && read_errno != EAGAIN && read_errno != EINTR) {
        failure = IoError::from_errno(read_errno);
        pipe.reset();
      }
    }
    if (failure) break;
  }
  if (failure) return std::unexpected(*failure);
  auto status = child->wait_blocking();
  if (!status) return std::unexpected(status.error());
  return Output{*status, read_out.take(), read_err.take()};
}

}  // namespace base::process
