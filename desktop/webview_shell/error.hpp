#pragma once
// The error of the web-view shell.

#include <string>
#include <utility>

#include "base/debug.hpp"

namespace webview_shell {

class Error {
 public:
  enum class Kind {
    GtkInit,             // GTK could not be initialised (no display)
    MainContext,         // the default main context is owned by another thread
    NotMainThread,       // a GUI call from a thread other than the one that initialised GTK
    AlreadyRunning,      // a second run of the event loop
    WindowCreation,      // GTK refused to create the window
    WebViewCreation,     // WebKit refused to create the view
    SchemeAlreadyRegistered,
    InvalidIcon,         // RGBA data whose length does not match width × height × 4
    NoPointer,           // no pointer to drag a window with
    NotRealized,         // the window has no GDK window yet
    TrayUnavailable,     // no tray library could be loaded
    Io,                  // a file could not be written (tray icon images)
    DialogSpawn,         // the dialog program could not be started
  };

  explicit Error(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace webview_shell

BASE_FMT_DISPLAY(webview_shell::Error);
