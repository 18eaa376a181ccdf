#include "base/path_search.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace base {

std::optional<std::filesystem::path> find_executable(std::string_view name, const std::optional<std::string>& path_var) {
  if (!path_var || name.empty()) return std::nullopt;
  std::string_view rest = *path_var;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace base
