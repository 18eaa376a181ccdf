/*
 * Builds the integration error values and renders them three ways: a one-line text, a debug form
 * and a longer form for the terminal. Constructors and factories set a kind together with the
 * fields that kind needs, and the renderers pick fields by kind and dereference them unchecked, so
 * kind and payload must be set as a pair. Some wrapped errors are held twice: typed for rendering,
 * and as a shared base::Error that source() hands out. Context boxes a whole Error, so its message
 * and debug form recurse into the inner one.
 */
#include "kiv_integrations/error.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/utf8.hpp"
#include "kiv_util/constants.hpp"

namespace kiv_integrations::error {

namespace {

// A path may hold bytes that are not UTF-8; they are replaced rather than rejected, so
// "/x/\xff.rc" shows U+FFFD in place of the bad byte.
std::string lossy_path(const std::filesystem::path& p) { return base::utf8::lossy(p.native()); }

std::string_view kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::LegacyInstallation: return "LegacyInstallation";
    case Error::Kind::ImproperInstallation: return "ImproperInstallation";
    case Error::Kind::NotInstalled: return "NotInstalled";
    case Error::Kind::FileDoesNotExist: return "FileDoesNotExist";
    case Error::Kind::Io: return "Io";
    case Error::Kind::Dir: return "Dir";
    case Error::Kind::Regex: return "Regex";
    case Error::Kind::StripPrefix: return "StripPrefix";
    case Error::Kind::Custom: return "Custom";
    case Error::Kind::Json: return "Json";
    case Error::Kind::PermissionDenied: return "PermissionDenied";
    case Error::Kind::Errno: return "Errno";
    case Error::Kind::ExtensionsError: return "ExtensionsError";
    case Error::Kind::Context: return "Context";
  }
  // Reached only by a value outside the enumerators, since every enumerator returns above.
  return "Custom";
}

// The copy of a cause kept for source(): the error itself when it is a plain base::Error.
std::shared_ptr<const base::Error> keep(const base::Error* e) {
  // Copies, so that the result outlives the error the pointer belongs to; a null cause stays null.
  return e ? std::make_shared<const base::Error>(*e) : nullptr;
}

}  // namespace

void VerboseMessage::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("VerboseMessage").field("title", title).field("details", details).finish();
}

Error::Error(base::IoError e) : kind_(Kind::Io) {
  // Converted before the move below, because from() reads e.
  cause_ = std::make_shared<const base::Error>(base::Error::from(e));
  io_ = std::move(e);
}

Error::Error(kiv_util::directories::DirectoryError e) : kind_(Kind::Dir) {
  // The cause is that of the directory error, not the directory error itself, whose text message()
  // already shows. It must be copied before e is moved, since the pointer may lead into e.
  cause_ = keep(e.source());
  dir_ = std::move(e);
}

Error Error::file_does_not_exist(std::filesystem::path path) {
  Error e(Kind::FileDoesNotExist, {});
  e.path_ = std::move(path);
  return e;
}

// Leaves cause_ empty, so source() is null for this kind. The system error is reached through
// io_error() and shows in the debug and verbose forms, not in message().
Error Error::permission_denied(std::filesystem::path path, base::IoError inner) {
  Error e(Kind::PermissionDenied, {});
  e.path_ = std::move(path);
  e.io_ = std::move(inner);
  return e;
}

Error Error::errno_error(int code) {
  Error e(Kind::Errno, {});
  e.errno_ = code;
  // The number is kept raw for the name lookup in message() and also turned into a system error
  // for source().
  e.cause_ = std::make_shared<const base::Error>(base::Error::from(base::IoError::from_errno(code)));
  return e;
}

Error Error::extensions(base::Error inner) {
  Error e(Kind::ExtensionsError, {});
  e.cause_ = keep(inner.source());
  e.extensions_ = std::move(inner);
  return e;
}

Error Error::context(Error error, std::string context) {
  Error e(Kind::Context, std::move(context));
  // Both the cause and the box come from the same error, so the conversion has to run before the
  // move into inner_.
  e.cause_ = std::make_shared<const base::Error>(base::Error::from(error));
  e.inner_ = std::make_shared<const Error>(std::move(error));
  return e;
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::LegacyInstallation: return "Legacy integration: " + text_;
    case Kind::ImproperInstallation: return "Improper integration installation: " + text_;
    case Kind::NotInstalled: return "Integration not installed: " + text_;
    case Kind::FileDoesNotExist: return "File does not exist: " + lossy_path(path_);
    case Kind::Io: return "IO Error: " + io_->message();
    case Kind::Dir: return dir_->message();
    case Kind::Regex: return "Regex Error: " + text_;
    case Kind::StripPrefix: return "prefix not found";
    case Kind::Custom: return text_;
    case Kind::Json: return text_;
    case Kind::PermissionDenied: return "Permission denied: " + lossy_path(path_);
    case Kind::Errno: {
      // The GNU lookup returns null for a number it does not know. EACCES gives "Syscall error:
      // EACCES: Permission denied".
      const char* name = ::strerrorname_np(errno_);
      return fmt::format("Syscall error: {}: {}", name ? name : "UnknownErrno", ::strerror(errno_));
    }
    case Kind::ExtensionsError: return extensions_->message();
    // Nested contexts read from the outside in: "c" around "b" around a custom "a" gives "c: b:
    // a".
    case Kind::Context: return text_ + ": " + inner_->message();
  }
  return text_;
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  auto name = kind_name(kind_);
  switch (kind_) {
    case Kind::LegacyInstallation:
    case Kind::ImproperInstallation:
    case Kind::NotInstalled:
    case Kind::Custom:
    case Kind::Regex:
    case Kind::Json: f.debug_tuple(name).field(text_).finish(); return;
    case Kind::FileDoesNotExist: f.debug_tuple(name).field(path_).finish(); return;
    case Kind::Io: f.debug_tuple(name).field(*io_).finish(); return;
    case Kind::Dir: f.debug_tuple(name).field(*dir_).finish(); return;
    case Kind::StripPrefix: f.write(name); return;
    case Kind::PermissionDenied: f.debug_struct(name).field("path", path_).field("inner", *io_).finish(); return;
    case Kind::Errno: {
      const char* n = ::strerrorname_np(errno_);
      // A number without a name appears here in decimal, whereas message() prints "UnknownErrno".
      f.debug_tuple(name).field_raw(n ? n : fmt::to_string(errno_)).finish();
      return;
    }
    case Kind::ExtensionsError: f.debug_tuple(name).field(*extensions_).finish(); return;
    case Kind::Context: f.debug_struct(name).field("error", *inner_).field("context", text_).finish(); return;
  }
}

VerboseMessage Error::verbose_message() const {
  // PermissionDenied alone carries advice; for other kinds the title is the plain message and
  // details stay empty.
  if (kind_ != Kind::PermissionDenied) return {message(), std::nullopt};
  const std::string shown = lossy_path(path_);
  const std::string fix = fmt::format("sudo {} debug fix-permissions", kiv_util::constants::CLI_NAME);
  // Bold for the path, magenta for the command, red for the system error. Each sequence is closed
  // again, so text printed afterwards keeps its normal look.
  return {
      "Permissions denied for \x1b[1m" + shown + "\x1b[0m",
      "To automatically fix the permissions run: \x1b[35m" + fix + "\x1b[39m\n\n  Error: \x1b[31m" + io_->message() +
          "\x1b[39m",
  };
}

}  // namespace kiv_integrations::error
