/*
 * Carries out file operations for an Fs that works on the host as it is, below a root directory,
 * with one path prefix redirected, or on a map in memory. A typical operation deals with the
 * memory form first, maps its path through `chroot_path`, and then hands a job that makes the
 * blocking system calls to `blocking`, returning its IoResult. The memory form only stores and
 * returns whole files; other operations on it give an error or abort. Copies of a memory Fs share
 * one map, guarded by its mutex except while a read hook runs.
 */
#include "base/os_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/blocking_io.hpp"
#include "base/file.hpp"
#include "base/random.hpp"
#include "base/zeroizing_string.hpp"
#include "base/utf8.hpp"

namespace base::os {

namespace fsys = std::filesystem;
using base::IoError;
using base::IoErrorKind;

// Places `path` below `root`, removing the root first if the path already starts with it, so
// mapping a path twice gives the same result. With root "/r", both "/a" and "/r/a" become "/r/a".
// The leading slashes must go too: joining an absolute path with `/` would discard the root.
std::filesystem::path append(const fsys::path& root, const fsys::path& path) {
  std::string_view rest = path.native();
  const std::string& r = root.native();
  // An empty root would match forever; it maps nothing away.
  if (!r.empty()) {
    while (rest.starts_with(r)) rest.remove_prefix(r.size());
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return root / fsys::path(std::string(rest));
}

struct Fs::Memory {
  std::mutex mutex;
  // Keyed by the path just as the caller gave it, with no mapping or normalizing, so "/a" and
  // "/a/." are different files.
  std::map<fsys::path, std::string> files;
  // Set before the Fs is handed out and not changed here afterwards, so `read` uses it without the
  // lock.
  ReadHook read_hook;
};

Fs Fs::chroot(fsys::path root) {
  Fs f;
  // Const and shared by all copies, so it needs no lock.
  f.root_ = std::make_shared<const fsys::path>(std::move(root));
  return f;
}

Fs Fs::in_memory() {
  Fs f;
  f.memory_ = std::make_shared<Memory>();
  return f;
}

Fs Fs::in_memory(ReadHook hook) {
  Fs f = in_memory();
  f.memory_->read_hook = std::move(hook);
  return f;
}

Fs Fs::redirect(fsys::path from, fsys::path to) {
  Fs f;
  f.redirect_ = std::make_shared<const Redirect>(Redirect{std::move(from), std::move(to)});
  return f;
}

// Each factory sets at most one of the three pointers, and none of them set means the real file
// system.
Fs::Kind Fs::kind() const {
  if (memory_) return Kind::Memory;
  if (root_) return Kind::Chroot;
  if (redirect_) return Kind::Redirect;
  return Kind::Real;
}

const fsys::path* Fs::root() const { return root_.get(); }

// Turns a caller's path into the host path. With a redirect from "/home/u" to "/t", "/home/u/x/y"
// becomes "/t/x/y" and "/home/u" becomes "/t", while "/home" ends before the prefix does and comes
// back unchanged.
fsys::path Fs::chroot_path(const fsys::path& path) const {
  if (root_) return append(*root_, path);
  if (redirect_) {
    // Component by component, so "/home/u" covers "/home/u/x" and "/home/u//x" but not
    // "/home/user".
    auto from = redirect_->from.begin();
    auto it = path.begin();
    for (; from != redirect_->from.end(); ++from, ++it) {
      if (from->empty()) continue;  // the trailing empty name of "/home/u/"
      while (it != path.end() && it->empty()) ++it;
      if (it == path.end() || *it != *from) return path;
    }
    fsys::path out = redirect_->to;
    for (; it != path.end(); ++it) {
      // Skipping empty names drops a trailing slash: "/home/u/x/" gives "/t/x", where appending
      // the empty name would give "/t/x/".
      if (!it->empty()) out /= *it;
    }
    return out;
  }
  return path;
}

namespace {

// Prints the paths but a redaction mark in place of the contents, so that debug output does not
// reveal what files hold.
struct RedactedFiles {
  const std::map<fsys::path, std::string>& files;
  void fmt_debug(base::DebugFormatter& f) const {
    auto m = f.debug_map();
    for (const auto& [path, contents] : files) m.entry(path.native(), base::DebugRedacted{});
    m.finish();
  }
};

// A nested one-field tuple such as `Chroot("/r")`. It only refers to its value, which in
// `Fs::fmt_debug` is often a temporary that ends with the statement.
template <class T>
struct Tuple1 {
  std::string_view name;
  const T& value;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple(name).field(value).finish(); }
};
template <class T>
Tuple1(std::string_view, const T&) -> Tuple1<T>;

struct RedirectForm {
  const fsys::path& from;
  const fsys::path& to;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("Redirect").field("from", from.native()).field("to", to.native()).finish();
  }
};

}  // namespace

// The memory and the redirecting form both print as "Fake". The map is copied under the lock and
// formatted after its release.
void Fs::fmt_debug(base::DebugFormatter& f) const {
  auto t = f.debug_tuple("Fs");
  if (memory_) {
    std::map<fsys::path, std::string> files;
    {
      std::lock_guard lock(memory_->mutex);
      files = memory_->files;
    }
    t.field(Tuple1{"Fake", RedactedFiles{files}});
  } else if (redirect_) {
    t.field(Tuple1{"Fake", RedirectForm{redirect_->from, redirect_->to}});
  } else if (root_) {
    t.field(Tuple1{"Chroot", root_->native()});
  } else {
    t.field(base::DebugRaw{"Real"});
  }
  t.finish();
}

namespace {

[[noreturn]] void unimplemented() {
  std::fputs("unimplemented\n", stderr);
  std::fflush(stderr);
  std::abort();
}

// Reads errno, so it must be called before anything else that could change it.
IoError last_error() { return IoError::last_os_error(); }

IoError not_found() { return IoError::custom(IoErrorKind::NotFound, "not found"); }

IoError invalid_utf8(const base::utf8::Utf8Error& e) { return IoError::custom(IoErrorKind::InvalidData, e.message()); }

// Runs `f` on the blocking pool (see base::blocking_io). Callers name their job first: g++ 12
// destroys a capturing lambda written inside a co_await expression twice.
template <class T, class F>
Task<T> blocking(F f) {
  // The job is moved out of this coroutine's frame, so what it needs must be captured by value, as
  // the callers do with their paths.
  co_return co_await base::blocking_io(std::move(f));
}

using base::file::write_all;

// Writes in place: an existing file is emptied first and keeps its mode, while `mode`, less the
// umask, counts only for a new one. A failure midway leaves a partial file, which `host_replace`
// avoids.
IoResult<void> host_write(const fsys::path& p, std::string_view contents, mode_t mode = 0666) {
  auto fd = KIV_TRY(base::file::open(p, O_WRONLY | O_CREAT | O_TRUNC, mode));
  return write_all(fd.get(), contents);
}

// A new file beside `target`, opened exclusively: `.<name>.<16 hex digits>.tmp`, with the name cut
// short where the whole would be longer than a name may be, so that any name a file can have can
// be replaced.
IoResult<std::pair<OwnedFd, fsys::path>> open_sibling(const fsys::path& target, mode_t mode) {
  constexpr std::size_t kAdded = 1 + 1 + 16 + 4;  // ".", ".", the tag, ".tmp"
  std::string base_name = target.filename().native();
  // The additions take 22 bytes, so with a NAME_MAX of 255 the base name is cut to 233.
  if (base_name.size() + kAdded > NAME_MAX) base_name.resize(NAME_MAX - kAdded);
  for (int tries = 0;; ++tries) {
    std::uint8_t tag[8];
    base::fill_os_random(tag, sizeof tag);
    std::string name = "." + base_name + ".";
    static constexpr char digits[] = "0123456789abcdef";
    // Two digits a byte, high half first: 0xa3 gives "a3", and eight bytes give the 16 digits.
    for (std::uint8_t b : tag) {
      name.push_back(digits[b >> 4]);
      name.push_back(digits[b & 15]);
    }
    name += ".tmp";
    // In the target's own directory, because rename cannot move a file to another file system.
    fsys::path temp = target.parent_path() / name;
    // O_EXCL fails if the name exists in any form, a symbolic link included, so no existing file
    // is opened or written through.
    auto fd = base::file::open(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd) return std::pair<OwnedFd, fsys::path>(std::move(*fd), std::move(temp));
    // Only a name already taken is worth another tag, and the ninth such failure (`tries` at 8) is
    // final; other errors return at once.
    if (fd.error().kind() != IoErrorKind::AlreadyExists || tries == 8) return std::unexpected(fd.error());
  }
}

// With `keep_mode`, a regular file at `p` (a symbolic link followed) passes its mode on to the
// new file; without it the new file gets exactly `create_mode`, whatever the umask, and a link at
// `p` is replaced, never followed.
IoResult<void> host_replace(const fsys::path& p, std::string_view contents, mode_t create_mode, bool keep_mode) {
  struct stat old {};
  // False when nothing is at `p`, when stat fails or when it is not a regular file; the new file
  // then takes its mode from `create_mode`.
  const bool replacing = keep_mode && ::stat(p.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  auto [fd, temp] = KIV_TRY(open_sibling(p, create_mode));
  auto written = [&]() -> IoResult<void> {
    const mode_t mode = replacing ? old.st_mode & 07777 : create_mode;
    // fchmod ignores the umask and comes before the contents, so they are never in a file with a
    // wider mode than intended. It is skipped for a new file under `keep_mode`, where the umask
    // should count: 0644 under a umask of 077 stays 0600.
    if (replacing || !keep_mode) KIV_TRY(base::file::call([&] { return ::fchmod(fd.get(), mode); }));
    KIV_TRY_VOID(write_all(fd.get(), contents));
    // Before the rename, since otherwise a crash could leave the target's name on a file whose
    // contents never reached the disk.
    KIV_TRY(base::file::call([&] { return ::fsync(fd.get()); }));
    // The descriptor is released first so that it is not closed twice, and the result is checked
    // because some file systems report a failed write only at close.
    if (::close(fd.release()) != 0) return std::unexpected(last_error());
    // Swaps the name in one step: whoever opens `p` finds either the whole old file or the whole
    // new one.
    if (::rename(temp.c_str(), p.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }();
  // `written` already holds the error, so the clean-up cannot overwrite it. The file at `p` has
  // not been touched on this path.
  if (!written) {
    fd.reset();
    ::unlink(temp.c_str());
  }
  return written;
}

// Takes the result of a system call made in the argument itself, so errno is still that call's.
IoResult<void> check(int rc) {
  if (rc != 0) return std::unexpected(last_error());
  return {};
}

// Directories that already exist are not an error, unlike in `Fs::create_dir`.
IoResult<void> host_create_dir_all(const fsys::path& p) {
  std::error_code ec;
  fsys::create_directories(p, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return {};
}


IoError same_file() {
  return IoError::custom(IoErrorKind::InvalidInput, "the source and the destination are the same file");
}

IoResult<std::uint64_t> host_copy(const fsys::path& from, const fsys::path& to) {
  // Opened without blocking, so that a FIFO without a writer (or a device) is refused at once;
  // the type is checked on the open descriptor.
  auto in = KIV_TRY(base::file::open(from, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "the source path is not an existing regular file"));
  }
  // Once the source is known to be a regular file, the flag that kept open from waiting is taken
  // off again for the copying.
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags < 0 || ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  // A copy onto the source itself (the same path, or a link to it) would empty it: refused before
  // the destination is opened for writing, and again on the descriptor opened, which is only then
  // truncated.
  const auto same = [&](const struct stat& other) { return other.st_dev == st.st_dev && other.st_ino == st.st_ino; };
  // A destination that cannot be examined, usually because it does not exist yet, passes here; the
  // open below reports a real problem.
  if (struct stat dest {}; ::stat(to.c_str(), &dest) == 0 && same(dest)) return std::unexpected(same_file());
  auto out = KIV_TRY(base::file::open(to, O_WRONLY | O_CREAT, st.st_mode & 07777));
  struct stat opened {};
  if (::fstat(out.get(), &opened) != 0) return std::unexpected(last_error());
  if (same(opened)) return std::unexpected(same_file());
  KIV_TRY(base::file::call([&] { return ::ftruncate(out.get(), 0); }));
  auto total = base::file::copy_fd(in.get(), out.get());
  if (!total) return std::unexpected(total.error());
  // The mode given to open is reduced by the umask and ignored for an existing file, so the
  // source's permission bits are set explicitly.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return std::unexpected(last_error());
  return *total;
}

IoResult<fsys::path> host_read_link(const fsys::path& p) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(last_error());
    // readlink cuts a long target without an error and adds no NUL. Only a count below the buffer
    // size proves the target whole; a count of 256 in 256 bytes leads to another try with 512.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return fsys::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

fsys::file_type dirent_type(unsigned char t) {
  switch (t) {
    case DT_REG: return fsys::file_type::regular;
    case DT_DIR: return fsys::file_type::directory;
    case DT_LNK: return fsys::file_type::symlink;
    case DT_FIFO: return fsys::file_type::fifo;
    case DT_SOCK: return fsys::file_type::socket;
    case DT_CHR: return fsys::file_type::character;
    case DT_BLK: return fsys::file_type::block;
    default: return fsys::file_type::unknown;
  }
}

IoResult<std::vector<DirEntry>> host_read_dir(const fsys::path& p) {
  DIR* d = ::opendir(p.c_str());
  if (d == nullptr) return std::unexpected(last_error());
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      // Saved first, because closedir may change errno.
      int err = errno;
      ::closedir(d);
      if (err != 0) return std::unexpected(IoError::from_errno(err));
      return out;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{p / fsys::path(std::string(name)), dirent_type(e->d_type)};
    // Some file systems do not give the type in the entry, so it is asked for separately, without
    // following a link, just as the entry's own type would be. A failure there affects only this
    // entry's type, not the listing.
    if (entry.type == fsys::file_type::unknown) {
      std::error_code ec;
      entry.type = fsys::symlink_status(entry.path, ec).type();
    }
    out.push_back(std::move(entry));
  }
}

}  // namespace

// Reads on the calling thread and applies no path mapping; `Fs::read` is the form that does both.
IoResult<std::string> read_host_file(const fsys::path& path) { return base::file::read_file(path); }

Task<std::string> Fs::read(fsys::path path) const {
  if (memory_) {
    // Awaited before the lock is taken: a mutex held across a suspension could block other threads
    // and be released on the wrong one. The lookup comes after it, so a file written while the
    // hook runs is found.
    if (memory_->read_hook) co_await memory_->read_hook(path);
    std::lock_guard lock(memory_->mutex);
    auto it = memory_->files.find(path);
    if (it == memory_->files.end()) co_return std::unexpected(not_found());
    co_return it->second;
  }
  auto p = chroot_path(path);
  auto job = [p] { return base::file::read_file(p); };
  co_return co_await blocking<std::string>(std::move(job));
}

// The bytes are returned unchanged once the whole file has passed the check; a bad sequence gives
// InvalidData and no partial text.
Task<std::string> Fs::read_to_string(fsys::path path) const {
  auto bytes = co_await read(std::move(path));
  if (!bytes) co_return std::unexpected(bytes.error());
  if (auto v = base::utf8::validate(*bytes); !v) co_return std::unexpected(invalid_utf8(v.error()));
  co_return std::move(*bytes);
}

Task<void> Fs::write(fsys::path path, std::string contents) const {
  if (memory_) {
    std::lock_guard lock(memory_->mutex);
    memory_->files.insert_or_assign(std::move(path), std::move(contents));
    co_return IoResult<void>{};
  }
  auto p = chroot_path(path);
  auto job = [p, c = std::move(contents)] { return host_write(p, c); };
  co_return co_await blocking<void>(std::move(job));
}

// The memory form keeps no modes and ignores `create_mode`. On the host it counts only when the
// file is created, and the umask still applies.
Task<void> Fs::write(fsys::path path, std::string contents, std::uint32_t create_mode) const {
  if (memory_) {
    auto plain = write(std::move(path), std::move(contents));
    co_return co_await std::move(plain);
  }
  auto p = chroot_path(path);
  // Keeps the permission and set-id bits and drops any file type bits: 0100644 becomes 0644.
  auto mode = static_cast<mode_t>(create_mode & 07777);
  auto job = [p, c = std::move(contents), mode] { return host_write(p, c, mode); };
  co_return co_await blocking<void>(std::move(job));
}

Task<void> Fs::replace_with(fsys::path path, std::string contents, std::uint32_t create_mode, bool keep_mode) const {
  if (memory_) {
    auto plain = write(std::move(path), std::move(contents));
    co_return co_await std::move(plain);
  }
  auto p = chroot_path(path);
  auto mode = static_cast<mode_t>(create_mode & 07777);
  // Mutable so that the wipe guard can change the captured contents; it acts when the job ends,
  // whether or not the replacement succeeded.
  auto job = [p, c = std::move(contents), mode, keep_mode]() mutable {
    base::WipeOnExit wipe(c);
    return host_replace(p, c, mode, keep_mode);
  };
  co_return co_await blocking<void>(std::move(job));
}

// Keeps the mode of a regular file already there, so `create_mode` matters only when there is
// none.
Task<void> Fs::replace(fsys::path path, std::string contents, std::uint32_t create_mode) const {
  return replace_with(std::move(path), std::move(contents), create_mode, true);
}

// The file ends up with mode 0600 even where the old one was open to more users.
Task<void> Fs::replace_private(fsys::path path, std::string contents) const {
  return replace_with(std::move(path), std::move(contents), 0600, false);
}

Task<void> Fs::create_dir(fsys::path path) const {
  // Reported as an error the caller can handle, whereas removing, renaming and the later
  // operations abort on a memory Fs.
  if (memory_) co_return std::unexpected(IoError::custom(IoErrorKind::Other, "unimplemented"));
  auto p = chroot_path(path);
  // Fails if the name exists already, and the umask reduces 0777.
  auto job = [p] { return check(::mkdir(p.c_str(), 0777)); };
  co_return co_await blocking<void>(std::move(job));
}

Task<void> Fs::create_dir_all(fsys::path path) const {
  if (memory_) co_return std::unexpected(IoError::custom(IoErrorKind::Other, "unimplemented"));
  auto p = chroot_path(path);
  auto job = [p] { return host_create_dir_all(p); };
  co_return co_await blocking<void>(std::move(job));
}

Task<void> Fs::remove_file(fsys::path path) const {
  if (memory_) unimplemented();
  auto p = chroot_path(path);
  // Removes a symbolic link itself, not what it points at.
  auto job = [p] { return check(::unlink(p.c_str())); };
  co_return co_await blocking<void>(std::move(job));
}

Task<void> Fs::remove_dir_all(fsys::path path) const {
  if (memory_) unimplemented();
  auto p = chroot_path(path);
  auto job = [p] { return base::file::remove_dir_all(p); };
  co_return co_await blocking<void>(std::move(job));
}

Task<void> Fs::rename(fsys::path from, fsys::path to) const {
  if (memory_) unimplemented();
  auto f = chroot_path(from);
  auto t = chroot_path(to);
  // Replaces an existing destination file. With a redirect, one path may be mapped and the other
  // not; rename fails if they then lie on different file systems.
  auto job = [f, t] { return check(::rename(f.c_str(), t.c_str())); };
  co_return co_await blocking<void>(std::move(job));
}

Task<std::uint64_t> Fs::copy(fsys::path from, fsys::path to) const {
  if (memory_) unimplemented();
  auto f = chroot_path(from);
  auto t = chroot_path(to);
  auto job = [f, t] { return host_copy(f, t); };
  co_return co_await blocking<std::uint64_t>(std::move(job));
}

// With root "/r", a link to "/a" is stored as "/r/a", while a link to "../a" is stored unchanged.
Task<void> Fs::symlink(fsys::path target, fsys::path link) const {
  if (memory_) unimplemented();
  // Only an absolute target names a path of this file system; a relative one is taken from the
  // link's own directory, as it stands.
  auto t = target.is_absolute() ? chroot_path(target) : target;
  auto l = chroot_path(link);
  auto job = [t, l] { return check(::symlink(t.c_str(), l.c_str())); };
  co_return co_await blocking<void>(std::move(job));
}

boost::asio::awaitable<bool> Fs::symlink_exists(fsys::path path) const {
  auto probing = symlink_type(std::move(path));
  // Everything but a clear "not found" counts as existing: a link whose target is gone, and also a
  // path that could not be examined, which has type unknown.
  co_return co_await std::move(probing) != fsys::file_type::not_found;
}

boost::asio::awaitable<fsys::file_type> Fs::symlink_type(fsys::path path) const {
  if (memory_) unimplemented();
  // Without a trailing "/" or "/.", which would make lstat report what a link there points at;
  // such a path still names a directory (or a link), so anything else there is ENOTDIR, as lstat
  // has it.
  const auto spelled = chroot_path(path);
  auto p = base::file::without_trailing_slash(spelled);
  // Remembers that the caller's spelling asked for a directory: "/d/link/" is still reported as a
  // symlink, but "/d/file/" gives unknown.
  const bool as_directory = p.native() != spelled.native();
  // lstat itself, not symlink_status, which also takes ENOTDIR (a path through a file) for "not
  // found".
  auto job = [p, as_directory]() -> IoResult<fsys::file_type> {
    struct stat st {};
    // Only ENOENT means absent; a refused permission, for example, gives unknown, so callers do
    // not take the name to be free.
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT ? fsys::file_type::not_found : fsys::file_type::unknown;
    if (as_directory && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return fsys::file_type::unknown;
    switch (st.st_mode & S_IFMT) {
      case S_IFREG: return fsys::file_type::regular;
      case S_IFDIR: return fsys::file_type::directory;
      case S_IFLNK: return fsys::file_type::symlink;
      case S_IFBLK: return fsys::file_type::block;
      case S_IFCHR: return fsys::file_type::character;
      case S_IFIFO: return fsys::file_type::fifo;
      case S_IFSOCK: return fsys::file_type::socket;
      default: return fsys::file_type::unknown;
    }
  };
  auto r = co_await blocking<fsys::file_type>(std::move(job));
  co_return r.value_or(fsys::file_type::unknown);
}

Task<fsys::path> Fs::read_link(fsys::path path) const {
  if (memory_) unimplemented();
  auto p = chroot_path(path);
  auto job = [p] { return host_read_link(p); };
  auto target = co_await blocking<fsys::path>(std::move(job));
  // An error or a relative target is returned as it is, the latter being relative to the link's
  // own directory.
  if (!target || target->is_relative()) co_return target;
  // An absolute target goes through the mapping. With root "/r", a stored "/r/a" keeps its single
  // prefix and a stored "/a" becomes "/r/a", so the result is a host path.
  co_return chroot_path(*target);
}

// The entries carry host paths, since the names are joined to the mapped directory. Under a root
// they can be passed back to this Fs, because `append` removes the prefix it finds.
Task<std::vector<DirEntry>> Fs::read_dir(fsys::path path) const {
  if (memory_) unimplemented();
  auto p = chroot_path(path);
  auto job = [p] { return host_read_dir(p); };
  co_return co_await blocking<std::vector<DirEntry>>(std::move(job));
}

Task<void> Fs::set_permissions(fsys::path path, std::uint32_t mode) const {
  if (memory_) unimplemented();
  auto p = chroot_path(path);
  // chmod follows a symbolic link and is not reduced by the umask.
  auto job = [p, mode] { return check(::chmod(p.c_str(), static_cast<mode_t>(mode))); };
  co_return co_await blocking<void>(std::move(job));
}

// Runs stat on the calling thread, without the pool. It follows links, so a link whose target is
// gone gives false here but true from `symlink_exists`, and any other failure of stat also reads
// as false.
bool Fs::exists(const fsys::path& path) const {
  if (memory_) unimplemented();
  auto p = chroot_path(path);
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace base::os
