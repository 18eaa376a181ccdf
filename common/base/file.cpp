#include "base/file.hpp"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace file
}  // namespace base
