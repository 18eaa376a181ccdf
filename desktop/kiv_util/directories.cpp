#include "kiv_util/directories.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "base/file.hpp"
#include "kiv_util/system_info.hpp"

namespace kiv_util::directories {

namespace fsys = std::filesystem;
using kiv_os_shim::platform::Os;

// ---------------------------------------------------------------------------------------------
// DirectoryError

DirectoryError::DirectoryError(base::IoError e) : kind_(Kind::Io), io_(e) {
  source_ = std::make_shared<const base::Error>(base::Error::from(e));
}

DirectoryError DirectoryError::non_absolute_path(fsys::path p) {
  DirectoryError e(Kind::NonAbsolutePath);
  e.path_ = std::move(p);
  return e;
}

DirectoryError DirectoryError::unsupported_os(Os os) {
  DirectoryError e(Kind::UnsupportedOs);
  e.os_ = os;
  return e;
}

DirectoryError DirectoryError::time_format(std::string message) {
  DirectoryError e(Kind::TimeFormat);
  e.text_ = std::move(message);
  e.source_ = std::make_shared<const base::Error>(e.text_);
  return e;
}

DirectoryError DirectoryError::utf8_from_path_buf(fsys::path p, base::utf8::Utf8Error u) {
  DirectoryError e(Kind::Utf8FromPathBuf);
  e.path_ = std::move(p);
  e.utf8_ = u;
  e.source_ = std::make_shared<const base::Error>(base::Error::from(u));
  return e;
}

DirectoryError DirectoryError::from_vec_with_nul(std::optional<std::size_t> nul_position) {
  DirectoryError e(Kind::FromVecWithNul);
  e.nul_position_ = nul_position;
  return e;
}

DirectoryError DirectoryError::into_string(base::utf8::Utf8Error u) {
  DirectoryError e(Kind::IntoString);
  e.utf8_ = u;
  e.source_ = std::make_shared<const base::Error>(base::Error::from(u));
  return e;
}

DirectoryError DirectoryError::invalid_session_id(std::string id) {
  DirectoryError e(Kind::InvalidSessionId);
  e.text_ = std::move(id);
  return e;
}

std::string DirectoryError::message() const {
  switch (kind_) {
    case Kind::NoHomeDirectory:
      return "home directory not found";
    case Kind::NoRuntimeDirectory:
      return "runtime directory not found: neither XDG_RUNTIME_DIR nor TMPDIR were found";
    case Kind::NonAbsolutePath:
      return "non absolute path: " + base::debug_string(path_);
    case Kind::UnsupportedOs:
      return fmt::format("unsupported platform: {}", os_);
    case Kind::Io:
      return "IO Error: " + io_->message();
    case Kind::TimeFormat:
      return text_;
    case Kind::Utf8FromPath:
      return "Path contains invalid UTF-8";
    case Kind::Utf8FromPathBuf:
      return "PathBuf contains invalid UTF-8: " + base::utf8::lossy(path_.native());
    case Kind::FromVecWithNul:
      if (nul_position_) return fmt::format("data provided contains an interior nul byte at pos {}", *nul_position_);
      return "data provided is not nul terminated";
    case Kind::IntoString:
      return "C string contained non-utf8 bytes";
    case Kind::TaviParentNotSet:
      return "TAVI_PARENT env variable not set";
    case Kind::NotAppImage:
      return "must be ran from an appimage executable";
    case Kind::InvalidSessionId:
      return "invalid terminal session id: " + base::debug_string(text_);
  }
  return {};
}

void DirectoryError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::NoHomeDirectory: f.write("NoHomeDirectory"); return;
    case Kind::NoRuntimeDirectory: f.write("NoRuntimeDirectory"); return;
    case Kind::NonAbsolutePath: f.debug_tuple("NonAbsolutePath").field(path_).finish(); return;
    case Kind::UnsupportedOs: f.debug_tuple("UnsupportedOs").field(os_).finish(); return;
    case Kind::Io: f.debug_tuple("Io").field(*io_).finish(); return;
    case Kind::TimeFormat: f.debug_tuple("TimeFormat").field(text_).finish(); return;
    case Kind::Utf8FromPath: f.write("Utf8FromPath"); return;
    case Kind::Utf8FromPathBuf:
      f.debug_tuple("Utf8FromPathBuf").field_raw(fmt::format("FromPathBufError {{ path: {}, error: {} }}",
                                                              base::debug_string(path_), utf8_->message()))
          .finish();
      return;
    case Kind::FromVecWithNul: f.debug_tuple("FromVecWithNul").field(nul_position_).finish(); return;
    case Kind::IntoString: f.write("IntoString"); return;
    case Kind::TaviParentNotSet: f.write("TaviParentNotSet"); return;
    case Kind::NotAppImage: f.write("NotAppImage"); return;
    case Kind::InvalidSessionId: f.debug_tuple("InvalidSessionId").field(text_).finish(); return;
  }
}

// ---------------------------------------------------------------------------------------------
// Bases

namespace {

const kiv_os_shim::env::Env kProcessEnv;

std::optional<std::string> process_var(std::string_view name) { return kProcessEnv.get_os(name); }

// A variable that is set, not empty and absolute.
std::optional<fsys::path> absolute_var(std::string_view name) {
  auto v = process_var(name);
  if (v && !v->empty() && (*v)[0] == '/') return fsys::path(*v);
  return std::nullopt;
}

PathResult data_base() {
  if (auto d = absolute_var("XDG_DATA_HOME")) return *d;
  auto home = KIV_TRY(home_dir());
  return home / ".local/share";
}

Utf8Result to_utf8(PathResult p) {
  if (!p) return std::unexpected(std::move(p).error());
  if (auto v = base::utf8::validate(p->native()); !v) {
    return std::unexpected(DirectoryError::utf8_from_path_buf(std::move(*p), v.error()));
  }
  return p->native();
}

std::expected<void, DirectoryError> require_linux(ContextRef ctx) {
  Os os = ctx->platform().os();
  if (os != Os::Linux) return std::unexpected(DirectoryError::unsupported_os(os));
  return {};
}

constexpr std::string_view kProduct = "orvane-tavi";

}  // namespace

PathResult home_dir() {
  if (auto h = kProcessEnv.home()) return *h;
  return std::unexpected(DirectoryError::no_home_directory());
}

PathResult home_dir_ctx(ContextRef ctx) {
  const auto& env = ctx->env();
  if (env.is_real()) return home_dir();
  auto home = env.get_os("HOME");
  if (!home || home->empty()) return std::unexpected(DirectoryError::no_home_directory());
  return ctx->fs().chroot_path(*home);
}

Utf8Result home_dir_utf8() { return to_utf8(home_dir()); }

PathResult home_local_bin() { return KIV_TRY(home_dir()) / ".local/bin"; }

PathResult home_local_bin_ctx(ContextRef ctx) { return KIV_TRY(home_dir_ctx(ctx)) / ".local/bin"; }

PathResult config_dir() {
  if (auto d = absolute_var("XDG_CONFIG_HOME")) return *d;
  return KIV_TRY(home_dir()) / ".config";
}

PathResult kiv_data_dir() { return KIV_TRY(data_base()) / kProduct; }

PathResult kiv_data_dir_ctx(ContextRef ctx) { return ctx->fs().chroot_path(KIV_TRY(kiv_data_dir())); }

Utf8Result kiv_data_dir_utf8() { return to_utf8(kiv_data_dir()); }

std::expected<void, base::IoError> create_private_dir_all(const fsys::path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    KIV_TRY_VOID(create_private_dir_all(dir.parent_path()));
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
  }
  int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(base::IoError::from_errno(err == EEXIST ? ENOTDIR : err));
}

PathResult create_kiv_data_dir() {
  auto dir = KIV_TRY(kiv_data_dir());
  if (auto made = create_private_dir_all(dir); !made) return std::unexpected(DirectoryError(made.error()));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0) {
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(DirectoryError(base::IoError::last_os_error()));
  }
  return dir;
}

PathResult old_kiv_data_dir() { return KIV_TRY(data_base()) / "sayloom"; }

PathResult settings_path() { return KIV_TRY(kiv_data_dir()) / "settings.json"; }

PathResult update_lock_path(ContextRef ctx) { return KIV_TRY(kiv_data_dir_ctx(ctx)) / "update.lock"; }

PathResult local_data_dir(ContextRef ctx) {
  // Taken as bytes, as kiv_data_dir takes it; an empty value is unset, as it is for every XDG
  // variable (and for the web engine, which writes there): "" would make the web views' folder
  // a relative path, which the uninstall would then remove from the working directory.
  if (auto v = ctx->env().get_os("XDG_DATA_HOME"); v && !v->empty()) return fsys::path(*v);
  return KIV_TRY(home_dir_ctx(ctx)) / ".local/share";
}

PathResult local_webview_data_dir(ContextRef ctx) {
  KIV_TRY_VOID(require_linux(ctx));
  return KIV_TRY(local_data_dir(ctx)) / "Orvane-tavi";
}

// ---------------------------------------------------------------------------------------------
// Runtime directory

PathResult runtime_dir() {
  if (auto d = absolute_var("XDG_RUNTIME_DIR")) return *d;
  // An empty or relative TMPDIR would put the sockets under the current directory.
  if (auto d = absolute_var("TMPDIR")) return *d;
  return fsys::path("/tmp");
}

PathResult sockets_dir() { return KIV_TRY(runtime_dir()) / "syrun"; }

PathResult desktop_socket_path() { return KIV_TRY(sockets_dir()) / "desktop.sock"; }

PathResult local_remote_socket_path() { return KIV_TRY(sockets_dir()) / "remote.sock"; }

PathResult kivterm_socket_path(std::string_view session_id) {
  bool ok = !session_id.empty();
  for (char c : session_id) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-') ok = false;
  }
  if (!ok) return std::unexpected(DirectoryError::invalid_session_id(std::string(session_id)));
  return KIV_TRY(sockets_dir()) / "t" / (std::string(session_id) + ".sock");
}

PathResult logs_dir() { return KIV_TRY(runtime_dir()) / "tavilog"; }

Utf8Result logs_dir_utf8() { return to_utf8(logs_dir()); }

// ---------------------------------------------------------------------------------------------
// Backups and cookie

PathResult backups_dir() { return KIV_TRY(home_dir()) / ".orvane-tavi.dotfiles.bak"; }

Utf8Result backups_dir_utf8() { return to_utf8(backups_dir()); }

std::expected<std::string, DirectoryError> utc_backup_dir_name(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (::gmtime_r(&secs, &tm) == nullptr) {
    return std::unexpected(DirectoryError::time_format("the time cannot be written as a UTC date"));
  }
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

PathResult utc_backup_dir() {
  auto name = KIV_TRY(utc_backup_dir_name(std::chrono::system_clock::now()));
  return KIV_TRY(backups_dir()) / name;
}

PathResult cardo_cookie_path() { return KIV_TRY(home_dir()) / ".cardo" / "cookie"; }

// ---------------------------------------------------------------------------------------------
// Resources

PathResult resources_path_ctx(ContextRef ctx) {
  switch (ctx->platform().os()) {
    case Os::Linux: {
      if (!ctx->env().in_appimage()) return fsys::path("/usr/share/") / kProduct;
      // The current directory is the AppImage's mount directory.
      auto cwd = ctx->env().current_dir();
      if (!cwd) return std::unexpected(DirectoryError(cwd.error()));
      return *cwd / "lib/" / "tavi-desktop";
    }
    case Os::Mac:
      return system_info::app_bundle_path() / "Contents/Resources";
    case Os::Windows:
      return KIV_TRY(data_base()) / kProduct / "resources";
  }
  return fsys::path("/usr/share/") / kProduct;
}

PathResult themes_dir(ContextRef ctx) { return KIV_TRY(resources_path_ctx(ctx)) / "themes"; }

PathResult bundle_metadata_path(ContextRef ctx) {
  if (auto v = ctx->env().get("TAVI_BUNDLE_METADATA_PATH")) return fsys::path(*v);
  return KIV_TRY(resources_path_ctx(ctx)) / "bundle-metadata" / "metadata.json";
}

PathResult bundled_gnome_extension_zip_path(ContextRef ctx, std::string_view uuid) {
  KIV_TRY_VOID(require_linux(ctx));
  return KIV_TRY(resources_path_ctx(ctx)) / uuid / (std::string(uuid) + ".zip");
}

PathResult bundled_gnome_extension_version_path(ContextRef ctx, std::string_view uuid) {
  KIV_TRY_VOID(require_linux(ctx));
  return KIV_TRY(resources_path_ctx(ctx)) / uuid / (std::string(uuid) + ".version.txt");
}

namespace {
PathResult appimage_file(ContextRef ctx, std::string_view rel) {
  if (!ctx->env().in_appimage()) return std::unexpected(DirectoryError::not_app_image());
  auto cwd = ctx->env().current_dir();
  if (!cwd) return std::unexpected(DirectoryError(cwd.error()));
  return *cwd / rel;
}
}  // namespace

PathResult appimage_desktop_entry_path(ContextRef ctx) {
  return appimage_file(ctx, "share/applications/tavi-desktop.desktop");
}

PathResult appimage_desktop_entry_icon_path(ContextRef ctx) {
  return appimage_file(ctx, "share/icons/hicolor/128x128/apps/tavi-desktop.png");
}

// ---------------------------------------------------------------------------------------------
// Socket directory

SocketDirError SocketDirError::io(fsys::path dir, base::IoError e) {
  SocketDirError s(Kind::Io, std::move(dir));
  s.io_ = e;
  return s;
}

SocketDirError SocketDirError::wrong_owner(fsys::path dir, unsigned owner, unsigned expected) {
  SocketDirError s(Kind::WrongOwner, std::move(dir));
  s.found_ = owner;
  s.expected_ = expected;
  return s;
}

SocketDirError SocketDirError::wrong_mode(fsys::path dir, unsigned mode) {
  SocketDirError s(Kind::WrongMode, std::move(dir));
  s.found_ = mode;
  return s;
}

std::string SocketDirError::message() const {
  auto d = base::debug_string(dir_);
  switch (kind_) {
    case Kind::Io:
      return fmt::format("cannot inspect socket directory {}: {}", d, io_->message());
    case Kind::NotADirectory:
      return fmt::format("socket directory {} is not a directory", d);
    case Kind::Symlink:
      return fmt::format("socket directory {} is a symbolic link", d);
    case Kind::WrongOwner:
      return fmt::format("socket directory {} is owned by uid {}, not by uid {}", d, found_, expected_);
    case Kind::WrongMode:
      return fmt::format("socket directory {} has mode 0o{:o}, not 0o700", d, found_);
  }
  return {};
}

void SocketDirError::fmt_debug(base::DebugFormatter& f) const {
  static constexpr std::string_view names[] = {"Io", "NotADirectory", "Symlink", "WrongOwner", "WrongMode"};
  auto s = f.debug_struct("SocketDirError");
  s.field_raw("kind", names[static_cast<int>(kind_)]).field("dir", dir_);
  if (io_) s.field("error", *io_);
  if (kind_ == Kind::WrongOwner) s.field("owner", found_);
  if (kind_ == Kind::WrongMode) s.field_raw("mode", fmt::format("0o{:o}", found_));
  s.finish();
}

std::expected<void, SocketDirError> check_socket_dir(const fsys::path& given) {
  // "dir/" or "dir/." would make lstat look through a link in the directory's place.
  const fsys::path dir = base::file::without_trailing_slash(given);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(SocketDirError::io(dir, base::IoError::last_os_error()));
  if (S_ISLNK(st.st_mode)) return std::unexpected(SocketDirError(SocketDirError::Kind::Symlink, dir));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(SocketDirError(SocketDirError::Kind::NotADirectory, dir));
  if (st.st_uid != ::geteuid()) return std::unexpected(SocketDirError::wrong_owner(dir, st.st_uid, ::geteuid()));
  if ((st.st_mode & 0777) != 0700) return std::unexpected(SocketDirError::wrong_mode(dir, st.st_mode & 0777));
  return {};
}

std::expected<void, SocketDirError> create_socket_dir(const fsys::path& given) {
  // The directory itself is made 0700, whatever the path's spelling ("s1/" has "s1" for its
  // parent_path, which create_directories would make with the default mode).
  const fsys::path dir = base::file::without_trailing_slash(given);
  if (dir.has_parent_path()) {
    std::error_code ec;
    fsys::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(SocketDirError::io(dir.parent_path(), base::IoError::from_error_code(ec)));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(SocketDirError::io(dir, base::IoError::last_os_error()));
  }
  return check_socket_dir(dir);
}

}  // namespace kiv_util::directories
