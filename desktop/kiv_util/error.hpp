#pragma once
// kiv_util::Error, the error of system detection, bundle metadata and shells.

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/utf8.hpp"
#include "kiv_util/directories.hpp"
#include "kiv_util/shell.hpp"

namespace kiv_util {

// The environment values examined when no desktop was recognised (empty when not set).
struct UnknownDesktopErrContext {
  std::string xdg_current_desktop;
  std::string xdg_session_desktop;
  std::string gdm_session;

  // XDG_CURRENT_DESKTOP: `a`, XDG_SESSION_DESKTOP: `b`, GDMSESSION: `c`
  std::string to_string() const;
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const UnknownDesktopErrContext&) const = default;
};

class Error {
 public:
  enum class Kind {
    IoError,
    UnsupportedPlatform,
    UnsupportedArch,
    Directory,
    NoParentProcess,
    HwidNotFound,
    UnknownShell,
    MissingEnv,
    UnknownDisplayServer,
    UnknownDesktop,
    StrUtf8Error,
    ShellVersion,
    Json,
  };

  // Wrapping conversions.
  Error(base::IoError e);                      // NOLINT: implicit on purpose
  Error(directories::DirectoryError e);        // NOLINT
  Error(base::utf8::Utf8Error e);              // NOLINT

  static Error unsupported_platform() { return Error(Kind::UnsupportedPlatform); }
  static Error unsupported_arch() { return Error(Kind::UnsupportedArch); }
  static Error no_parent_process() { return Error(Kind::NoParentProcess); }
  static Error hwid_not_found() { return Error(Kind::HwidNotFound); }
  static Error unknown_shell(std::string shell);
  static Error missing_env(std::string name);
  static Error unknown_display_server(std::string value);
  static Error unknown_desktop(UnknownDesktopErrContext ctx);
  static Error shell_version(shell::Shell shell);
  // A JSON reading error, by its text.
  static Error json(std::string message);

  Kind kind() const { return kind_; }
  const std::optional<base::IoError>& io_error() const { return io_; }
  const std::optional<directories::DirectoryError>& directory_error() const { return directory_; }
  const std::optional<UnknownDesktopErrContext>& desktop_context() const { return desktop_; }
  // The text payload of UnknownShell, MissingEnv, UnknownDisplayServer and Json.
  const std::string& text() const { return text_; }

  std::string message() const;
  std::string to_string() const { return message(); }
  // IoError: the I/O error. Directory: the directory error's own cause. Otherwise none.
  const base::Error* source() const { return source_.get(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit Error(Kind k) : kind_(k) {}
  Kind kind_;
  std::optional<base::IoError> io_;
  std::optional<directories::DirectoryError> directory_;
  std::optional<UnknownDesktopErrContext> desktop_;
  std::optional<base::utf8::Utf8Error> utf8_;
  std::optional<shell::Shell> shell_;
  std::string text_;
  std::shared_ptr<const base::Error> source_;
};

// The text of a JSON library exception without its "[json.exception.parse_error.101] " prefix;
// any other exception's text as it is.
std::string json_error_text(const std::exception& e);

}  // namespace kiv_util

BASE_FMT_DISPLAY(kiv_util::Error);
BASE_FMT_DISPLAY(kiv_util::UnknownDesktopErrContext);
