#include "test_support/judge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/file.hpp"
#include "test_support/early_end.hpp"
#include "test_support/record.hpp"
#include "test_support/signal_safe.hpp"
#include "test_support/tempdir.hpp"

namespace test_support::judge {

namespace {

// The run, while it has not been reaped. It is cleared with the passed signals held back, in the
// step that reaps the run: until then its pid is the run's (a zombie keeps it), and from then on
// no handler sends to it, whoever may have taken it since.
std::atomic<pid_t> g_run{0};

// A signal sent to the judge whose default would end it is the run's: the run ends by its own
// handling (its report, its record), and the judge then as the run did. What the judge
// sends itself (the SIGPIPE of a write to a closed standard error) is not passed on, nor is a
// fault of its own, which then ends it.
void pass_on(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  const bool fault = info != nullptr && info->si_code > 0 &&
                     (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP);
  if (fault) {
    ::signal(sig, SIG_DFL);  // the fault comes again as the handler returns, and ends the judge
  } else if (info == nullptr || info->si_code > 0 || info->si_pid != ::getpid()) {
    if (const pid_t run = g_run.load(); run > 0) ::kill(run, sig);
  }
  errno = saved;
}

// Holds the signals in `set` back while it lives.
class SignalsHeld {
 public:
  explicit SignalsHeld(const sigset_t& set) { ::pthread_sigmask(SIG_BLOCK, &set, &before_); }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// Only wakes the judge's wait (ppoll, below): the run has ended.
void on_child(int) {}

void say(std::string_view line) { signal_safe::write_all(STDERR_FILENO, "\n" + std::string(line) + "\n"); }

// The judge ends without running anything of the process's own (exit handlers, static
// destructors, a sanitizer's leak check): all of that belongs to the run.
[[noreturn]] void end(int status) {
  ::syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

[[noreturn]] void end_by_signal(int sig) {
  const struct rlimit no_core {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::kill(::getpid(), sig);
  // A signal whose default leaves a process running ended the run: it was not its own end.
  end(kFailureStatus);
}

// Whether /proc/self/status names a tracer (a debugger, strace); false when it cannot be read.
bool traced() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = base::file::retry_after_signal([&] { return ::read(fd, buf, sizeof buf); })) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  constexpr std::string_view kKey = "\nTracerPid:";
  const auto at = text.find(kKey);
  return at != std::string::npos && std::strtol(text.c_str() + at + kKey.size(), nullptr, 10) != 0;
}

// A standard stream that the process was started without is /dev/null from here on, so that no
// descriptor the process opens takes its number (and gets what is written to standard output).
void fill_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}


// The verdict on a run that ended with `wait_status`, whose channel gave `seen`: the status the
// judge ends with (or, when `signal` is set, the signal), and its line when that is not the
// run's own end.
struct Verdict {
  int status = 0;
  int signal = 0;
  std::string line;
};

Verdict judge_run(int wait_status, const record::Reader& seen, std::optional<int> skip_exit_code) {
  const auto& totals = seen.totals();
  // A failure keeps the run's status where that reads as one (a sanitizer's or valgrind's exit
  // code, say), and is kFailureStatus where it would read as a pass or a skip.
  const auto failure = [&](int code) { return failure_status(code, skip_exit_code); };
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    return {0, sig,
            "[  ENDED   ] the process " +
                record::end_problem(totals, seen.where(), seen.malformed(), 0, sig, seen.ending_signal())};
  }
  if (!WIFEXITED(wait_status)) return {kFailureStatus, 0, "[  ENDED   ] the process ended in a way not known here"};
  const int code = WEXITSTATUS(wait_status);
  const std::string ended = "[  ENDED   ] the process ended with " + std::to_string(code);
  if (const std::string problem =
          record::end_problem(totals, seen.where(), seen.malformed(), code, std::nullopt, seen.ending_signal());
      !problem.empty()) {
    return {failure(code), 0, "[  ENDED   ] the process " + problem};
  }
  if (code == 0 && (totals->failed > 0 || totals->ended_early)) {
    return {failure(code), 0, ended + ", but its record counts a failure"};
  }
  if (skip_exit_code && totals->started == 0 && !totals->listed) {
    return {failure(code), 0, "[  FAILED  ] the process's record says that no case started"};
  }
  if (skip_exit_code && code == *skip_exit_code &&
      (totals->started == 0 || totals->skipped != totals->started || totals->failed > 0)) {
    return {failure(code), 0, ended + " (the skip code), but its record says that not every case it started skipped"};
  }
  return {code, 0, {}};
}

// Reaps the run if it has ended (the passed signals held back, so that no handler sends to its
// pid once it is reaped), clearing g_run in the same step: its wait status, nullopt while it
// runs. A run the judge cannot wait for ends the judge, saying why.
std::optional<int> try_reap(pid_t run, const sigset_t& passed) {
  const SignalsHeld held(passed);
  int wait_status = 0;
  const pid_t got = base::file::retry_after_signal([&] { return ::waitpid(run, &wait_status, WNOHANG); });
  if (got < 0) {
    say("[  ENDED   ] the judge lost its run: " + std::string(::strerror(errno)));
    end(kFailureStatus);
  }
  if (got != run) return std::nullopt;
  g_run.store(0);
  return wait_status;
}

// The record as the run writes it, read from the judge's end of its channel.
class RecordChannel {
 public:
  explicit RecordChannel(int fd) : fd_(fd) {}
  bool open() const { return open_; }
  int fd() const { return fd_; }
  const record::Reader& seen() const { return seen_; }
  // Reads what is there (waiting for it unless `flags` has MSG_DONTWAIT); whether something came.
  bool read_some(int flags) {
    const ssize_t n = base::file::retry_after_signal([&] { return ::recv(fd_, buf_, sizeof buf_, flags); });
    if (n > 0) seen_.feed(std::string_view(buf_, static_cast<std::size_t>(n)));
    if (n == 0 || (n < 0 && errno != EAGAIN)) open_ = false;
    return n > 0;
  }
  // Reads all that is there now, without waiting.
  void drain() {
    while (open_ && read_some(MSG_DONTWAIT)) {
    }
  }

 private:
  int fd_;
  bool open_ = true;
  record::Reader seen_;
  char buf_[8192];
};

// The signals passed on (`passed`, blocked until here) get their handler, and come through.
[[noreturn]] void wait_for(pid_t run, int channel_fd, std::optional<int> skip_exit_code, const sigset_t& passed,
                           const sigset_t& mask) {
  g_run.store(run);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&passed, sig) != 1) continue;
    struct sigaction action {};
    action.sa_sigaction = pass_on;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
  // The run's end is a SIGCHLD, held back but while the judge waits in ppoll, so that none is
  // missed between a look at the run and the wait.
  sigset_t judge_mask = mask;
  sigaddset(&judge_mask, SIGCHLD);
  sigset_t wait_mask = mask;
  sigdelset(&wait_mask, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &judge_mask, nullptr);
  struct sigaction child_action {};
  child_action.sa_handler = on_child;
  child_action.sa_flags = SA_NOCLDSTOP | SA_RESTART;
  sigemptyset(&child_action.sa_mask);
  ::sigaction(SIGCHLD, &child_action, nullptr);

  // The record is read as it comes (a run of many cases would fill the socket), until the run
  // has ended: what its forked children hold of the socket is not waited for.
  RecordChannel channel(channel_fd);
  std::optional<int> wait_status;
  while (!(wait_status = try_reap(run, passed))) {
    pollfd fds[1] = {{channel.fd(), POLLIN, 0}};
    const int n = ::ppoll(fds, channel.open() ? 1 : 0, nullptr, &wait_mask);
    if (n > 0 && fds[0].revents != 0) channel.read_some(0);
    if (n < 0 && errno != EINTR) {
      // No such wait here (refused by a seccomp profile, or no memory for it): what has come is
      // read, and the run looked at again a moment later.
      channel.drain();
      const struct timespec a_moment {0, 10'000'000};
      ::nanosleep(&a_moment, nullptr);
    }
  }
  channel.drain();
  // However the run ended (a SIGKILL, a stack overflow, an end that its handlers could not see
  // through), its folders go now, with nothing of the run left to use them.
  {
    const SignalsHeld held(passed);
    temp_root::remove_left(channel.seen().folders());
  }
  const Verdict verdict = judge_run(*wait_status, channel.seen(), skip_exit_code);
  if (!verdict.line.empty()) say(verdict.line);
  if (verdict.signal != 0) end_by_signal(verdict.signal);
  end(verdict.status);
}

}  // namespace

std::string_view death_test_flag(char* const* argv) {
  for (char* const* arg = argv + 1; *arg != nullptr; ++arg) {
    for (const std::string_view prefix : {"--gtest_internal_run_death_test", "-gtest_internal_run_death_test"}) {
      if (const std::string_view a = *arg; a.starts_with(prefix)) return a;
    }
  }
  return {};
}

bool is_death_test_child(char* const* argv) { return !death_test_flag(argv).empty(); }

int failure_status(int code, std::optional<int> skip_exit_code) {
  const int seen = code & 0xff;
  const bool reads_well = seen == 0 || seen == 77 || (skip_exit_code && seen == *skip_exit_code);
  return reads_well ? kFailureStatus : code;
}

std::optional<int> parse_skip_exit_code(std::string_view value) {
  int code = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), code);
  // 0 is a pass and 1 a failure.
  if (ec != std::errc() || end != value.data() + value.size() || code < 2 || code > 255) return std::nullopt;
  return code;
}

std::expected<std::optional<int>, std::string> read_skip_exit_code(char* const* argv) {
  std::optional<int> code;
  for (char* const* arg = argv + 1; *arg != nullptr; ++arg) {
    const std::string_view a = *arg;
    if (!a.starts_with(kSkipExitCodeFlag)) continue;
    code = parse_skip_exit_code(a.substr(kSkipExitCodeFlag.size()));
    if (!code) {
      return std::unexpected(std::string(kSkipExitCodeFlag) + " takes an exit code from 2 to 255, not \"" +
                             std::string(a) + "\"");
    }
  }
  return code;
}

EndStatus end_status(const EndFacts& f) {
  if (f.before_cases_done && !f.has_channel) return {failure_status(f.status, f.skip_exit_code), false};
  const int low = f.status & 0xff;
  if (f.cases_done && low != f.status && (!f.has_channel || !f.recorded || *f.recorded == low)) {
    const int becomes = failure_status(f.status, f.skip_exit_code);
    return {becomes, becomes != f.status};
  }
  return {f.status, false};
}

void start(char** argv, char** envp) {
  fill_closed_standard_streams();
  // A child that its parent handed a channel (main takes it), and a death test's child. The
  // variable alone is nothing: it must name the parent's socket.
  const std::string handed = std::string(record::kVariable) + "=";
  for (char** e = envp; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (entry.starts_with(handed) && record::marks_a_channel(entry.substr(handed.size()))) return;
  }
  if (is_death_test_child(argv)) return;
  // A debugger or a tracer follows the process it started: the cases run there.
  if (traced()) return;
  const auto skip_exit_code = read_skip_exit_code(argv);
  if (!skip_exit_code) {
    std::fprintf(stderr, "%s\n", skip_exit_code.error().c_str());
    end(2);
  }
  std::string error;
  auto channel = record::make_channel(&error);
  if (!channel) {
    std::fprintf(stderr, "[  FAILED  ] no record channel for the run: %s\n", error.c_str());
    end(kFailureStatus);
  }
  // The signals to pass on are held back from the fork until the judge's handlers are in place
  // (nothing pending is inherited by the run). One the process was started ignoring is left so.
  sigset_t passed;
  sigemptyset(&passed);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (!early_end::ends_by_default(sig) || ::sigaction(sig, nullptr, &current) != 0) continue;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    sigaddset(&passed, sig);
  }
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, &passed, &mask);
  // The judge waits for its run whatever SIGCHLD was given as (ignored, the kernel would reap
  // the run itself); the run gets it back as it came.
  struct sigaction child_action {};
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGCHLD, &default_action, &child_action);
  const pid_t judge = ::getpid();
  const pid_t run = ::fork();
  if (run < 0) {
    std::fprintf(stderr, "[  FAILED  ] cannot start the run: fork: %s\n", ::strerror(errno));
    end(kFailureStatus);
  }
  if (run == 0) {
    ::sigaction(SIGCHLD, &child_action, nullptr);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::close(channel->parent_fd);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != judge) end(kFailureStatus);  // the judge is gone already
    if (!record::take_channel(channel->child_fd, channel->word)) end(kFailureStatus);
    return;
  }
  ::close(channel->child_fd);
  wait_for(run, channel->parent_fd, *skip_exit_code, passed, mask);
}

}  // namespace test_support::judge
