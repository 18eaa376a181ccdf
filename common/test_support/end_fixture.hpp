#pragma once
// For the tests of the tests' main: a fatal signal that comes on a worker thread while the
// process is in its exit, after the run's record is out.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "test_support/early_end.hpp"

namespace test_support::end_fixture {

// Sets up an exit handler that, once the cases are done, lets a detached worker end the process
// by `sig` (SIGABRT through abort(), any other sent to itself while the thread that exits blocks
// it), waits until the signal's end has begun, and then goes on with the exit `delay` later.
// Whatever the delay, the signal's end is the process's.
inline void signal_as_the_exit_runs(int sig, std::chrono::microseconds delay) {
  static std::atomic<bool> exiting{false};
  static std::chrono::microseconds after{0};
  after = delay;
  std::thread([sig] {
    while (!exiting.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (sig == SIGABRT) std::abort();
    ::raise(sig);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }).detach();
  if (sig != SIGABRT) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
  std::atexit([] {
    exiting.store(true);
    while (!early_end::signal_end_begun()) std::this_thread::yield();
    const auto until = std::chrono::steady_clock::now() + after;
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
  });
}

}  // namespace test_support::end_fixture
