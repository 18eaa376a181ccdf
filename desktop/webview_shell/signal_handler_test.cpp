// Every case that takes a signal runs in a child process: once a signal has come the process is
// ending, by the signal.
#include "webview_shell/signal_handler.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "test_support/child.hpp"

namespace webview_shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSignal = "SIGNAL_HANDLER_TEST_SIGNAL";

int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The child starts with the handled signals at their default action, however the test runs.
void default_actions() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
}

// The child's main thread from here on does nothing the handler could wait for; a child that the
// handler fails to end gives up after 20 s, with status 99.
[[noreturn]] void stuck() {
  std::this_thread::sleep_for(20s);
  std::_Exit(99);
}

// Runs the case in a child; the signal under test is named to the child, which it ends unless
// `end` says it finishes its case.
test_support::ChildResult in_child(int signal,
                                   test_support::ChildEnd end = test_support::ChildEnd::kEndsTheProcess) {
  auto env = test_support::current_environment();
  env[kSignal] = std::to_string(signal);
  return test_support::run_current_test_in_child(env, {}, end);
}

int child_signal() { return std::stoi(std::getenv(kSignal)); }

// Ms from the time the child reported under `key` to now.
int64_t ms_since(const test_support::ChildResult& r, const std::string& key) {
  return (monotonic_ns() - std::stoll(r.values.at(key))) / 1'000'000;
}

// The first signal runs the quit from the default main context, once; the program then ends by
// the signal, which is what its sender sees.
TEST(SignalHandler, TheFirstSignalQuitsFromTheMainContextAndTheProcessEndsByIt) {
  if (test_support::in_child()) {
    default_actions();
    const int signal = child_signal();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const auto main_thread = std::this_thread::get_id();
    int quits = 0;
    SignalHandler handler({SIGTERM, SIGINT, SIGHUP}, [&](int s) {
      ++quits;
      test_support::child_report("quit", std::to_string(s));
      test_support::child_report("on the main thread", std::this_thread::get_id() == main_thread ? "yes" : "no");
      g_main_loop_quit(loop);
    }, 60s);
    std::thread([signal] { ::kill(::getpid(), signal); }).detach();
    g_main_loop_run(loop);
    // Nothing else arrives from the main context.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    g_main_loop_unref(loop);
    test_support::child_report("quits", std::to_string(quits));
    test_support::child_report("received", std::to_string(SignalHandler::received().value_or(0)));
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(1);
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    auto r = in_child(signal);
    EXPECT_EQ(r.signal, signal) << r.output;
    EXPECT_EQ(r.values["quit"], std::to_string(signal));
    EXPECT_EQ(r.values["on the main thread"], "yes");
    EXPECT_EQ(r.values["quits"], "1");
    EXPECT_EQ(r.values["received"], std::to_string(signal));
  }
}

// With the main thread stuck the quit cannot run: the process ends by the signal once the bound
// has passed since it came, and no sooner.
TEST(SignalHandler, AStuckMainThreadEndsByTheFirstSignalOnceTheBoundHasPassed) {
  constexpr auto bound = 700ms;
  if (test_support::in_child()) {
    default_actions();
    SignalHandler handler({SIGTERM, SIGINT, SIGHUP}, [](int) { test_support::child_report("quit", "ran"); }, bound);
    test_support::child_report("sent", std::to_string(monotonic_ns()));
    ::kill(::getpid(), child_signal());
    stuck();
  }
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    auto r = in_child(signal);
    ASSERT_EQ(r.signal, signal) << r.output;
    auto took = ms_since(r, "sent");
    EXPECT_GE(took, bound.count());
    EXPECT_LT(took, bound.count() + 10'000);  // not the 60 s limit of a child that hangs
    EXPECT_EQ(r.values.count("quit"), 0u);
    EXPECT_NE(r.output.find("did not end the process in time"), std::string::npos) << r.output;
  }
}

// A second signal, of any of the handled ones, ends a stuck process at once, by that signal.
TEST(SignalHandler, ASecondSignalEndsAStuckProcessAtOnceByThatSignal) {
  if (test_support::in_child()) {
    default_actions();
    SignalHandler handler({SIGTERM, SIGINT, SIGHUP}, [](int) {}, 60s);
    ::kill(::getpid(), SIGINT);
    std::this_thread::sleep_for(100ms);
    test_support::child_report("second", std::to_string(monotonic_ns()));
    ::kill(::getpid(), child_signal());
    stuck();
  }
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    auto r = in_child(signal);
    ASSERT_EQ(r.signal, signal) << r.output;
    EXPECT_LT(ms_since(r, "second"), 10'000);  // well inside the 60 s bound
  }
}

// A SIGHUP the process was started ignoring (nohup) stays ignored; the other signals are handled,
// and get their previous actions back once the handler is gone.
TEST(SignalHandler, AnIgnoredSighupStaysIgnoredAndTheOthersGetTheirActionsBack) {
  if (test_support::in_child()) {
    default_actions();
    std::signal(SIGHUP, SIG_IGN);
    auto action_of = [](int signal) {
      struct sigaction a {};
      ::sigaction(signal, nullptr, &a);
      return a.sa_handler;
    };
    {
      SignalHandler handler({SIGTERM, SIGINT, SIGHUP}, [](int) { test_support::child_report("quit", "ran"); });
      EXPECT_EQ(action_of(SIGHUP), SIG_IGN);
      EXPECT_NE(action_of(SIGTERM), SIG_DFL);
      ::kill(::getpid(), SIGHUP);
      for (int i = 0; i < 50; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(2ms);
      }
      EXPECT_FALSE(SignalHandler::received());
    }
    EXPECT_EQ(action_of(SIGTERM), SIG_DFL);
    EXPECT_EQ(action_of(SIGINT), SIG_DFL);
    EXPECT_EQ(action_of(SIGHUP), SIG_IGN);
    return;
  }
  auto r = in_child(SIGHUP, test_support::ChildEnd::kFinishesItsCase);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values.count("quit"), 0u);
}

}  // namespace
}  // namespace webview_shell
