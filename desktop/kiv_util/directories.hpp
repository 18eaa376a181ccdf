#pragma once
// Every file-system location the program uses is computed here.
//
// The functions only compute paths: none creates, opens or checks anything (the socket
// directory helpers at the end are the exception, for the code that binds or connects
// sockets). Each call reads its inputs (environment, current directory, clock) anew; nothing
// is cached. Plain functions read the process environment; those taking a context read the
// environment, current directory and platform through it and map paths through its file system.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/utf8.hpp"
#include "kiv_os_shim/context.hpp"

namespace kiv_util::directories {

class DirectoryError {
 public:
  enum class Kind {
    NoHomeDirectory,
    NoRuntimeDirectory,
    NonAbsolutePath,
    UnsupportedOs,
    Io,
    TimeFormat,
    Utf8FromPath,
    Utf8FromPathBuf,
    FromVecWithNul,
    IntoString,
    TaviParentNotSet,
    NotAppImage,
    // A terminal session id that is not made of ASCII letters, digits and "-" only.
    InvalidSessionId,
  };

  static DirectoryError no_home_directory() { return DirectoryError(Kind::NoHomeDirectory); }
  static DirectoryError no_runtime_directory() { return DirectoryError(Kind::NoRuntimeDirectory); }
  static DirectoryError non_absolute_path(std::filesystem::path p);
  static DirectoryError unsupported_os(kiv_os_shim::platform::Os os);
  static DirectoryError time_format(std::string message);
  static DirectoryError utf8_from_path() { return DirectoryError(Kind::Utf8FromPath); }
  static DirectoryError utf8_from_path_buf(std::filesystem::path p, base::utf8::Utf8Error e);
  // `nul_position` absent: the data was not nul terminated.
  static DirectoryError from_vec_with_nul(std::optional<std::size_t> nul_position);
  static DirectoryError into_string(base::utf8::Utf8Error e);
  static DirectoryError tavi_parent_not_set() { return DirectoryError(Kind::TaviParentNotSet); }
  static DirectoryError not_app_image() { return DirectoryError(Kind::NotAppImage); }
  static DirectoryError invalid_session_id(std::string id);

  // I/O errors convert implicitly (as Io).
  DirectoryError(base::IoError e);  // NOLINT: implicit on purpose

  Kind kind() const { return kind_; }
  // The path of NonAbsolutePath and Utf8FromPathBuf.
  const std::filesystem::path& path() const { return path_; }
  // The Os of UnsupportedOs.
  kiv_os_shim::platform::Os os() const { return os_; }
  // The I/O error of Io.
  const std::optional<base::IoError>& io_error() const { return io_; }

  std::string message() const;
  std::string to_string() const { return message(); }
  // The wrapped error of Io, TimeFormat, Utf8FromPathBuf and IntoString; null otherwise.
  const base::Error* source() const { return source_.get(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit DirectoryError(Kind k) : kind_(k) {}
  Kind kind_;
  std::filesystem::path path_;
  kiv_os_shim::platform::Os os_ = kiv_os_shim::platform::Os::Linux;
  std::optional<base::IoError> io_;
  std::string text_;  // TimeFormat message, InvalidSessionId id
  std::optional<std::size_t> nul_position_;
  std::optional<base::utf8::Utf8Error> utf8_;
  std::shared_ptr<const base::Error> source_;
};

using PathResult = std::expected<std::filesystem::path, DirectoryError>;
// A path known to be valid UTF-8.
using Utf8Result = std::expected<std::string, DirectoryError>;
using kiv_os_shim::ContextRef;

// Home, data and configuration bases.
PathResult home_dir();
PathResult home_dir_ctx(ContextRef ctx);
Utf8Result home_dir_utf8();
PathResult home_local_bin();
PathResult home_local_bin_ctx(ContextRef ctx);
PathResult config_dir();

// The product's data directory and the files in it.
PathResult kiv_data_dir();
PathResult kiv_data_dir_ctx(ContextRef ctx);
Utf8Result kiv_data_dir_utf8();
PathResult old_kiv_data_dir();
PathResult settings_path();
PathResult update_lock_path(ContextRef ctx);
PathResult local_data_dir(ContextRef ctx);
PathResult local_webview_data_dir(ContextRef ctx);

// Creates `dir` and its missing parents, every directory it makes with mode 0700 (what exists
// is kept as it is). For the data directory and what the program makes in it, which hold the
// user's settings, database and web storage.
std::expected<void, base::IoError> create_private_dir_all(const std::filesystem::path& dir);
// The product's data directory, made ready at start-up: created 0700 when missing; one of this
// user's that exists with a wider mode (older versions made it 0755) is narrowed to 0700.
PathResult create_kiv_data_dir();

// The runtime directory, sockets and logs.
PathResult runtime_dir();
PathResult sockets_dir();
PathResult desktop_socket_path();
PathResult local_remote_socket_path();
PathResult kivterm_socket_path(std::string_view session_id);
PathResult logs_dir();
Utf8Result logs_dir_utf8();

// Backups of edited start-up files and the corporate-auth cookie.
PathResult backups_dir();
Utf8Result backups_dir_utf8();
PathResult utc_backup_dir();
// The name of a backup directory for a moment: "2024-03-05_07-08-09" (UTC).
std::expected<std::string, DirectoryError> utc_backup_dir_name(std::chrono::system_clock::time_point t);
PathResult cardo_cookie_path();

// Packaged resources.
PathResult resources_path_ctx(ContextRef ctx);
PathResult themes_dir(ContextRef ctx);
PathResult bundle_metadata_path(ContextRef ctx);
PathResult bundled_gnome_extension_zip_path(ContextRef ctx, std::string_view uuid);
PathResult bundled_gnome_extension_version_path(ContextRef ctx, std::string_view uuid);
PathResult appimage_desktop_entry_path(ContextRef ctx);
PathResult appimage_desktop_entry_icon_path(ContextRef ctx);

// The socket directory must be private before a socket in it is bound or connected to.
class SocketDirError {
 public:
  enum class Kind { Io, NotADirectory, Symlink, WrongOwner, WrongMode };

  SocketDirError(Kind kind, std::filesystem::path dir) : kind_(kind), dir_(std::move(dir)) {}
  static SocketDirError io(std::filesystem::path dir, base::IoError e);
  static SocketDirError wrong_owner(std::filesystem::path dir, unsigned owner, unsigned expected);
  static SocketDirError wrong_mode(std::filesystem::path dir, unsigned mode);

  Kind kind() const { return kind_; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::optional<base::IoError>& io_error() const { return io_; }
  // The owner found (WrongOwner) or the permission bits found (WrongMode).
  unsigned found() const { return found_; }

  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::filesystem::path dir_;
  std::optional<base::IoError> io_;
  unsigned found_ = 0;
  unsigned expected_ = 0;
};

// Checks without following a final symbolic link that `dir` is a directory, owned by the
// effective user, whose permission bits (mode & 0o777) are exactly 0o700.
std::expected<void, SocketDirError> check_socket_dir(const std::filesystem::path& dir);
// Creates the missing parents of `dir`, then `dir` itself with mode 0o700 from the start (an
// existing one is kept), then checks it with check_socket_dir.
std::expected<void, SocketDirError> create_socket_dir(const std::filesystem::path& dir);

}  // namespace kiv_util::directories

BASE_FMT_DISPLAY(kiv_util::directories::DirectoryError);
BASE_FMT_DISPLAY(kiv_util::directories::SocketDirError);
