#pragma once
// STAND-IN for the Linux platform layer's GTK start (subsystem 11, not built yet): GTK is
// started through the web-view shell on the calling thread, which becomes the GUI thread.
// Replaced by the real platform layer when it lands.

#include <expected>
#include <string>

#include "base/debug.hpp"

namespace kiv_desktop::platform::linux {
namespace gtk {

class Error {
 public:
  enum class Kind { InitFailed, MainContext };
  explicit Error(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "Failed to initialize GTK" / "Failed to acquire default main context".
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
};

// Initialises GTK on this thread; succeeds at once when this thread already did. From a second
// thread it ends the process ("Attempted to initialize GTK from two different threads.").
std::expected<void, Error> init();

}  // namespace gtk
}  // namespace kiv_desktop::platform::linux

BASE_FMT_DISPLAY(kiv_desktop::platform::linux::gtk::Error);
