/*
 * Loads a file in two steps, open then read, and records in the error which one failed.
 */
#include "kiv_request/read_file.hpp"

#include <fcntl.h>

#include "base/file.hpp"

namespace kiv_request::detail {

std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& path) {
  auto fd = base::file::open(path, O_RDONLY);
  if (!fd) return std::unexpected(ReadFailure{true, fd.error()});
  // A directory can be opened with O_RDONLY, so it fails here, with at_open false.
  auto data = base::file::read_to_end(fd->get());
  if (!data) return std::unexpected(ReadFailure{false, data.error()});
  return std::move(*data);
}

}  // namespace kiv_request::detail
