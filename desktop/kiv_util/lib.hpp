#pragma once
// The component's root: its error and the XDG data-directory search.

#include <filesystem>
#include <optional>

#include "kiv_util/error.hpp"

namespace kiv_util {

// The first "XDG_DATA_DIRS" entry (process environment, split at ":") under which `relative`
// exists (symbolic links followed). Nothing when the variable is unset or not UTF-8; there is
// no built-in default list.
std::optional<std::filesystem::path> search_xdg_data_dirs(const std::filesystem::path& relative);

}  // namespace kiv_util
