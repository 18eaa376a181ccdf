/*
 * Gives an Error its two text forms, a sentence from message() and an enumerator-style name from
 * fmt_debug(). Both look the kind up in a switch and add the detail only when it is not empty. A
 * new Error::Kind needs an entry in both switches.
 */
#include "webview_shell/error.hpp"

namespace webview_shell {

namespace {
// There is no default label, so compilers that warn about unhandled enumerators can point out a
// kind without a text. The return after the switch covers values outside the enum.
std::string_view kind_text(Error::Kind k) {
  switch (k) {
    case Error::Kind::GtkInit: return "failed to initialize GTK";
    case Error::Kind::MainContext: return "failed to acquire the default main context";
    case Error::Kind::NotMainThread: return "GUI call outside the main thread";
    case Error::Kind::AlreadyRunning: return "event loop already running";
    case Error::Kind::WindowCreation: return "failed to create window";
    case Error::Kind::WebViewCreation: return "failed to create web view";
    case Error::Kind::SchemeAlreadyRegistered: return "URI scheme already registered";
    case Error::Kind::InvalidIcon: return "icon data does not match its size";
    case Error::Kind::NoPointer: return "no pointer device";
    case Error::Kind::NotRealized: return "window has no native window yet";
    case Error::Kind::TrayUnavailable: return "no tray icon library available";
    case Error::Kind::Io: return "I/O error";
    case Error::Kind::DialogSpawn: return "failed to start the dialog program";
  }
  return "shell error";
}
std::string_view kind_name(Error::Kind k) {
  switch (k) {
    case Error::Kind::GtkInit: return "GtkInit";
    case Error::Kind::MainContext: return "MainContext";
    case Error::Kind::NotMainThread: return "NotMainThread";
    case Error::Kind::AlreadyRunning: return "AlreadyRunning";
    case Error::Kind::WindowCreation: return "WindowCreation";
    case Error::Kind::WebViewCreation: return "WebViewCreation";
    case Error::Kind::SchemeAlreadyRegistered: return "SchemeAlreadyRegistered";
    case Error::Kind::InvalidIcon: return "InvalidIcon";
    case Error::Kind::NoPointer: return "NoPointer";
    case Error::Kind::NotRealized: return "NotRealized";
    case Error::Kind::TrayUnavailable: return "TrayUnavailable";
    case Error::Kind::Io: return "Io";
    case Error::Kind::DialogSpawn: return "DialogSpawn";
  }
  return "Unknown";
}
}  // namespace

// A DialogSpawn error with the detail "not found" reads "failed to start the dialog program: not
// found"; without a detail the colon is left out too.
std::string Error::message() const {
  std::string out(kind_text(kind_));
  if (!detail_.empty()) {
    out += ": ";
    out += detail_;
  }
  return out;
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  // The bare name is written when there is no detail, so the debug form does not show an empty
  // field.
  if (detail_.empty()) {
    f.write(kind_name(kind_));
  } else {
    f.debug_tuple(kind_name(kind_)).field(detail_).finish();
  }
}

}  // namespace webview_shell
