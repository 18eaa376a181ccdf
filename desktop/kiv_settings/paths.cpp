// Where the settings store and the database live: the data directory of the platform
// utilities.
#include "kiv_settings/lib.hpp"
#include "kiv_settings/sqlite/db.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_settings {

std::expected<std::filesystem::path, Error> OldSettings::path() { return KIV_TRY(kiv_util::directories::settings_path()); }

namespace sqlite {

std::expected<Db, Error> Db::new_() {
  auto dir = KIV_TRY(kiv_util::directories::kiv_data_dir());
  return open(dir / "data.sqlite3");
}

}  // namespace sqlite
}  // namespace kiv_settings
