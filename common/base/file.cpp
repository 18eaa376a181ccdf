#include "base/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace base {

void OwnedFd::reset(int fd) {
  // close(2) is not retried: on Linux the descriptor is gone even when it reports EINTR.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace file {

IoResult<OwnedFd> open(const std::filesystem::path& path, int flags, mode_t mode) {
  auto fd = call([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (!fd) return std::unexpected(fd.error());
  return OwnedFd(*fd);
}

IoResult<std::pair<OwnedFd, OwnedFd>> pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::last_os_error());
  return std::pair<OwnedFd, OwnedFd>(OwnedFd(fds[0]), OwnedFd(fds[1]));
}

IoResult<std::size_t> read(int fd, std::span<char> buf) {
  auto n = call([&] { return ::read(fd, buf.data(), buf.size()); });
  if (!n) return std::unexpected(n.error());
  return static_cast<std::size_t>(*n);
}

IoResult<std::size_t> pread(int fd, std::span<char> buf, off_t offset) {
  auto n = call([&] { return ::pread(fd, buf.data(), buf.size(), offset); });
  if (!n) return std::unexpected(n.error());
  return static_cast<std::size_t>(*n);
}

IoResult<void> read_chunks(int fd, const std::function<IoResult<void>(std::string_view)>& sink) {
  char buf[65536];
  for (;;) {
    auto n = KIV_TRY(read(fd, buf));
    if (n == 0) return {};
    KIV_TRY_VOID(sink(std::string_view(buf, n)));
  }
}

IoResult<std::string> read_to_end(int fd) {
  std::string out;
  KIV_TRY_VOID(read_chunks(fd, [&](std::string_view chunk) -> IoResult<void> {
    out.append(chunk);
    return {};
  }));
  return out;
}

IoResult<std::string> pread_to_end(int fd, off_t offset) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = KIV_TRY(pread(fd, buf, offset + static_cast<off_t>(out.size())));
    if (n == 0) return out;
    out.append(buf, n);
  }
}

IoResult<std::string> read_file(const std::filesystem::path& path) {
  auto fd = KIV_TRY(open(path, O_RDONLY));
  return read_to_end(fd.get());
}

IoResult<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = KIV_TRY(call([&] { return ::write(fd, data.data(), data.size()); }));
    if (n == 0) return std::unexpected(IoError::from_kind(IoErrorKind::WriteZero));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<void> pwrite_all(int fd, std::string_view data, off_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    auto n = KIV_TRY(call([&] {
      return ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    }));
    if (n == 0) return std::unexpected(IoError::from_kind(IoErrorKind::WriteZero));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<std::uint64_t> copy_fd(int in, int out) {
  std::uint64_t total = 0;
  KIV_TRY_VOID(read_chunks(in, [&](std::string_view chunk) {
    total += chunk.size();
    return write_all(out, chunk);
  }));
  return total;
}

std::filesystem::path without_trailing_slash(const std::filesystem::path& path) {
  std::string s = path.native();
  for (;;) {
    if (s.size() > 1 && s.back() == '/') {
      s.pop_back();
    } else if (s.size() > 1 && s.ends_with("/.")) {
      s.pop_back();  // the "/" left goes next
    } else {
      return s;
    }
  }
}

IoResult<ParentAndName> open_parent(const std::filesystem::path& path) {
  const std::string s = without_trailing_slash(path).native();
  if (s.empty()) return std::unexpected(IoError::from_errno(ENOENT));
  const auto slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "the path names no entry of a directory: " + s));
  }
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : s.substr(0, slash);
  auto dir = KIV_TRY(open(parent, O_PATH | O_DIRECTORY));
  return ParentAndName{std::move(dir), std::move(name)};
}

namespace {

// The names in the directory open at `fd` (read from its start), in name order, without "." and
// "..". All of them are read before anything is removed: a directory read while entries go may
// skip some. Read straight into a buffer on the stack, so that no second descriptor is needed.
IoResult<std::vector<std::string>> entry_names(int fd) {
  std::vector<std::string> names;
  alignas(dirent64) char buf[16384];
  for (;;) {
    auto n = call([&] { return ::getdents64(fd, buf, sizeof buf); });
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    for (ssize_t at = 0; at < *n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      at += entry->d_reclen;
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One directory on the way down of a tree's removal.
struct Level {
  OwnedFd fd;                      // open for reading
  std::string name;                // its name in the directory above
  std::vector<std::string> names;  // its entries, in name order
  std::size_t next = 0;            // the first entry not yet taken
  bool all = true;                 // everything taken so far has gone
};

// A tree's removal, walked with a stack of the directories open on the way down instead of a
// recursion, so that neither the stack nor the memory grows with more than the depth (a path is
// only put together to report an entry). Every call is made relative to an open directory with a
// plain name, so no link is ever followed; each level holds one descriptor, and where the limit
// of descriptors is reached the directory that cannot be opened stays, with that error.
class TreeRemoval {
 public:
  TreeRemoval(std::filesystem::path top, std::vector<Unremoved>* unremoved)
      : top_(std::move(top)), unremoved_(unremoved) {}

  // Removes the directory `name` in the directory open at `at`, with everything in it.
  void run(int at, const std::string& name) {
    enter(at, name);
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next < level.names.size()) {
        std::string entry = std::move(level.names[level.next++]);
        take(level.fd.get(), entry);
        continue;
      }
      Level done = std::move(levels_.back());
      levels_.pop_back();
      done.fd.reset();
      const int above = levels_.empty() ? at : levels_.back().fd.get();
      if (!remove_emptied(above, done.name, done.all, std::nullopt) && !levels_.empty()) levels_.back().all = false;
    }
  }

  std::optional<IoError>& first() { return first_; }

 private:
  // The path of the entry `name` of the deepest open directory (of the top's parent when none is
  // open, where the only entry met is the top).
  std::filesystem::path path_of(const std::string& name) const {
    if (levels_.empty()) return top_;
    std::filesystem::path p = top_;
    for (std::size_t i = 1; i < levels_.size(); ++i) p /= levels_[i].name;
    return p / name;
  }

  void failed(const std::string& name, IoError error) {
    if (!first_) first_ = error;
    if (unremoved_) unremoved_->push_back({path_of(name), std::move(error)});
  }

  // Marks the deepest open directory as one that keeps an entry.
  void kept() {
    if (!levels_.empty()) levels_.back().all = false;
  }

  // An entry of the deepest open directory (open at `at`): a directory is entered, anything
  // else unlinked.
  void take(int at, const std::string& name) {
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return;  // gone meanwhile
      failed(name, IoError::last_os_error());
      kept();
    } else if (S_ISDIR(st.st_mode)) {
      enter(at, name);
    } else if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) {
      failed(name, IoError::last_os_error());
      kept();
    }
  }

  // Opens the directory `name` (in the one open at `at`) and puts it on the stack with its
  // entries; one that cannot be opened (never through a link) may still be empty, and is
  // removed or reported at once.
  void enter(int at, const std::string& name) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return;
      const IoError unopened = IoError::last_os_error();
      if (!remove_emptied(at, name, false, unopened)) kept();
      return;
    }
    Level level{OwnedFd(fd), name, {}, 0, true};
    auto names = entry_names(fd);
    if (names) {
      level.names = std::move(*names);
    } else if (names.error().raw_os_error() != ENOENT) {
      failed(name, std::move(names.error()));  // reported at this directory's own path
      level.all = false;
    }
    // ENOENT: another removal took the directory after it was opened, so it was empty and holds
    // nothing now; it is left with no names and counts as gone.
    levels_.push_back(std::move(level));
  }

  // Removes the directory `name` (in the one open at `at`) that was emptied as far as it could
  // be; false when it stayed. A directory that stayed only because something in it stayed is not
  // counted again.
  bool remove_emptied(int at, const std::string& name, bool emptied, std::optional<IoError> unopened) {
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) == 0) return true;
    const int code = errno;
    if (code == ENOENT) return true;
    if (unopened) {
      failed(name, std::move(*unopened));
    } else if (emptied || (code != ENOTEMPTY && code != EEXIST)) {
      failed(name, IoError::from_errno(code));
    }
    return false;
  }

  std::filesystem::path top_;
  std::vector<Unremoved>* unremoved_;
  std::vector<Level> levels_;
  std::optional<IoError> first_;
};

}  // namespace

IoResult<void> remove_dir_all(const std::filesystem::path& path, std::vector<Unremoved>* unremoved) {
  auto parent = KIV_TRY(open_parent(path));
  struct stat st {};
  if (::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
  TreeRemoval removal(without_trailing_slash(path), unremoved);
  removal.run(parent.dir.get(), parent.name);
  if (removal.first()) return std::unexpected(std::move(*removal.first()));
  return {};
}

}  // namespace file
}  // namespace base
