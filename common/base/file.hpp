#pragma once
// Blocking file helpers over raw descriptors, for code that already runs on the blocking pool
// (or on a plain thread): an owned descriptor, reading to the end, writing everything, copying.
//
//   base::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
//   auto text = base::file::read_to_end(fd.get());       // expected<string, IoError>
//   auto bytes = base::file::read_file("/etc/os-release");

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace base {

// An owned file descriptor, closed when it goes away. Move-only.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_;
};

namespace file {

template <class T>
using IoResult = std::expected<T, IoError>;

// Reads `fd` to its end, handing each chunk to `sink`; a failing sink stops the read with its
// error. Interrupted reads are retried.
IoResult<void> read_chunks(int fd, const std::function<IoResult<void>(std::string_view)>& sink);
IoResult<std::string> read_to_end(int fd);
// The whole file at `path` (any bytes).
IoResult<std::string> read_file(const std::filesystem::path& path);
// Writes all of `data`; a write that makes no progress fails with WriteZero.
IoResult<void> write_all(int fd, std::string_view data);
// Copies the rest of `in` to `out`; the number of bytes copied.
IoResult<std::uint64_t> copy_fd(int in, int out);

}  // namespace file
}  // namespace base
