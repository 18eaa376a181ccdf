#pragma once
// The signals that ask the program to end (SIGHUP, SIGINT, SIGTERM), handled so that the program
// quits in order, and still ends when its main loop is stuck.
//
//   webview_shell::SignalHandler signals({SIGTERM, SIGINT, SIGHUP}, [&](int signal) { begin_quit(); });
//   loop.run(...);                                   // the quit ends the loop
//   if (auto s = webview_shell::SignalHandler::received()) { std::signal(*s, SIG_DFL); std::raise(*s); }
//
// The handler itself does only what a signal handler may: it counts, and wakes the default main
// context through a pipe. So:
// - the first signal runs `quit(signal)` from the default main context (the GUI thread's), where
//   it may do what any main-thread code may; it also starts a bound that does not need the main
//   loop: when the process still runs `bound` after that signal, a thread of its own ends it by
//   the signal (its default action restored, the signal raised);
// - a second one, of any of the handled signals, ends the process by that signal at once, from
//   the handler, whatever the main thread is doing.
// The caller ends the process by the signal once it has quit (`received`), so that whoever sent it
// sees a death by the signal. A signal the process was started ignoring stays ignored for SIGHUP
// (a program started through nohup outlives its terminal); SIGINT and SIGTERM are handled however
// they came.
//
// One object at a time in a process. Once a signal has come the quit has begun for good: the bound
// runs on after the object is gone, and a later handler takes its next signal as a second one.

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace webview_shell {

class SignalHandler {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_BOUND{5000};

  SignalHandler(std::vector<int> signals, std::function<void(int signal)> quit,
                std::chrono::milliseconds bound = DEFAULT_BOUND);
  // Puts the signals' previous actions back.
  ~SignalHandler();
  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;

  // The first handled signal the process received, once one has come (process-wide).
  static std::optional<int> received();

 private:
  struct Installed;
  std::vector<Installed> installed_;
  unsigned source_ = 0;
};

}  // namespace webview_shell
