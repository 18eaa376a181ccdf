#pragma once
// STAND-IN for the update routine (kiv_install), which is not built yet: its signature, the
// status channel it hands out and its error. It never finds an update, so it never calls the
// status callback and never ends the process; it succeeds at once. The update subsystem
// replaces this file; the names and signatures stay.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "base/debug.hpp"
#include "kiv_os_shim/context.hpp"

namespace kiv_install {

// A progress report of the work that applies an update.
struct UpdateStatus {
  struct Percent {
    float percent = 0;
  };
  struct Message {
    std::string text;
  };
  struct Error {
    std::string text;
  };
  struct Exit {};
  std::variant<Percent, Message, Error, Exit> value;
};

// Called once with the receiving end of the status channel when an update has been found and
// the work that applies it has started. Dropping the receiver only discards the reports.
using StatusCallback = std::function<void(base::mpsc::Receiver<UpdateStatus>)>;

// The four flags of an update run; the local command sets none of them.
struct UpdateOptions {
  bool ignore_rollout = false;
  bool interactive = false;
  bool relaunch_dashboard = false;
  bool is_auto_update = false;
};

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  std::string message() const { return text_; }
  std::string to_string() const { return text_; }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Error").field(text_).finish(); }

 private:
  std::string text_;
};

// Runs one update to its end. When an update has been applied it ends the process with exit
// status 0 and does not return. Otherwise: whether an update was found (the local command
// ignores the value), or the error.
base::awaitable<std::expected<bool, Error>> update(kiv_os_shim::ContextArc ctx, std::optional<StatusCallback> on_status,
                                                   UpdateOptions options);

}  // namespace kiv_install

BASE_FMT_DISPLAY(kiv_install::Error);
