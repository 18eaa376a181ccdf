#pragma once
// The settings file on disk, at an explicit path. Every opening of the file, with the reading
// or writing that follows, happens under SETTINGS_FILE_LOCK and the file's exclusive flock, in
// that order, so other processes that lock the same file never see it half-written.
//
// A rewrite happens in place (other processes lock this very inode): the new content's space
// is reserved first, then it is written over the old content, the file is cut to its length
// and synced. When writing fails part-way, the old content is written back and the error is
// returned.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "kiv_settings/error.hpp"
#include "kiv_settings/json_text.hpp"

namespace kiv_settings {

// The process-wide lock around every use of the settings file.
std::mutex& SETTINGS_FILE_LOCK();

namespace settings_file {

// Creates the file's parent directory (with its ancestors) when it cannot be reached.
std::expected<void, Error> prepare(const std::filesystem::path& path);

// Reads the file as one JSON object. A missing file is created holding "{}" (mode 0666 less
// the umask) and gives an empty map. `while_locked`, when given, sees the map read before both
// file locks are released.
std::expected<SettingsMap, Error> load(const std::filesystem::path& path,
                                       const std::function<void(const SettingsMap&)>& while_locked = {});

// Rewrites the file with the text `render` returns; `render` runs once both file locks are
// held. A missing file is created with mode 0600.
std::expected<void, Error> save(const std::filesystem::path& path, const std::function<std::string()>& render);

// Reads, changes and rewrites the file under both locks, so concurrent changers lose nothing.
// A missing file counts as an empty map; an unparsable one fails and is left unchanged.
std::expected<void, Error> modify(const std::filesystem::path& path, const std::function<void(SettingsMap&)>& change);

// The whole file as UTF-8 text (for logging); creates nothing.
std::expected<std::string, Error> read_text(const std::filesystem::path& path);

// Asks the next rewrite of this path to first copy the file's current content to
// "<name>.bak-<UTC time>" beside it (set when the file could not be parsed at start).
void keep_backup_before_rewrite(const std::filesystem::path& path);

}  // namespace settings_file
}  // namespace kiv_settings
