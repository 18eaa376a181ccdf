// Where the settings store lives: the data directory of the platform utilities.
#include "kiv_settings/lib.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_settings {

std::expected<std::filesystem::path, Error> OldSettings::path() { return KIV_TRY(kiv_util::directories::settings_path()); }

}  // namespace kiv_settings
