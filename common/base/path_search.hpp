#pragma once
// Finding an executable by name in the directories of a search path, as a shell does for a
// command without a slash.
//
//   auto kitty = base::find_executable("kitty", std::getenv("PATH"));   // "/usr/bin/kitty"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The first `dir/name` that is a regular file (links followed) this process may execute, for
// each directory of the colon-separated `path_var` in order; empty entries are skipped. Nothing
// without a search path or a match.
std::optional<std::filesystem::path> find_executable(std::string_view name, const std::optional<std::string>& path_var);

}  // namespace base
