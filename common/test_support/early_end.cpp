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
// An end (exit, _exit, _Exit, quick_exit) was called: finished() reads whether one came before
// the cases were done.
std::atomic<bool> g_ended_early{false};
std::atomic<pid_t> g_pid{0};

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

// What an exit() that did not come through the tests' main's own exit (a call inside the C
// library, errx say) runs among the exit handlers: the mark and the report.
void on_exit_called(int status, void*) {
  if (g_ended_early.load()) return;  // the tests' main's exit marked it and said so
  report_exit("exit", status);
}

}  // namespace

void install() {
  g_pid.store(::getpid());
  // backtrace() loads libgcc_s at its first call (the allocator, the loader's lock): that first
  // call is made here, not from an _exit in a signal handler.
  void* warm[2];
  (void)::backtrace(warm, 2);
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

bool finished() {
  // The store comes before the load, as the mark comes before its load in report_exit: of an end
  // and the finish that race, at least one sees the other.
  g_finished.store(true);
  return g_ended_early.load();
}

bool end_called() { return g_ended_early.load(); }

void report(std::string_view cause) {
  if (!reporting()) return;
  begin_line();
  put(cause);
  end_line();
}

void report_exit(std::string_view function, int status) {
  // Marked whenever it comes: once the cases are done, their record has been worked out already.
  if (::getpid() == g_pid.load()) g_ended_early.store(true);
  if (!reporting()) return;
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
}

}  // namespace test_support::early_end
