#include "test_support/early_end.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <cstring>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "test_support/record.hpp"
#include "test_support/own_process.hpp"
#include "test_support/signal_safe.hpp"

namespace test_support::early_end {

namespace {

// Written between cases on the main thread, read from signal handlers: a fixed buffer, its
// length published last.
char g_case[512];
std::atomic<std::size_t> g_case_length{0};
std::atomic<bool> g_finished{false};
// An end (exit, _exit, _Exit, quick_exit) was called: mark_cases_done() reads whether one came before
// the cases were done.
std::atomic<bool> g_ended_early{false};
// install() has run.
std::atomic<bool> g_installed{false};
// Where the lines go: standard error as it was when the handlers were installed, so that a stream
// redirected meanwhile (gtest captures standard error while a death test runs) does not swallow
// the report of the process's end.
std::atomic<int> g_report_fd{STDERR_FILENO};
// The thread that handles the signal ending the process (0 before one came), and whether it has
// said so (on the record and in its line): however many signals come, and on however many
// threads at once (a signal sent to a whole process group comes twice to a judged run: once to
// it and once passed on by its judge), the end is reported once.
std::atomic<pid_t> g_ending_thread{0};
std::atomic<bool> g_end_told{false};

// The signals that run the report even where a handler was there first (a sanitizer's, which
// runs after it). The others whose default ends a process get the report only where nothing
// handles them yet: a library that took one (a garbage collector's thread suspension, say) keeps
// it.
constexpr int kChained[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGTERM, SIGINT, SIGHUP, SIGQUIT};
struct sigaction g_previous[NSIG];

// One line, written with one write(), so that lines of several threads never mix.
class Line {
 public:
  Line() { add("\n[  ENDED   ] "); }
  void add(std::string_view s) {
    const std::size_t n = s.size() < sizeof buf_ - length_ ? s.size() : sizeof buf_ - length_;
    std::memcpy(buf_ + length_, s.data(), n);
    length_ += n;
  }
  // A decimal number without the allocator.
  void add_number(long v) {
    char digits[24];
    int i = sizeof digits;
    const bool negative = v < 0;
    unsigned long u = negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      digits[--i] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0 && i > 1);
    if (negative) digits[--i] = '-';
    add(std::string_view(digits + i, sizeof digits - static_cast<std::size_t>(i)));
  }
  // " during Suite.Case" or " outside any case" (unless not `name_the_case`), the newline, and
  // the write.
  void finish(bool name_the_case = true) {
    const std::size_t n = g_case_length.load();
    if (!name_the_case) {
    } else if (n == 0) {
      add(" outside any case");
    } else {
      add(" during ");
      add(std::string_view(g_case, n));
    }
    if (length_ == sizeof buf_) --length_;
    buf_[length_++] = '\n';
    signal_safe::write_all(g_report_fd.load(), std::string_view(buf_, length_));
  }

 private:
  char buf_[1024];
  std::size_t length_ = 0;
};

bool reporting() { return g_installed.load() && !g_finished.load() && own_process::is_this(); }

pid_t this_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// How long a thread waits for another's end by a signal (its lines told, or the process's end):
// far longer than that takes, but a bound all the same.
constexpr long long kEndWaitMilliseconds = 30'000;

// gtest keeps what it captures of standard error (for a death test, or a case's CaptureStderr) in
// a file of its own, "/tmp/gtest_captured_stream.XXXXXX", which only the capture's end removes:
// an end during one removes it too. Async-signal-safe.
void remove_gtest_capture() {
  static constexpr std::string_view kCapture = "/tmp/gtest_captured_stream.";
  char path[256];
  const ssize_t n = ::readlink("/proc/self/fd/2", path, sizeof path - 1);
  if (n <= 0 || std::string_view(path, static_cast<std::size_t>(n)).substr(0, kCapture.size()) != kCapture) return;
  path[n] = '\0';
  ::unlink(path);
}

// This thread ends the process by `sig`: its record says so first (whatever another thread does
// meanwhile, the run has failed), then its line, and what gtest was capturing goes. (The run's
// folders go with the run, by its judge: test_support/tempdir.hpp.)
void end_by(int sig) {
  record::write_ending_signal(sig);
  if (reporting()) {
    Line line;
    line.add("signal ");
    line.add_number(sig);
    line.add(" (SIG");
    const char* abbrev = ::sigabbrev_np(sig);
    line.add(abbrev != nullptr ? abbrev : "?");
    line.add(") ended the process");
    line.finish();
  }
  remove_gtest_capture();
  g_end_told.store(true);
}

// The handler that was there before (a sanitizer's report), else the signal's own end. Returns
// only where a handler from before returns: the process goes on, as that handler has it.
void hand_on(int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[sig];
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(sig);
  } else {
    // Delivered once this handler returns, with its default action.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  // That handler let the process go on: it is not ending any more.
  g_end_told.store(false);
  g_ending_thread.store(0);
}

void on_signal(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  // A forked child has nothing to report, and may have been forked while another thread's end
  // was under way (that thread is not in the child, and never tells it): it ends by the signal at
  // once.
  if (!own_process::is_this()) {
    errno = saved;
    hand_on(sig, info, context);
    return;
  }
  const pid_t me = this_thread();
  pid_t ending = 0;
  if (g_ending_thread.compare_exchange_strong(ending, me)) {
    end_by(sig);
  } else if (ending != me) {
    // Another thread ends the process: its lines are let finish first.
    (void)signal_safe::wait_until([] { return g_end_told.load(); }, kEndWaitMilliseconds);
  }
  // (A second signal on the thread that ends the process already only hands on.)
  errno = saved;
  hand_on(sig, info, context);
}

// A forked child that goes on without exec keeps no copy of standard error through g_report_fd: it
// reports nothing, and a parent that waits for the end of that stream (ctest does) would wait for
// it.
void forget_report_fd() {
  if (const int fd = g_report_fd.exchange(STDERR_FILENO); fd != STDERR_FILENO) ::close(fd);
}

// What an exit() that did not come through the tests' main's own exit (a call inside the C
// library, errx say) runs among the exit handlers: the mark and the report.
void on_exit_called(int status, void*) {
  hold_for_a_signals_end();
  if (g_ended_early.load()) return;  // the tests' main's exit marked it and said so
  report_exit("exit", status);
}

}  // namespace

void install() {
  if (const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3); fd >= 0) {
    g_report_fd.store(fd);
    ::pthread_atfork(nullptr, nullptr, forget_report_fd);
  }
  // backtrace() loads libgcc_s at its first call (the allocator, the loader's lock): that first
  // call is made here, not from an _exit in a signal handler.
  void* warm[2];
  (void)::backtrace(warm, 2);
  // While one of them is handled, the others wait: a second signal on the same thread does not
  // cut the first one's report short.
  sigset_t all;
  sigemptyset(&all);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (ends_by_default(sig)) sigaddset(&all, sig);
  }
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&all, sig) != 1) continue;
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    const bool chained = std::find(std::begin(kChained), std::end(kChained), sig) != std::end(kChained);
    const bool handled = (current.sa_flags & SA_SIGINFO) ? current.sa_sigaction != nullptr : current.sa_handler != SIG_DFL;
    // A signal the process was started ignoring stays ignored (nohup's SIGHUP, say).
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    if (handled && !chained) continue;
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    action.sa_mask = all;
    ::sigaction(sig, &action, &g_previous[sig]);
  }
  ::on_exit(on_exit_called, nullptr);
  g_installed.store(true);
}

void set_current_case(std::string_view name) {
  g_case_length.store(0);
  std::size_t n = name.size() < sizeof g_case ? name.size() : sizeof g_case;
  if (n != 0) std::memcpy(g_case, name.data(), n);  // an empty view may hold a null pointer
  g_case_length.store(n);
}

bool mark_cases_done() {
  // The store comes before the load, as the mark comes before its load in report_exit: of an end
  // and the finish that race, at least one sees the other.
  g_finished.store(true);
  return g_ended_early.load();
}

bool end_called() { return g_ended_early.load(); }

bool signal_end_begun() { return g_ending_thread.load() != 0; }

void hold_for_a_signals_end() {
  if (!own_process::is_this()) return;
  const pid_t ending = g_ending_thread.load();
  if (ending == 0 || ending == this_thread()) return;
  // The process ends by that signal (which ends this thread too): it is waited for, not ended
  // under. The wait ends early only where the signal's handler let the process go on.
  (void)signal_safe::wait_until([] { return g_ending_thread.load() == 0; }, kEndWaitMilliseconds);
}

bool watching() { return reporting(); }

bool cases_done() { return g_finished.load() && own_process::is_this(); }

void report_status_past_255(std::string_view function, int status, int low, int becomes) {
  Line line;
  line.add(function);
  line.add("(");
  line.add_number(status);
  line.add(") called after the cases were done: a parent would read its status as ");
  line.add_number(low);
  line.add(", so the process ends with ");
  line.add_number(becomes);
  line.finish(/*name_the_case=*/false);
}

bool ends_by_default(int sig) {
  switch (sig) {
    case SIGHUP: case SIGINT: case SIGQUIT: case SIGILL: case SIGTRAP: case SIGABRT: case SIGBUS: case SIGFPE:
    case SIGUSR1: case SIGSEGV: case SIGUSR2: case SIGPIPE: case SIGALRM: case SIGTERM: case SIGSTKFLT:
    case SIGXCPU: case SIGXFSZ: case SIGVTALRM: case SIGPROF: case SIGIO: case SIGPWR: case SIGSYS:
      return true;
    default:
      return sig >= SIGRTMIN && sig <= SIGRTMAX;
  }
}

void report(std::string_view cause) {
  if (!reporting()) return;
  Line line;
  line.add(cause);
  line.finish();
}

void report_exit(std::string_view function, int status) {
  // Marked whenever it comes: once the cases are done, their record has been worked out already.
  if (g_installed.load() && own_process::is_this()) g_ended_early.store(true);
  // A signal that ends the process said so already (a sanitizer's handler ends it with _exit).
  if (!reporting() || g_ending_thread.load() != 0) return;
  Line line;
  line.add(function);
  line.add("(");
  line.add_number(status);
  line.add(") called");
  line.finish();
  // Who called it (a library's exported functions by name, e.g. Xlib's _XIOError under GDK's
  // handler for a lost display).
  void* frames[32];
  int n = ::backtrace(frames, 32);
  if (n > 0) ::backtrace_symbols_fd(frames, n, g_report_fd.load());
}

}  // namespace test_support::early_end
