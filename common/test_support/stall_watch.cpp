#include "test_support/stall_watch.hpp"

#include <unistd.h>
#include <valgrind/valgrind.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "test_support/proc.hpp"

#ifndef KIV_TEST_STALL_SECONDS_DEFAULT
#define KIV_TEST_STALL_SECONDS_DEFAULT 100
#endif

namespace test_support::stall_watch {

namespace {

struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::string name;                                 // the case running, empty between cases
  std::chrono::steady_clock::time_point started{};  // when it started
  unsigned serial = 0;                              // counts the cases started
  unsigned reports = 0;                             // reports printed whole
};

// Leaked on purpose: the watching thread is never joined and may outlive static destructors.
Watch& watch() {
  static auto* w = new Watch;
  return *w;
}

std::chrono::seconds limit() {
  const char* v = std::getenv("KIV_TEST_STALL_SECONDS");
  if (v == nullptr || *v == '\0') return std::chrono::seconds(KIV_TEST_STALL_SECONDS_DEFAULT);
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return std::chrono::seconds(*end == '\0' && n > 0 ? n : 0);
}

void run(std::chrono::seconds after) {
  auto& w = watch();
  std::unique_lock lock(w.mutex);
  unsigned reported = 0;
  for (;;) {
    if (w.name.empty() || w.serial == reported) {
      w.changed.wait(lock);
      continue;
    }
    const unsigned serial = w.serial;
    if (w.changed.wait_until(lock, w.started + after, [&] { return w.serial != serial || w.name.empty(); })) {
      continue;
    }
    reported = serial;
    const std::string name = w.name;
    lock.unlock();
    // The line first: gdb may take a while, and the limit may come meanwhile.
    std::fprintf(stderr, "[  STALLED ] %s has run for %lld s; the threads of the process:\n", name.c_str(),
                 static_cast<long long>(after.count()));
    std::fflush(stderr);
    const std::string threads = thread_report(::getpid());
    std::fwrite(threads.data(), 1, threads.size(), stderr);
    std::fflush(stderr);
    lock.lock();
    ++w.reports;
  }
}

}  // namespace

void start() {
  const auto after = limit();
  // Under valgrind the thread's own steps would count in the instruction counts that some cases
  // compare between two runs of one operation.
  if (after.count() == 0 || RUNNING_ON_VALGRIND) return;
  try {
    std::thread([after] { run(after); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare (a process limit a case set up for itself): nothing is watched.
  }
}

void set_current_case(std::string_view name) {
  auto& w = watch();
  {
    std::lock_guard lock(w.mutex);
    w.name = std::string(name);
    w.started = std::chrono::steady_clock::now();
    if (!name.empty()) ++w.serial;
  }
  w.changed.notify_all();
}

unsigned reports() {
  auto& w = watch();
  std::lock_guard lock(w.mutex);
  return w.reports;
}

}  // namespace test_support::stall_watch
