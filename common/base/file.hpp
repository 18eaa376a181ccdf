#pragma once
// File descriptors: one owning type and the blocking system calls around it, each retried while
// it is interrupted by a signal (EINTR), failures as IoError. For code that already runs on the
// blocking pool (base::blocking_io) or on a plain thread.
//
//   auto fd = base::file::open(path, O_RDONLY);            // expected<OwnedFd, IoError>
//   auto text = base::file::read_to_end(fd->get());        // expected<std::string, IoError>
//   auto bytes = base::file::read_file("/etc/os-release"); // the two in one
//   KIV_TRY(base::file::call([&] { return ::fsync(fd); }));
//
// Every descriptor opened here is close-on-exec.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace base {

// An owned file descriptor, closed when it goes away. Move-only.
class OwnedFd {
 public:
  constexpr OwnedFd() = default;
  constexpr explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  explicit operator bool() const { return ok(); }
  // Gives up ownership: the caller closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

namespace file {

template <class T>
using IoResult = std::expected<T, IoError>;

// Runs `f` (a system call returning -1 and setting errno on failure) again while it fails with
// EINTR, and returns its last result, errno as it left it. Async-signal-safe where `f` is: for
// signal handlers, and for code that must not allocate.
template <class F>
auto retry_after_signal(F&& f) -> decltype(f()) {
  for (;;) {
    auto r = f();
    if (r != -1 || errno != EINTR) return r;
  }
}

// The same, its failure as an IoError: its result, or the error.
template <class F>
auto call(F&& f) -> IoResult<decltype(f())> {
  auto r = retry_after_signal(f);
  if (r == -1) return std::unexpected(IoError::last_os_error());
  return r;
}

// open(2) with O_CLOEXEC added.
IoResult<OwnedFd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
// A pipe, both ends close-on-exec: {read end, write end}.
IoResult<std::pair<OwnedFd, OwnedFd>> pipe();

// Up to `buf.size()` bytes; 0 at the end of the file.
IoResult<std::size_t> read(int fd, std::span<char> buf);
// The same at `offset`, leaving the file offset alone.
IoResult<std::size_t> pread(int fd, std::span<char> buf, off_t offset);
// Reads `fd` to its end, handing each chunk to `sink`; a failing sink stops the read with its
// error.
IoResult<void> read_chunks(int fd, const std::function<IoResult<void>(std::string_view)>& sink);
// Everything from the file offset to the end.
IoResult<std::string> read_to_end(int fd);
// Everything from `offset` to the end, leaving the file offset alone.
IoResult<std::string> pread_to_end(int fd, off_t offset = 0);
// The whole file at `path` (any bytes).
IoResult<std::string> read_file(const std::filesystem::path& path);

// Writes all of `data`; a write that makes no progress fails with WriteZero.
IoResult<void> write_all(int fd, std::string_view data);
// The same at `offset`, leaving the file offset alone.
IoResult<void> pwrite_all(int fd, std::string_view data, off_t offset);
// Copies the rest of `in` to `out`; the number of bytes copied.
IoResult<std::uint64_t> copy_fd(int in, int out);

// `path` without what only spells its last entry again: trailing "/" and "/." ("a/b/", "a/b/."
// and "a/b//" are "a/b"). A system call given such a path resolves a link in its last place,
// which a caller that means the entry itself must not let happen. "/" and "." stay as they are.
std::filesystem::path without_trailing_slash(const std::filesystem::path& path);

// The directory that holds the last entry of `path` (taken without_trailing_slash), opened with
// O_PATH, and that entry's plain name: calls made relative to the two (fstatat, openat, unlinkat,
// mkdirat) name the entry itself, never what a link there points at. A path whose last part names
// no entry ("/", "." or "..") is refused with InvalidInput, an empty one with NotFound.
struct ParentAndName {
  OwnedFd dir;
  std::string name;
};
IoResult<ParentAndName> open_parent(const std::filesystem::path& path);

// An entry that a tree's removal could not remove, and why.
struct Unremoved {
  std::filesystem::path path;
  IoError error;
};

// Removes the directory `path` with everything below it. A symbolic link is never followed: one
// inside is removed itself, and `path` must be a directory itself, however it is spelled (a link
// to one, or a file, is refused with NotADirectory before anything is removed, also as "link/" or
// "link/."; a missing one is NotFound; "." or ".." in the last place is InvalidInput). The walk
// keeps one descriptor per level and no more than the names of the directories on the way down:
// any depth is removed in bounded stack and memory where the limit of descriptors allows one per
// level, and where it does not the directories past it stay, with EMFILE. An entry
// that cannot be removed (a mount point, a file in a directory this user may not write) is passed
// over and the rest goes all the same; the entries of a directory are taken in name order. An
// entry or a directory found gone on the way (another removal of the same tree at once) counts as
// removed. The first error met is returned; `unremoved`, when given, gets every entry that stayed
// because removing it failed (not the directories that stayed only because they still hold one):
// the result is an error only when something stayed.
IoResult<void> remove_dir_all(const std::filesystem::path& path, std::vector<Unremoved>* unremoved = nullptr);

}  // namespace file
}  // namespace base
