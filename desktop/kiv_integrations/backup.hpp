#pragma once
// Copies of files taken before an integration rewrites them, in dated directories under
// "~/.orvane-tavi.dotfiles.bak" (for example 2025-03-07_14-05-09, UTC).

#include <expected>
#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace kiv_integrations::backup {

// Copies the file at `path` (contents and permission bits) into `backup_dir`, or into the
// dated backup directory of this moment when none is given, under the file's own name; the
// directory is created as needed. Nothing at `path` means nothing to back up: success, and no
// directory is made. A copy of the same name already there is kept: the new one gets the first
// free suffix ".1", ".2", ... Blocking.
std::expected<void, base::IoError> backup_file(const std::filesystem::path& path,
                                               std::optional<std::filesystem::path> backup_dir = std::nullopt);

}  // namespace kiv_integrations::backup
