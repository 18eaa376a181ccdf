#include "kiv_request/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kiv_request::detail {

std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReadFailure{true, base::IoError::last_os_error()});
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = base::IoError::last_os_error();
      ::close(fd);
      return std::unexpected(ReadFailure{false, err});
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace kiv_request::detail
