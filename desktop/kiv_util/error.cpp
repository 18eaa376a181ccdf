/*
 * Builds the error values of kiv_util and turns them into display and debug text. The kind selects
 * which payload member is filled: constructors and factories set the two together, and message()
 * and fmt_debug() switch on the kind and dereference the matching payload without checking it. A
 * new kind therefore needs its payload set at creation and a case in both switches. Wrapped I/O
 * and directory errors also fill source_, which carries the underlying cause.
 */
#include "kiv_util/error.hpp"

#include <fmt/format.h>

namespace kiv_util {

// The backticks show where each value begins and ends. Error::message() appends this text for
// UnknownDesktop.
std::string UnknownDesktopErrContext::to_string() const {
  return fmt::format("XDG_CURRENT_DESKTOP: `{}`, XDG_SESSION_DESKTOP: `{}`, GDMSESSION: `{}`", xdg_current_desktop,
                     xdg_session_desktop, gdm_session);
}

void UnknownDesktopErrContext::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("UnknownDesktopErrContext")
      .field("xdg_current_desktop", xdg_current_desktop)
      .field("xdg_session_desktop", xdg_session_desktop)
      .field("gdm_session", gdm_session)
      .finish();
}

// message() says only "io operation error" for this kind, so the detail reaches a reader through
// source_ or the debug text.
Error::Error(base::IoError e) : kind_(Kind::IoError), io_(e) {
  source_ = std::make_shared<const base::Error>(base::Error::from(e));
}

Error::Error(directories::DirectoryError e) : kind_(Kind::Directory), directory_(std::move(e)) {
  // Read from directory_ because e has already been moved from. The source is the directory
  // error's own cause, not the directory error, whose text message() already returns. Kinds
  // without a cause, such as NoHomeDirectory, leave source_ empty.
  if (const base::Error* s = directory_->source()) source_ = std::make_shared<const base::Error>(*s);
}

Error::Error(base::utf8::Utf8Error e) : kind_(Kind::StrUtf8Error), utf8_(e) {}

Error Error::unknown_shell(std::string shell) {
  Error e(Kind::UnknownShell);
  e.text_ = std::move(shell);
  return e;
}

Error Error::missing_env(std::string name) {
  Error e(Kind::MissingEnv);
  e.text_ = std::move(name);
  return e;
}

Error Error::unknown_display_server(std::string value) {
  Error e(Kind::UnknownDisplayServer);
  e.text_ = std::move(value);
  return e;
}

Error Error::unknown_desktop(UnknownDesktopErrContext ctx) {
  Error e(Kind::UnknownDesktop);
  e.desktop_ = std::move(ctx);
  return e;
}

Error Error::shell_version(shell::Shell shell) {
  Error e(Kind::ShellVersion);
  e.shell_ = shell;
  return e;
}

// message() returns this text unchanged, so it has to be complete wording already.
Error Error::json(std::string message) {
  Error e(Kind::Json);
  e.text_ = std::move(message);
  return e;
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::IoError: return "io operation error";
    case Kind::UnsupportedPlatform: return "unsupported platform";
    case Kind::UnsupportedArch: return "unsupported architecture";
    case Kind::Directory: return directory_->message();
    case Kind::NoParentProcess: return "process has no parent";
    case Kind::HwidNotFound: return "could not find the os hwid";
    case Kind::UnknownShell: return fmt::format("the shell, `{}`, isn't supported yet", text_);
    case Kind::MissingEnv: return fmt::format("missing environment variable `{}`", text_);
    case Kind::UnknownDisplayServer: return fmt::format("unknown display server `{}`", text_);
    case Kind::UnknownDesktop:
      return "unknown desktop, checked environment variables: " + desktop_->to_string();
    case Kind::StrUtf8Error: return utf8_->message();
    case Kind::ShellVersion: return fmt::format("Failed to parse shell {} version", shell_->as_str());
    case Kind::Json: return text_;
  }
  // Reached only if kind_ matches none of the cases, since each of them returns.
  return {};
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::IoError: f.debug_tuple("IoError").field(*io_).finish(); return;
    case Kind::UnsupportedPlatform: f.write("UnsupportedPlatform"); return;
    case Kind::UnsupportedArch: f.write("UnsupportedArch"); return;
    case Kind::Directory: f.debug_tuple("Directory").field(*directory_).finish(); return;
    case Kind::NoParentProcess: f.write("NoParentProcess"); return;
    case Kind::HwidNotFound: f.write("HwidNotFound"); return;
    case Kind::UnknownShell: f.debug_tuple("UnknownShell").field(text_).finish(); return;
    case Kind::MissingEnv: f.debug_tuple("MissingEnv").field(text_).finish(); return;
    case Kind::UnknownDisplayServer: f.debug_tuple("UnknownDisplayServer").field(text_).finish(); return;
    case Kind::UnknownDesktop: f.debug_tuple("UnknownDesktop").field(*desktop_).finish(); return;
    case Kind::StrUtf8Error:
      f.debug_tuple("StrUtf8Error").field_raw(utf8_->message()).finish();
      return;
    case Kind::ShellVersion: f.debug_tuple("ShellVersion").field(*shell_).finish(); return;
    case Kind::Json: f.debug_tuple("Json").field(text_).finish(); return;
  }
}

std::string json_error_text(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  // Copied because the view points into the exception's own text, which may not outlive it.
  return std::string(what);
}

}  // namespace kiv_util
