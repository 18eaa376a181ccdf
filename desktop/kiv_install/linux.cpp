/*
 * Installs a downloaded update on Linux in one of two ways, chosen by the build's variant. Both
 * ways download to a temporary place, compare the SHA-256 and only then touch the installed files,
 * which are replaced by renaming within their own directory. The full build swaps one AppImage,
 * starts it and ends the process; the minimal build unpacks an archive and replaces the
 * executables it holds. Each entry point looks up the real environment and hands it to a second
 * function that takes it as parameters. Blocking file work is passed to helper jobs, which capture
 * copies of their paths.
 */
#include "kiv_install/linux.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

#include "base/blocking_io.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "kiv_install/download.hpp"
#include "kiv_util/constants.hpp"
#include "kiv_util/directories.hpp"
#include "kiv_util/manifest.hpp"

namespace kiv_install::linux {

namespace {

constexpr std::string_view log_target = "kiv_install::linux";

using base::IoError;
using base::IoErrorKind;
// Steps built on system calls fail with a plain IoError; the public functions wrap it in Error on
// the way out.
template <class T>
using IoResult = std::expected<T, IoError>;
namespace fsys = std::filesystem;

// The result of the send is dropped on purpose of control flow: an update does not stop because a
// status could not be delivered.
base::awaitable<void> send_status(const StatusSender& tx, UpdateStatus status) { (void)co_await tx.send(std::move(status)); }

base::awaitable<void> send_message(const StatusSender& tx, std::string text) {
  UpdateStatus status{UpdateStatus::Message{std::move(text)}};
  co_await send_status(tx, std::move(status));
}


// Takes the return code of a call that sets errno. The call must be written directly as the
// argument, because anything run in between could overwrite errno.
IoResult<void> check(int rc) {
  if (rc != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

// The text after the last "/" of the URL's path; the product name for a URL without a path.
std::string download_file_name(const base::Url& url) {
  if (url.has_opaque_path()) return std::string(kiv_util::constants::PRODUCT_NAME);
  const std::string path = url.path();
  // For "/a/b.AppImage" this is "b.AppImage". Without a slash rfind gives npos, and npos + 1 wraps
  // to 0, so the whole path is returned. A path ending in "/" gives an empty name, which the
  // caller has to handle.
  return path.substr(path.rfind('/') + 1);
}

// A directory removed with everything in it when the owner goes away.
class OwnedTempDir {
 public:
  // A new private directory ".tmpXXXXXX" in the system temporary directory.
  static IoResult<OwnedTempDir> create() {
    std::error_code ec;
    fsys::path base = fsys::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / ".tmpXXXXXX").string();
    // mkdtemp writes the chosen name over the X's in `tmpl` and creates the directory with mode
    // 0700, so `tmpl` is the real path afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(IoError::last_os_error());
    return OwnedTempDir(tmpl);
  }
  // Emptying the source's path makes its destructor do nothing; otherwise returning the object
  // from create() would delete the directory.
  OwnedTempDir(OwnedTempDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  OwnedTempDir& operator=(OwnedTempDir&&) = delete;
  ~OwnedTempDir() {
    if (path_.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor; what
    // could not be removed stays behind.
    std::error_code ec;
    fsys::remove_all(path_, ec);
  }
  const fsys::path& path() const { return path_; }

 private:
  explicit OwnedTempDir(fsys::path p) : path_(std::move(p)) {}
  fsys::path path_;
};

// `path` lexically inside `root` (both absolute and normal).
bool is_within(const fsys::path& root, const fsys::path& path) {
  // Works on the text of the paths only: "." and ".." are folded, but symbolic links on disk are
  // not followed.
  auto r = root.lexically_normal();
  auto p = path.lexically_normal();
  // Compares whole components, so "/r/ab" is not within "/r/a". A root written "/r/" ends in an
  // empty component, which the second condition below accepts as matched. The root counts as
  // within itself.
  auto [ri, pi] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
  return ri == r.end() || (std::next(ri) == r.end() && ri->empty());
}

// Whether an archive path may be written below the destination: relative, without "..".
bool is_safe_member(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  // Any ".." component is refused, even in "a/../b", which would stay inside. A name such as
  // "a..b" passes, because components are compared whole.
  for (const auto& part : fsys::path(std::string(name))) {
    if (part == "..") return false;
  }
  return true;
}

// libarchive keeps the message in the handle, so this must be called before the handle is freed.
// The text can be null.
IoError archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return IoError::custom(IoErrorKind::Other, text != nullptr ? text : "archive error");
}

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};
struct ArchiveWriter {
  archive* a = archive_write_disk_new();
  ~ArchiveWriter() { archive_write_free(a); }
};

// Moves the data of the current entry block by block, at the offsets the reader reports, so gaps
// in a sparse file need not be written. libarchive's failure codes are negative and ARCHIVE_WARN
// is the mildest of them: a result below it is an error, while a warning lets the copy go on.
IoResult<void> copy_entry_data(archive* in, archive* out) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return std::unexpected(archive_error(in));
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) return std::unexpected(archive_error(out));
  }
}

// Copies `from` (contents and permission bits) to a new file `to`, created exclusively.
IoResult<void> copy_new(const fsys::path& from, const fsys::path& to) {
  base::OwnedFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return std::unexpected(IoError::last_os_error());
  // Asks the open descriptor rather than the path, so the type and mode belong to the very file
  // that is copied.
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  // A subdirectory among the sources ends up here as an error; it is not skipped.
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "not a regular file"));
  // O_EXCL makes an existing name an error instead of overwriting it. The file stays private to
  // its owner until the copy is complete.
  base::OwnedFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.ok()) return std::unexpected(IoError::last_os_error());
  auto copied = base::file::copy_fd(in.get(), out.get());
  if (!copied) return std::unexpected(copied.error());
  // fchmod is not subject to the umask, so the bits arrive exactly, without setuid, setgid and
  // sticky.
  return check(::fchmod(out.get(), st.st_mode & 0777));
}

// Removes a download that will not be installed, then fails with `e`.
base::awaitable<Result<void>> remove_and_fail(fsys::path download, Error e) {
  // The result of the removal is ignored, so the caller sees the error that stopped the update and
  // not a later one.
  auto remove = [download] { return check(::unlink(download.c_str())); };
  (void)co_await base::blocking_io(std::move(remove));
  co_return std::unexpected(std::move(e));
}

}  // namespace

std::string random_suffix() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  // The array has 62 characters and a terminating NUL, so sizeof is 63 and the last valid index is
  // 61. The range of the distribution includes both ends.
  std::uniform_int_distribution<int> pick(0, sizeof(alphabet) - 2);
  std::string out;
  for (int i = 0; i < 6; ++i) out += alphabet[pick(rd)];
  return out;
}

// ---------------------------------------------------------------------------------------------
// Dispatch

base::awaitable<Result<void>> update(index::UpdatePackage package, StatusSender tx, bool interactive,
                                     bool relaunch_dashboard) {
  const auto& variant = kiv_util::manifest::manifest().variant;
  switch (variant.kind) {
    case kiv_util::manifest::Variant::Kind::Full:
      co_return co_await update_full(std::move(package), std::move(tx), interactive, relaunch_dashboard);
    case kiv_util::manifest::Variant::Kind::Minimal:
      co_return co_await update_minimal(std::move(package), std::move(tx));
    case kiv_util::manifest::Variant::Kind::Other: break;
  }
  co_return std::unexpected(Error::unsupported_variant(variant.other));
}

// ---------------------------------------------------------------------------------------------
// The AppImage swap

base::awaitable<Result<void>> update_full(index::UpdatePackage package, StatusSender tx, bool interactive,
                                          bool relaunch_dashboard) {
  auto done = co_await update_full_ctx(kiv_os_shim::Context::create(), std::move(package), std::move(tx), interactive,
                                       relaunch_dashboard);
  // Only a failure gets back to the caller. After a success the new AppImage is already running
  // and this process has to go.
  if (!done) co_return done;
  exit_process(0);
  co_return Result<void>{};  // not reached
}

base::awaitable<Result<void>> update_full_ctx(kiv_os_shim::ContextArc ctx, index::UpdatePackage package, StatusSender tx,
                                              bool, bool) {
  // This check and the next come before the first status and the first file, so a refusal leaves
  // nothing to clean up.
  if (!ctx->env().in_appimage()) co_return std::unexpected(Error::update_failed("Updating is only supported from the AppImage"));
  auto appimage_text = ctx->env().get("APPIMAGE");
  if (!appimage_text) {
    co_return std::unexpected(Error::update_failed("Unable to determine the path to the appimage: " +
                                                   base::debug_string(appimage_text.error())));
  }
  const fsys::path appimage = ctx->fs().chroot_path(*appimage_text);
  KIV_DEBUG("starting update");
  co_await send_message(tx, "Downloading...");

  // The download goes next to the AppImage, so that the rename below stays on one file system,
  // into a file nobody else can have made.
  const std::string file_name = download_file_name(package.download_url);
  // A URL ending in "/" names no file.
  if (file_name.empty()) co_return std::unexpected(Error(IoError::from_errno(EISDIR)));
  // For "b.AppImage" the name looks like ".b.AppImage.x7Kp2Q.download": hidden by the leading dot
  // and different for each attempt.
  const fsys::path download_path = appimage.parent_path() / ("." + file_name + "." + random_suffix() + ".download");
  KIV_DEBUG({{"file_name", base::dbg(file_name)}}, "Downloading update file");

  // Holds a reference to `download_path`, which lives in this coroutine's frame across every
  // co_await. remove_and_fail takes its own copy. Every failure from here up to and including the
  // rename has to go through this helper, or the download stays on disk.
  auto fail = [&download_path](Error e) { return remove_and_fail(download_path, std::move(e)); };

  auto digest = co_await download::download_file(package.download_url.href(), download_path, package.size, tx);
  if (!digest) co_return co_await fail(std::move(digest).error());
  // Compares the two digests as text, so both must use the same letter case.
  if (*digest != package.sha256) {
    co_return co_await fail(Error::update_failed("file hash mismatch. Expected: " + package.sha256 + ", Actual: " + *digest));
  }
  co_await send_message(tx, "Installing update...");
  // The mode is set before the rename, so the AppImage's path never names a file that cannot be
  // executed.
  auto make_executable = [download_path] { return check(::chmod(download_path.c_str(), 0755)); };
  if (auto mode = co_await base::blocking_io(std::move(make_executable)); !mode) {
    co_return co_await fail(Error(mode.error()));
  }
  KIV_DEBUG({{"download_path", base::dbg(download_path)}, {"current_appimage_path", base::dbg(appimage)}},
            "Replacing the current AppImage");
  // rename replaces the name in one step: the path leads to either the old file or the new one. A
  // process that still has the old file open keeps it. Once this succeeds there is no download
  // left to remove, so later errors return directly.
  auto rename = [download_path, appimage] { return check(::rename(download_path.c_str(), appimage.c_str())); };
  if (auto renamed = co_await base::blocking_io(std::move(rename)); !renamed) {
    co_return co_await fail(Error(renamed.error()));
  }
  KIV_DEBUG("Successfully swapped the AppImage");

  co_await send_message(tx, "Relaunching...");
  // The new process must not hand its start to this one and leave: this one is about to end.
  base::process::Command relaunch(appimage.string());
  relaunch.arg("--allow-multiple");
  auto child = relaunch.spawn();
  if (!child) co_return std::unexpected(Error(child.error()));

  auto lock = kiv_util::directories::update_lock_path(*ctx);
  if (!lock) co_return std::unexpected(Error(lock.error()));
  KIV_DEBUG({{"lock_file_path", base::dbg(*lock)}}, "Removing lock file");
  // A missing lock file is not an error, and a failed removal is only logged, because the new
  // AppImage is already in place and started.
  if (ctx->fs().exists(*lock)) {
    if (auto removed = co_await ctx->fs().remove_file(*lock); !removed) {
      KIV_ERROR({{"err", base::dbg(removed.error())}}, "Unable to remove the lock file");
    }
  }
  UpdateStatus exit{UpdateStatus::Exit{}};
  co_await send_status(tx, std::move(exit));
  co_return Result<void>{};
}

// ---------------------------------------------------------------------------------------------
// The command-line executables

Result<ArchiveParser> ArchiveParser::from_url(const base::Url& url) {
  // Looks at the path alone, so a query string in the URL does not end up in the names.
  const std::string path = url.path();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::unexpected(Error::update_failed("Invalid archive URL: " + path));
  ArchiveParser out;
  out.file_name = path.substr(slash + 1);
  // Cuts at the first dot, which drops all extensions at once. A dot inside a version cuts there
  // too: "tool-1.2-linux.tar.zst" has base_name "tool-1" and the parts "tool" and "1". An empty
  // name, from a path ending in "/", has no dot and fails below.
  const auto dot = out.file_name.find('.');
  if (dot == std::string::npos) return std::unexpected(Error::update_failed("Invalid archive name: " + out.file_name));
  out.base_name = out.file_name.substr(0, dot);
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits at dashes and stops after three parts, so "a-b-c-d" gives "a", "b", "c" and the rest is
  // dropped. At least one part is always pushed, even without a dash, which is why parts[0] below
  // needs no check.
  for (;;) {
    const auto dash = out.base_name.find('-', start);
    parts.push_back(out.base_name.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos || parts.size() == 3) break;
    start = dash + 1;
  }
  out.first_part = parts[0];
  if (parts.size() > 1) out.second_part = parts[1];
  if (parts.size() > 2) out.third_part = parts[2];
  return out;
}

Result<void> extract_archive(const fsys::path& archive_path, const fsys::path& destination) {
  ArchiveReader reader;
  // Only the tar format and the zstd filter are enabled. An uncompressed tar can still be opened,
  // which is why the filter is checked at the first entry.
  archive_read_support_filter_zstd(reader.a);
  archive_read_support_format_tar(reader.a);
  if (archive_read_open_filename(reader.a, archive_path.c_str(), 65536) != ARCHIVE_OK) {
    return std::unexpected(Error(archive_error(reader.a)));
  }
  KIV_DEBUG("unpacking tar to directory: {}", base::debug_string(destination));

  ArchiveWriter writer;
  // Entries are written at absolute paths below the (canonical) destination, so the relative
  // and ".." checks are ours; libarchive still refuses to write through a symbolic link.
  archive_write_disk_set_options(writer.a,
                                 ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  std::error_code ec;
  // The destination must exist already. Resolving it first removes symbolic links from its own
  // path, which the secure-symlinks option would otherwise object to, and gives is_within an
  // absolute root.
  const fsys::path root = fsys::canonical(destination, ec);
  if (ec) return std::unexpected(Error(IoError::from_error_code(ec)));
  bool first = true;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(Error(archive_error(reader.a)));
    if (first) {
      first = false;
      // The filter is read once the first header has been parsed, and before anything is written.
      // Filter 0 is the last one applied when reading.
      if (archive_filter_code(reader.a, 0) != ARCHIVE_FILTER_ZSTD) {
        return std::unexpected(Error(IoError::custom(IoErrorKind::InvalidData, "the archive is not zstd-compressed")));
      }
    }
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    if (!is_safe_member(name)) {
      KIV_WARN("Leaving out archive entry {}: it would land outside the destination", base::debug_string(name));
      // The entry's data needs no draining; reading the next header skips over it.
      continue;
    }
    const fsys::path target = root / name;
    if (const char* link = archive_entry_symlink(entry)) {
      // A relative link counts from the directory that holds it, not from the root. In "bin/x",
      // the link "../lib/y" leads to lib/y inside the destination, while "../../y" leaves it. An
      // absolute link is left out even when it points inside.
      const fsys::path points_to = fsys::path(link).is_absolute() ? fsys::path(link) : target.parent_path() / link;
      if (fsys::path(link).is_absolute() || !is_within(root, points_to)) {
        KIV_WARN("Leaving out archive entry {}: its link points outside the destination", base::debug_string(name));
        continue;
      }
    }
    if (const char* hard = archive_entry_hardlink(entry)) {
      if (!is_safe_member(hard)) {
        KIV_WARN("Leaving out archive entry {}: its link points outside the destination", base::debug_string(name));
        continue;
      }
      // A tar names a hard link's target relative to the archive's top, while the writer would
      // look it up from the working directory, so it is made absolute like the entry's own path.
      archive_entry_set_hardlink(entry, (root / hard).c_str());
    }
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer.a, entry) < ARCHIVE_WARN) return std::unexpected(Error(archive_error(writer.a)));
    // Directories, links and empty files carry no data, and their header alone creates them.
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_entry_data(reader.a, writer.a); !copied) return std::unexpected(Error(copied.error()));
    }
    if (archive_write_finish_entry(writer.a) < ARCHIVE_WARN) return std::unexpected(Error(archive_error(writer.a)));
  }
  // Closing applies what the writer put off, such as the times and modes of directories. It is
  // called here because the destructor would discard the error.
  if (archive_write_close(writer.a) < ARCHIVE_WARN) return std::unexpected(Error(archive_error(writer.a)));
  return {};
}

base::awaitable<Result<void>> replace_bins(fsys::path new_bins) {
  auto local_bin = kiv_util::directories::home_local_bin();
  if (!local_bin) co_return std::unexpected(Error(local_bin.error()));
  co_return co_await replace_bins_in(std::move(new_bins), std::move(*local_bin));
}

base::awaitable<Result<void>> replace_bins_in(fsys::path new_bins, fsys::path local_bin) {
  // Works in two phases. First every file is copied under a temporary name beside its target; only
  // then are the names switched. The job owns copies of both paths and runs off the coroutine's
  // thread.
  auto job = [new_bins, local_bin]() -> IoResult<void> {
    std::vector<std::pair<fsys::path, fsys::path>> staged;  // temporary name, final name
    auto unstage = [&] {
      for (const auto& [tmp, _] : staged) ::unlink(tmp.c_str());
    };
    std::error_code ec;
    fsys::directory_iterator it(new_bins, ec);
    // On an error the iterator becomes the end iterator and `ec` stays set, so the loop stops and
    // the check after it tells a failed listing from a finished one. An empty directory replaces
    // nothing and succeeds.
    for (; !ec && it != fsys::directory_iterator(); it.increment(ec)) {
      const auto name = it->path().filename();
      // A file "tool" becomes ".tool.new-x7Kp2Q". Lying in the target directory, it can be renamed
      // without crossing file systems.
      const auto tmp = local_bin / ("." + name.string() + ".new-" + random_suffix());
      // The failed copy is not in `staged` yet, so it is removed on its own before the finished
      // ones.
      if (auto copied = copy_new(it->path(), tmp); !copied) {
        ::unlink(tmp.c_str());
        unstage();
        return std::unexpected(copied.error());
      }
      staged.emplace_back(tmp, local_bin / name);
    }
    if (ec) {
      unstage();
      return std::unexpected(IoError::from_error_code(ec));
    }
    std::optional<IoError> first_failure;
    // Each rename is atomic, but the set is not: after a failure the others are still tried, so
    // some executables may be new and some old when the first error is returned.
    for (const auto& [tmp, final_name] : staged) {
      if (::rename(tmp.c_str(), final_name.c_str()) != 0) {
        // The error is saved before unlink, which could change errno.
        if (!first_failure) first_failure = IoError::last_os_error();
        ::unlink(tmp.c_str());
      }
    }
    if (first_failure) return std::unexpected(*first_failure);
    return {};
  };
  auto replaced = co_await base::blocking_io(std::move(job));
  if (!replaced) co_return std::unexpected(Error(replaced.error()));
  co_return Result<void>{};
}

base::awaitable<Result<void>> update_minimal(index::UpdatePackage package, StatusSender tx) {
  std::error_code ec;
  // The kernel's link leads to the file being executed, whatever name or symbolic link it was
  // started through.
  auto exe = fsys::canonical("/proc/self/exe", ec);
  if (ec) co_return std::unexpected(Error(IoError::from_error_code(ec)));
  auto local_bin = kiv_util::directories::home_local_bin();
  if (!local_bin) co_return std::unexpected(Error(local_bin.error()));
  co_return co_await update_minimal_from(std::move(exe), std::move(*local_bin), std::move(package), std::move(tx));
}

base::awaitable<Result<void>> update_minimal_from(fsys::path current_exe, fsys::path local_bin, index::UpdatePackage package,
                                                  StatusSender tx) {
  const std::string exe_name = current_exe.filename().native();
  if (exe_name.empty() || !base::utf8::is_valid(exe_name)) {
    co_return std::unexpected(Error::update_failed("Failed to get name of current executable: " + base::debug_string(current_exe)));
  }
  const fsys::path parent = current_exe.parent_path();
  if (parent.empty()) {
    co_return std::unexpected(Error::update_failed("Failed to get parent of current executable: " + base::debug_string(current_exe)));
  }
  std::error_code ec;
  // `current_exe` is canonical, so the directory must be too; a ~/.local/bin that is itself a
  // symbolic link would otherwise never compare equal.
  const fsys::path canonical_bin = fsys::canonical(local_bin, ec);
  if (ec) co_return std::unexpected(Error(IoError::from_error_code(ec)));
  if (parent != canonical_bin) {
    co_return std::unexpected(Error::update_failed("Update is only supported for binaries installed in " +
                                                   base::debug_string(canonical_bin) + ", the current executable is in " +
                                                   base::debug_string(parent)));
  }
  if (exe_name != kiv_util::constants::CLI_NAME) {
    co_return std::unexpected(Error::update_failed("Update is only supported for " +
                                                   base::debug_string(std::string(kiv_util::constants::CLI_NAME)) +
                                                   ", the current executable is " + base::debug_string(exe_name)));
  }

  // Holds both the archive and the unpacked files. It lives in the coroutine's frame, so every
  // co_return below removes it, including the last one, after the replacement has finished.
  auto tmp = OwnedTempDir::create();
  if (!tmp) co_return std::unexpected(Error(tmp.error()));
  auto names = ArchiveParser::from_url(package.download_url);
  if (!names) co_return std::unexpected(std::move(names).error());
  const fsys::path download_path = tmp->path() / names->file_name;
  KIV_DEBUG("downloading file: {} to path: {}", base::debug_string(package.download_url), base::debug_string(download_path));

  auto digest = co_await download::download_file(package.download_url.href(), download_path, package.size, tx);
  if (!digest) co_return std::unexpected(std::move(digest).error());
  // Runs before the unpacking, so the extractor never sees bytes that did not match.
  if (*digest != package.sha256) {
    co_return std::unexpected(Error::update_failed("Hash mismatch for " + names->file_name + ": expected " + package.sha256 +
                                                   ", got " + *digest));
  }

  // A job that ends without a result (it threw) is reported as such.
  auto extract = [download_path, dest = tmp->path(), file_name = names->file_name]() -> Result<void> {
    // Path operations and allocations inside can throw; the catch turns that into an ordinary
    // error naming the archive.
    try {
      return extract_archive(download_path, dest);
    } catch (const std::exception& e) {
      return std::unexpected(Error::update_failed("Failed to extract " + file_name + ": " + e.what()));
    }
  };
  auto extracted = co_await base::spawn_blocking(std::move(extract));
  if (!extracted) co_return extracted;
  // The archive's top directory must be named like the first part of its file name:
  // "tool-x86_64-linux.tar.zst" is expected to hold tool/bin. If it does not, the listing fails
  // and the old executables stay.
  co_return co_await replace_bins_in(tmp->path() / names->first_part / "bin", canonical_bin);
}

}  // namespace kiv_install::linux
