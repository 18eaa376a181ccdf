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

namespace {

// What a tree's removal met: its first error, and the entries that stayed.
struct TreeRemoval {
  std::optional<IoError> first;
  std::vector<Unremoved>* unremoved = nullptr;

  void failed(const std::filesystem::path& path, IoError error) {
    if (!first) first = error;
    if (unremoved) unremoved->push_back({path, std::move(error)});
  }
};

// The names in the directory open at `fd`, in name order, without "." and "..". All of them are
// read before anything is removed: a directory read while entries go may skip some.
IoResult<std::vector<std::string>> entry_names(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(IoError::last_os_error());
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    const int code = errno;
    ::close(copy);
    return std::unexpected(IoError::from_errno(code));
  }
  std::vector<std::string> names;
  int code = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      code = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  if (code != 0) return std::unexpected(IoError::from_errno(code));
  std::sort(names.begin(), names.end());
  return names;
}

bool remove_directory(int at, const char* name, const std::filesystem::path& path, TreeRemoval& removal);

// Removes everything in the directory open at `fd` (which is `path`); false when something stayed.
bool remove_contents(int fd, const std::filesystem::path& path, TreeRemoval& removal) {
  auto names = entry_names(fd);
  if (!names) {
    removal.failed(path, std::move(names.error()));
    return false;
  }
  bool all = true;
  for (const auto& name : *names) {
    const auto entry = path / name;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      removal.failed(entry, IoError::last_os_error());
      all = false;
    } else if (S_ISDIR(st.st_mode)) {
      all = remove_directory(fd, name.c_str(), entry, removal) && all;
    } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      removal.failed(entry, IoError::last_os_error());
      all = false;
    }
  }
  return all;
}

// Removes the directory `name` (relative to the directory open at `at`, or to the working
// directory) with everything in it, never through a link; false when it stayed. A directory that
// stayed only because something in it stayed is not counted again.
bool remove_directory(int at, const char* name, const std::filesystem::path& path, TreeRemoval& removal) {
  bool emptied = false;
  std::optional<IoError> unreadable;
  if (const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
    const OwnedFd owned(fd);
    emptied = remove_contents(fd, path, removal);
  } else if (errno == ENOENT) {
    return true;
  } else {
    unreadable = IoError::last_os_error();  // it may still be empty
  }
  if (::unlinkat(at, name, AT_REMOVEDIR) == 0) return true;
  const int code = errno;
  if (code == ENOENT) return true;
  if (unreadable) {
    removal.failed(path, std::move(*unreadable));
  } else if (emptied || (code != ENOTEMPTY && code != EEXIST)) {
    removal.failed(path, IoError::from_errno(code));
  }
  return false;
}

}  // namespace

IoResult<void> remove_dir_all(const std::filesystem::path& path, std::vector<Unremoved>* unremoved) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
  TreeRemoval removal;
  removal.unremoved = unremoved;
  remove_directory(AT_FDCWD, path.c_str(), path, removal);
  if (removal.first) return std::unexpected(std::move(*removal.first));
  return {};
}

}  // namespace file
}  // namespace base
