/*
 * Keeps the process-wide settings map behind a read-write lock and lets a store read and save
 * either that map or one of its own. Readers get views that carry the shared lock with them, while
 * writers replace or edit the map under the exclusive lock. A map has to be in place before the
 * global store is read, since its map() otherwise aborts the process.
 */
#include "kiv_settings/lib.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"

namespace kiv_settings {

constexpr std::string_view log_target = "kiv_settings";

bool SettingsData::is_loaded() const {
  std::shared_lock lock(mutex_);
  return map_.has_value();
}

std::optional<MapView> SettingsData::read() const {
  std::shared_lock lock(mutex_);
  if (!map_) return std::nullopt;
  // The lock moves into the view and stays held after the return, so no writer can change the map
  // while the view exists.
  return MapView(std::move(lock), *map_);
}

void SettingsData::replace(SettingsMap map) {
  std::unique_lock lock(mutex_);
  map_ = std::move(map);
}

void SettingsData::unload_for_tests() {
  std::unique_lock lock(mutex_);
  map_.reset();
}

const std::shared_ptr<SettingsData>& SETTINGS_DATA() {
  // The pointer is never deleted, so the map stays usable for code that runs during static
  // destruction.
  static const auto* data = new std::shared_ptr<SettingsData>(std::make_shared<SettingsData>());
  return *data;
}

std::optional<ValueView> JsonStore::get(std::string_view key) const {
  MapView view = map();
  auto it = view->find(key);
  if (it == view->end()) return std::nullopt;
  const Json& value = it->second;
  // `value` points into the map, so the lock moves on to the new view. For a store with its own
  // map, the store must outlive the view.
  return ValueView(std::move(view), value);
}

std::optional<std::string> JsonStore::get_string(std::string_view key) const {
  auto value = get(key);
  if (!value || !(*value)->is_string()) return std::nullopt;
  return (*value)->get<std::string>();
}

std::expected<void, Error> JsonStore::save_to_file() const {
  auto path = KIV_TRY(file_path());
  // The temporary view holds the read lock only while the text is being built.
  return settings_file::save(path, [this] { return json_text::write_pretty(*map()); });
}

MapView OldSettings::map() const {
  if (own_) return MapView(*own_);
  auto view = SETTINGS_DATA()->read();
  if (!view) {
    std::fputs("global backend is not used\n", stderr);
    std::abort();
  }
  return std::move(*view);
}

std::expected<OldSettings, Error> OldSettings::load() {
  if (SETTINGS_DATA()->is_loaded()) return global();
  return new_from_map(KIV_TRY(load_from_file()));
}

std::expected<SettingsMap, Error> OldSettings::load_from_file() {
  auto file = KIV_TRY(path());
  return settings_file::load(file);
}

std::expected<SettingsMap, Error> OldSettings::reload_into_global() {
  auto file = KIV_TRY(path());
  return settings_file::load(file, [](const SettingsMap& map) {
    // Copies the map, because the loaded one is still returned to the caller. modify does nothing
    // when no global map is loaded.
    SETTINGS_DATA()->modify([&](SettingsMap& global) { global = map; });
  });
}

std::expected<void, Error> OldSettings::load_into_global() {
  auto loaded = load_from_file();
  if (loaded) {
    SETTINGS_DATA()->replace(std::move(*loaded));
    return {};
  }
  Error err = std::move(loaded).error();
  // With an empty map in place, later reads of the global store find no keys instead of aborting.
  SETTINGS_DATA()->replace(SettingsMap{});
  auto file = path();
  std::expected<std::string, Error> content =
      file ? settings_file::read_text(*file) : std::expected<std::string, Error>(std::unexpected(file.error()));
  KIV_ERROR({{"err", err.message()}, {"file_content", content ? *content : content.error().message()}},
            "Failed to load json file into global backend");
  if (file && err.kind() == Error::Kind::JsonError) {
    // The map starts empty; keep what the user had before a change rewrites the file.
    settings_file::keep_backup_before_rewrite(*file);
  }
  return std::unexpected(std::move(err));
}

}  // namespace kiv_settings
