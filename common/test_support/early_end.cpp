#include "test_support/early_end.hpp"

#include <execinfo.h>
#include <signal.h>
#include <stdlib.h>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "test_support/tempdir.hpp"

namespace test_support::early_end {

namespace {

// Written between cases on the main thread, read from signal handlers: a fixed buffer, its
// length published last.
char g_case[512];
std::atomic<std::size_t> g_case_length{0};
std::atomic<bool> g_finished{false};
std::atomic<int> g_run_status{0};
std::atomic<bool> g_exit_reported{false};
std::atomic<pid_t> g_pid{0};
// Set once by install(); read by whichever thread ends the process.
std::atomic<bool> g_keep_status{true};
std::atomic<int> g_skip_exit_code{-1};  // none

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGTERM, SIGINT, SIGHUP, SIGQUIT};
struct sigaction g_previous[NSIG];

void put(const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

void put(std::string_view s) { put(s.data(), s.size()); }

// A decimal number without the allocator.
void put_number(long v) {
  char buf[24];
  int i = sizeof buf;
  bool negative = v < 0;
  unsigned long u = negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  do {
    buf[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0 && i > 1);
  if (negative) buf[--i] = '-';
  put(buf + i, sizeof buf - static_cast<std::size_t>(i));
}

std::string_view signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "?";
  }
}

bool reporting() { return !g_finished.load() && ::getpid() == g_pid.load(); }

void begin_line() { put("\n[  ENDED   ] "); }

void end_line() {
  std::size_t n = g_case_length.load();
  if (n == 0) {
    put(" outside any case\n");
  } else {
    put(" during ");
    put(g_case, n);
    put("\n");
  }
}

void on_signal(int sig, siginfo_t* info, void* context) {
  int saved = errno;
  if (reporting()) {
    begin_line();
    put("signal ");
    put_number(sig);
    put(" (");
    put(signal_name(sig));
    put(") ended the process");
    end_line();
  }
  // The process ends here: its temporary folders go first (test_support/tempdir.hpp).
  test_support::temp_root::remove_now(/*from_signal=*/true);
  errno = saved;
  // The handler that was there before (a sanitizer's report), else the signal's own end.
  const struct sigaction& previous = g_previous[sig];
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(sig, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(sig);
    return;
  }
  // Delivered once this handler returns, with its default action.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

bool reads_as_pass_or_skip(int status) {
  return status == 0 || status == kDefaultSkipExitCode || status == g_skip_exit_code.load();
}

// The status the process ends with when an end with `status` comes now.
int status_for(int status) {
  if (g_keep_status || ::getpid() != g_pid.load() || !reads_as_pass_or_skip(status)) return status;
  return g_finished.load() ? g_run_status.load() : kEarlyEndStatus;
}

// What an exit() that did not come through the tests' main's own exit (a call inside the C
// library) runs among the exit handlers: the report, and the status put right at once where it
// would read as a pass or a skip (the handlers and streams after this one are then left).
void on_exit_called(int status, void*) {
  if (g_exit_reported.exchange(true)) return;
  const int ends_with = report_exit("exit", status);
  if (ends_with == status) return;
  std::fflush(nullptr);
  test_support::temp_root::remove_now();
  ::syscall(SYS_exit_group, ends_with);
}

}  // namespace

void install(bool keep_status, std::optional<int> skip_exit_code) {
  g_keep_status.store(keep_status);
  g_skip_exit_code.store(skip_exit_code.value_or(-1));
  g_pid.store(::getpid());
  for (int sig : kSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, &g_previous[sig]);
  }
  ::on_exit(on_exit_called, nullptr);
}

void set_current_case(std::string_view name) {
  g_case_length.store(0);
  std::size_t n = name.size() < sizeof g_case ? name.size() : sizeof g_case;
  if (n != 0) std::memcpy(g_case, name.data(), n);  // an empty view may hold a null pointer
  g_case_length.store(n);
}

void finished(int status) {
  g_run_status.store(status);
  g_finished.store(true);
}


void report(std::string_view cause) {
  if (!reporting()) return;
  begin_line();
  put(cause);
  end_line();
}

int report_exit(std::string_view function, int status) {
  g_exit_reported.store(true);
  const int ends_with = status_for(status);
  if (!reporting()) {
    if (ends_with != status) {
      put("\n[  FAILED  ] ");
      put(function);
      put("(");
      put_number(status);
      put(") called after the cases were done: the process ends with their status, ");
      put_number(ends_with);
      put("\n");
    }
    return ends_with;
  }
  begin_line();
  put(function);
  put("(");
  put_number(status);
  put(") called");
  end_line();
  // Who called it (a library's exported functions by name, e.g. Xlib's _XIOError under GDK's
  // handler for a lost display).
  void* frames[32];
  int n = ::backtrace(frames, 32);
  if (n > 0) ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  if (ends_with != status) {
    put("[  FAILED  ] the process ended before its cases were done: it ends with ");
    put_number(ends_with);
    put(", not ");
    put_number(status);
    put("\n");
  }
  return ends_with;
}

}  // namespace test_support::early_end
