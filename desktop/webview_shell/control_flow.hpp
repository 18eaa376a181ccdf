#pragma once
// What the event loop does after the handler returns: poll again at once, wait for the next
// event, wait until an instant (or an event), or end with an exit code.

#include <chrono>
#include <cstdint>

#include "base/debug.hpp"

namespace webview_shell {

class ControlFlow {
 public:
  enum class Kind { Poll, Wait, WaitUntil, Exit };
  using Instant = std::chrono::steady_clock::time_point;

  static ControlFlow poll() { return ControlFlow(Kind::Poll); }
  static ControlFlow wait() { return ControlFlow(Kind::Wait); }
  static ControlFlow wait_until(Instant when) {
    ControlFlow c(Kind::WaitUntil);
    c.when_ = when;
    return c;
  }
  static ControlFlow exit(int32_t code) {
    ControlFlow c(Kind::Exit);
    c.code_ = code;
    return c;
  }

  Kind kind() const { return kind_; }
  bool is_exit() const { return kind_ == Kind::Exit; }
  // The instant of WaitUntil.
  Instant instant() const { return when_; }
  // The exit code of Exit.
  int32_t exit_code() const { return code_; }

  bool operator==(const ControlFlow&) const = default;

  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit ControlFlow(Kind k) : kind_(k) {}
  Kind kind_;
  Instant when_{};
  int32_t code_ = 0;
};

}  // namespace webview_shell
