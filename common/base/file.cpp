#include "base/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace base {

void OwnedFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace file {

IoResult<void> read_chunks(int fd, const std::function<IoResult<void>(std::string_view)>& sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return {};
    if (auto r = sink(std::string_view(buf, static_cast<std::size_t>(n))); !r) return r;
  }
}

IoResult<std::string> read_to_end(int fd) {
  std::string out;
  auto r = read_chunks(fd, [&](std::string_view chunk) -> IoResult<void> {
    out.append(chunk);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

IoResult<std::string> read_file(const std::filesystem::path& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(IoError::last_os_error());
  return read_to_end(fd.get());
}

IoResult<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return std::unexpected(IoError::from_kind(IoErrorKind::WriteZero));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<std::uint64_t> copy_fd(int in, int out) {
  std::uint64_t total = 0;
  auto r = read_chunks(in, [&](std::string_view chunk) {
    total += chunk.size();
    return write_all(out, chunk);
  });
  if (!r) return std::unexpected(r.error());
  return total;
}

}  // namespace file
}  // namespace base
