#pragma once
// Reading a whole file, telling a failure to open it from a failure to read it.

#include <expected>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace kiv_request::detail {

struct ReadFailure {
  bool at_open;
  base::IoError error;
};

std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& path);

}  // namespace kiv_request::detail
