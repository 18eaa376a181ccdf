// Fs::read_regular: a bounded read of a regular file, kept apart from the general operations.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file.hpp"
#include "base/runtime.hpp"
#include "base/os_fs.hpp"

namespace base::os {

namespace {

using base::IoError;
using base::IoErrorKind;

IoError too_large(std::uint64_t limit) {
  return IoError::custom(IoErrorKind::FileTooLarge, "file is larger than " + std::to_string(limit) + " bytes");
}

IoError not_regular() { return IoError::custom(IoErrorKind::InvalidInput, "not a regular file"); }

IoResult<std::string> host_read_regular(const std::filesystem::path& p, std::uint64_t limit) {
  // Non-blocking, so that opening a FIFO without a writer returns at once; the type is checked
  // on the open descriptor, so nothing can be swapped in between.
  auto opened = base::file::open(p, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return std::unexpected(opened.error());
  int fd = opened->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last_os_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(too_large(limit));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  auto read = base::file::read_chunks(fd, [&](std::string_view chunk) -> IoResult<void> {
    if (out.size() + chunk.size() > limit) return std::unexpected(too_large(limit));
    out.append(chunk);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace

Task<std::string> Fs::read_regular(std::filesystem::path path, std::uint64_t limit) const {
  if (kind() == Kind::Memory) {
    auto bytes = co_await read(std::move(path));
    if (bytes && bytes->size() > limit) co_return std::unexpected(too_large(limit));
    co_return bytes;
  }
  auto p = chroot_path(path);
  auto job = [p, limit] { return host_read_regular(p, limit); };
  co_return co_await base::spawn_blocking(std::move(job));
}

}  // namespace base::os
