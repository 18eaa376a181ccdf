#pragma once
// The settings store: the process-wide in-memory settings map SETTINGS_DATA, the store
// interface JsonStore and its implementation OldSettings, which loads and saves
// "settings.json" in the data directory.
//
// Lock order: SETTINGS_FILE_LOCK, then the file's flock, then SETTINGS_DATA's lock. A view
// (MapView, ValueView) of the global map holds SETTINGS_DATA's read lock until it goes away;
// release it before changing settings on the same thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "kiv_settings/error.hpp"
#include "kiv_settings/json_text.hpp"
#include "kiv_settings/settings_file.hpp"

namespace kiv_settings {

// A read-only view of a settings map; holds SETTINGS_DATA's read lock when it views the global
// map.
class MapView {
 public:
  explicit MapView(const SettingsMap& map) : map_(&map) {}
  MapView(std::shared_lock<std::shared_mutex> lock, const SettingsMap& map) : lock_(std::move(lock)), map_(&map) {}
  const SettingsMap& operator*() const { return *map_; }
  const SettingsMap* operator->() const { return map_; }

 private:
  friend class ValueView;
  std::shared_lock<std::shared_mutex> lock_;
  const SettingsMap* map_;
};

// A read-only view of one value of a settings map, holding the map's lock like MapView.
class ValueView {
 public:
  ValueView(MapView map, const Json& value) : lock_(std::move(map.lock_)), value_(&value) {}
  const Json& operator*() const { return *value_; }
  const Json* operator->() const { return value_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  const Json* value_;
};

// The in-memory settings map behind a read-write lock. Holds no map until load_into_global
// puts one there; from then on it always holds one.
class SettingsData {
 public:
  bool is_loaded() const;
  // A view of the map under the read lock, or none when no map is loaded.
  std::optional<MapView> read() const;
  // Replaces the map as a whole.
  void replace(SettingsMap map);
  // Drops the map again (as before load_into_global), for tests.
  void unload_for_tests();
  // Runs `change` on the map under the write lock; false (and nothing runs) when no map is loaded.
  template <class F>
  bool modify(F&& change) {
    std::unique_lock lock(mutex_);
    if (!map_) return false;
    change(*map_);
    return true;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<SettingsMap> map_;
};

// The process-wide settings map.
const std::shared_ptr<SettingsData>& SETTINGS_DATA();

// A settings store: its file, how an own store is built from a map, and `map`; on these it
// provides reading and saving.
class JsonStore {
 public:
  virtual ~JsonStore() = default;

  // The store's settings map (for the global store: SETTINGS_DATA's, under its read lock).
  virtual MapView map() const = 0;
  // The path of the store's file.
  virtual std::expected<std::filesystem::path, Error> file_path() const = 0;

  // A view of the key's value, or none. Keys match byte for byte; a dot is part of the name.
  std::optional<ValueView> get(std::string_view key) const;
  // A copy of the key's value when it is a JSON string.
  std::optional<std::string> get_string(std::string_view key) const;
  // Rewrites the whole file from the store's map, in the written form.
  std::expected<void, Error> save_to_file() const;
};

class OldSettings final : public JsonStore {
 public:
  // The store that stands for SETTINGS_DATA.
  static OldSettings global() { return OldSettings(); }
  // An own store holding `map`, seen by nothing else.
  static OldSettings new_from_map(SettingsMap map) { return OldSettings(std::move(map)); }

  // "settings.json" in the data directory.
  static std::expected<std::filesystem::path, Error> path();
  // The global store when SETTINGS_DATA holds a map, else an own store read from the file.
  static std::expected<OldSettings, Error> load();
  // The map read from the file (created holding "{}" when missing).
  static std::expected<SettingsMap, Error> load_from_file();
  // Loads the file into SETTINGS_DATA. On failure SETTINGS_DATA holds an empty map, the error
  // and the file's text are logged, the file is left as it is (its content is copied aside
  // before the first change rewrites it), and the error is returned.
  static std::expected<void, Error> load_into_global();
  // Reads the file like load_from_file and, while both file locks are still held, puts a copy
  // of the map into SETTINGS_DATA when that holds one (an edit made by another process then
  // reaches the in-memory map before any later save could write the old map over it).
  static std::expected<SettingsMap, Error> reload_into_global();

  bool is_global() const { return !own_.has_value(); }
  MapView map() const override;
  std::expected<std::filesystem::path, Error> file_path() const override { return path(); }

 private:
  OldSettings() = default;
  explicit OldSettings(SettingsMap map) : own_(std::move(map)) {}
  std::optional<SettingsMap> own_;
};

}  // namespace kiv_settings
