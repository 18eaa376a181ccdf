#pragma once
// The keystroke-interception flags of the process: whether the terminal sessions intercept the
// keystrokes bound to actions, and whether they intercept every keystroke. Both start false; the
// API request handlers set and read them from any thread.

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/debug.hpp"

namespace kiv_desktop {

class InterceptState {
 public:
  bool intercept_bound_keystrokes() const {
    std::shared_lock lock(bound_mutex_);
    return bound_;
  }
  void set_intercept_bound_keystrokes(bool on) {
    std::unique_lock lock(bound_mutex_);
    bound_ = on;
  }
  bool intercept_global_keystrokes() const {
    std::shared_lock lock(global_mutex_);
    return global_;
  }
  void set_intercept_global_keystrokes(bool on) {
    std::unique_lock lock(global_mutex_);
    global_ = on;
  }

  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("InterceptState")
        .field("intercept_bound_keystrokes", intercept_bound_keystrokes())
        .field("intercept_global_keystrokes", intercept_global_keystrokes())
        .finish();
  }

 private:
  mutable std::shared_mutex bound_mutex_;
  bool bound_ = false;
  mutable std::shared_mutex global_mutex_;
  bool global_ = false;
};

using InterceptStateHandle = std::shared_ptr<InterceptState>;

}  // namespace kiv_desktop
