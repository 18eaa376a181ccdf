#pragma once
// The one error of every integration, with a fixed display text per kind, the conversion of
// file-system failures (`with_path`) and the long form shown to the user (`verbose_message`).

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_integrations::error {

// The long, user-facing form of an error: a title (may hold terminal colour sequences) and, for
// some errors, lines of advice.
struct VerboseMessage {
  std::string title;
  std::optional<std::string> details;

  bool operator==(const VerboseMessage&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

class Error {
 public:
  enum class Kind {
    LegacyInstallation,
    ImproperInstallation,
    NotInstalled,
    FileDoesNotExist,
    Io,
    Dir,
    Regex,
    StripPrefix,
    Custom,
    Json,
    PermissionDenied,
    Errno,
    ExtensionsError,
    Context,
  };

  // Wrapping conversions.
  Error(base::IoError e);                            // NOLINT: implicit on purpose
  Error(kiv_util::directories::DirectoryError e);    // NOLINT

  static Error legacy_installation(std::string text) { return Error(Kind::LegacyInstallation, std::move(text)); }
  static Error improper_installation(std::string text) { return Error(Kind::ImproperInstallation, std::move(text)); }
  static Error not_installed(std::string text) { return Error(Kind::NotInstalled, std::move(text)); }
  static Error file_does_not_exist(std::filesystem::path path);
  // A regular expression that could not be built, by the engine's message.
  static Error regex(std::string message) { return Error(Kind::Regex, std::move(message)); }
  static Error strip_prefix() { return Error(Kind::StripPrefix, {}); }
  static Error custom(std::string text) { return Error(Kind::Custom, std::move(text)); }
  // A JSON reading error, by the reader's message.
  static Error json(std::string message) { return Error(Kind::Json, std::move(message)); }
  static Error permission_denied(std::filesystem::path path, base::IoError inner);
  static Error errno_error(int code);
  // An error of the GNOME Shell extension manager, type-erased.
  static Error extensions(base::Error e);
  static Error context(Error error, std::string context);

  Kind kind() const { return kind_; }
  // The text of LegacyInstallation, ImproperInstallation, NotInstalled, Custom, Regex, Json
  // and Context (its context).
  const std::string& text() const { return text_; }
  // The path of FileDoesNotExist and PermissionDenied.
  const std::filesystem::path& path() const { return path_; }
  // The system error of Io, and the `inner` of PermissionDenied.
  const base::IoError* io_error() const { return io_ ? &*io_ : nullptr; }
  const kiv_util::directories::DirectoryError* dir_error() const { return dir_ ? &*dir_ : nullptr; }
  // The boxed error of Context.
  const Error* inner() const { return inner_.get(); }
  int errno_code() const { return errno_; }
  // True for Io with that kind.
  bool is_io_kind(base::IoErrorKind kind) const { return io_ && kind_ == Kind::Io && io_->kind() == kind; }

  std::string message() const;
  std::string to_string() const { return message(); }
  // Io, Regex, Errno: the wrapped error; Context: the boxed error; Dir, Json, ExtensionsError:
  // the wrapped error's own cause; otherwise none.
  const base::Error* source() const { return cause_.get(); }
  void fmt_debug(base::DebugFormatter& f) const;

  VerboseMessage verbose_message() const;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::filesystem::path path_;
  std::optional<base::IoError> io_;
  std::optional<kiv_util::directories::DirectoryError> dir_;
  std::shared_ptr<const Error> inner_;
  std::optional<base::Error> extensions_;
  int errno_ = 0;
  std::shared_ptr<const base::Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// The result of a file-system call with the path it was about: success passes through; a
// permission failure becomes PermissionDenied with the path; any other failure becomes Io.
template <class T>
Result<T> with_path(std::expected<T, base::IoError> result, const std::filesystem::path& path) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  if (result.error().kind() == base::IoErrorKind::PermissionDenied) {
    return std::unexpected(Error::permission_denied(path, std::move(result).error()));
  }
  return std::unexpected(Error(std::move(result).error()));
}

}  // namespace kiv_integrations::error

namespace kiv_integrations {
using error::Error;
}  // namespace kiv_integrations

BASE_FMT_DISPLAY(kiv_integrations::error::Error);
