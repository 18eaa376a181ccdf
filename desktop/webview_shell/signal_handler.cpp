#include "webview_shell/signal_handler.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/file.hpp"
#include "base/log.hpp"

namespace webview_shell {

// Named, as a unity build puts other files' anonymous namespaces beside this one.
namespace {
namespace quit_signals {

// What the handler shares with the main context and the bound's thread. Made once, before the
// first handler is installed, and never destroyed: a signal may come at any time until the end.
struct Shared {
  std::atomic<int> count{0};         // handled signals received
  std::atomic<int> first{0};         // the first of them
  std::atomic<int64_t> first_at{0};  // when it came (CLOCK_MONOTONIC, ns)
  std::atomic<int64_t> bound{0};     // ns from the first signal to the end by it
  int wake[2] = {-1, -1};            // written by the handler, watched by the main context
  sem_t bound_start;                 // posted by the handler at the first signal
};

std::atomic<Shared*> g_shared{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free &&
              std::atomic<Shared*>::is_always_lock_free);

int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Ends the process by `signal`, from any thread and from a signal handler: only async-signal-safe
// calls.
[[noreturn]] void end_by(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of the handled signals ends the process
}

extern "C" void on_signal(int signal) {
  const int saved_errno = errno;
  Shared* shared = g_shared.load(std::memory_order_acquire);
  if (shared->count.fetch_add(1) != 0) end_by(signal);
  shared->first_at.store(monotonic_ns());
  shared->first.store(signal);
  ::sem_post(&shared->bound_start);
  const char byte = 1;
  while (::write(shared->wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
  errno = saved_errno;
}

// The bound's thread: from the first signal on it waits `bound`, then ends the process by that
// signal. It takes no lock, so a main thread stuck while holding one cannot hold it up.
void bound_main(Shared* shared) {
  while (::sem_wait(&shared->bound_start) != 0) {
  }
  const int64_t at = shared->first_at.load() + shared->bound.load();
  const timespec until{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
  (void)base::file::write_all(STDERR_FILENO,
                              "The quit on a signal did not end the process in time; it ends by the signal now\n");
  end_by(shared->first.load());
}

Shared& shared() {
  static Shared* made = [] {
    constexpr std::string_view log_target = "webview_shell::signal_handler";
    auto* s = new Shared;
    if (::pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      KIV_WARN({{"err", std::string(std::strerror(errno))}}, "Cannot make the signal handler's pipe");
    }
    ::sem_init(&s->bound_start, 0, 0);
    // The thread takes no signal: they go to the threads that may run the handler.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      std::thread(bound_main, s).detach();
    } catch (const std::exception& e) {
      KIV_WARN({{"err", std::string(e.what())}}, "Cannot start the thread that bounds a quit on a signal");
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    g_shared.store(s, std::memory_order_release);
    return s;
  }();
  return *made;
}

struct Watch {
  std::function<void(int)> quit;
  bool called = false;
};

gboolean on_wake(gint fd, GIOCondition, gpointer data) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  auto* watch = static_cast<Watch*>(data);
  if (auto signal = SignalHandler::received(); signal && !watch->called) {
    watch->called = true;
    watch->quit(*signal);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace quit_signals
}  // namespace

struct SignalHandler::Installed {
  int signal = 0;
  struct sigaction previous {};
};

SignalHandler::SignalHandler(std::vector<int> signals, std::function<void(int signal)> quit,
                             std::chrono::milliseconds bound) {
  quit_signals::Shared& s = quit_signals::shared();
  s.bound.store(std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count());
  if (s.wake[0] >= 0) {
    source_ = g_unix_fd_add_full(
        G_PRIORITY_HIGH, s.wake[0], G_IO_IN, quit_signals::on_wake, new quit_signals::Watch{std::move(quit)},
        [](gpointer data) { delete static_cast<quit_signals::Watch*>(data); });
  }
  struct sigaction action {};
  action.sa_handler = quit_signals::on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : signals) sigaddset(&action.sa_mask, signal);
  for (int signal : signals) {
    Installed entry{signal, {}};
    if (::sigaction(signal, nullptr, &entry.previous) != 0) continue;
    if (signal == SIGHUP && !(entry.previous.sa_flags & SA_SIGINFO) && entry.previous.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &action, nullptr) != 0) continue;
    installed_.push_back(entry);
  }
}

SignalHandler::~SignalHandler() {
  for (auto it = installed_.rbegin(); it != installed_.rend(); ++it) ::sigaction(it->signal, &it->previous, nullptr);
  if (source_) g_source_remove(source_);
}

std::optional<int> SignalHandler::received() {
  quit_signals::Shared* s = quit_signals::g_shared.load(std::memory_order_acquire);
  if (!s) return std::nullopt;
  if (int signal = s->first.load(); signal != 0) return signal;
  return std::nullopt;
}

}  // namespace webview_shell
