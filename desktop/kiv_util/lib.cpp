/*
 * Tries the entries of XDG_DATA_DIRS from left to right, so that an earlier directory wins over a
 * later one.
 */
#include "kiv_util/lib.hpp"

#include <sys/stat.h>

#include "kiv_os_shim/env.hpp"

namespace kiv_util {

std::optional<std::filesystem::path> search_xdg_data_dirs(const std::filesystem::path& relative) {
  auto dirs = kiv_os_shim::env::Env::real().get("XDG_DATA_DIRS");
  if (!dirs) return std::nullopt;
  std::string_view rest = *dirs;
  for (;;) {
    auto colon = rest.find(':');
    // At the last entry colon is npos, and substr takes all that is left.
    auto candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / relative;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace kiv_util
