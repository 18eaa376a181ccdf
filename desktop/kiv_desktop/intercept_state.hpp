#pragma once
// The keystroke-interception flags of the process: whether the terminal sessions intercept the
// keystrokes bound to actions, and whether they intercept every keystroke. Both start false; the
// API request handlers set and read them from any thread.

#include <atomic>
#include <memory>

#include "base/debug.hpp"

namespace kiv_desktop {

class InterceptState {
 public:
  bool intercept_bound_keystrokes() const { return bound_.load(); }
  void set_intercept_bound_keystrokes(bool on) { bound_.store(on); }
  bool intercept_global_keystrokes() const { return global_.load(); }
  void set_intercept_global_keystrokes(bool on) { global_.store(on); }

  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("InterceptState")
        .field("intercept_bound_keystrokes", intercept_bound_keystrokes())
        .field("intercept_global_keystrokes", intercept_global_keystrokes())
        .finish();
  }

 private:
  std::atomic<bool> bound_{false};
  std::atomic<bool> global_{false};
};

using InterceptStateHandle = std::shared_ptr<InterceptState>;

}  // namespace kiv_desktop
