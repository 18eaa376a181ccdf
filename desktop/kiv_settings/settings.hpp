#pragma once
// Typed access to settings: getters that turn the JSON value under a dotted key into the type
// asked for, and the two changes (set, remove) that rewrite the settings file.
//
// The free functions use the global map when start-up has loaded it, else the file. No
// conversion parses text: the string "true" is not a boolean, "42" is not an integer, and
// 200.0 is not an integer either.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_settings/error.hpp"
#include "kiv_settings/json_text.hpp"

namespace kiv_settings::settings {

// Loads the settings file into the process-wide map (start-up, once).
std::expected<void, Error> init_global();

// The key's value (a copy; JSON null is a value), none when missing.
std::expected<std::optional<Json>, Error> get_value(std::string_view key);
// The key's boolean; `fallback` when missing, not a boolean, or the settings cannot be read.
bool get_bool_or(std::string_view key, bool fallback);
// The key's string; none when missing or not a string.
std::expected<std::optional<std::string>, Error> get_string(std::string_view key);
// As get_string, with a read failure counting as none.
std::optional<std::string> get_string_opt(std::string_view key);
// The key's integer when it is one within the signed 64-bit range.
std::expected<std::optional<std::int64_t>, Error> get_int(std::string_view key);
std::int64_t get_int_or(std::string_view key, std::int64_t fallback);

// Sets the key in the map and rewrites the file. When the save fails the in-memory change
// stays and the error is returned.
std::expected<void, Error> set_value(std::string_view key, Json value);
// Removes the key from the map and rewrites the file (also when the key was not there).
std::expected<void, Error> remove_value(std::string_view key);

// The strict conversions the getters use.
std::optional<bool> as_bool(const Json& value);
std::optional<std::int64_t> as_int(const Json& value);
std::optional<std::string> as_string(const Json& value);

// A handle on settings: global (the free functions above), or private, holding a map of its
// own shared by its copies and never read from or written to the file.
class Settings {
 public:
  Settings() = default;
  static Settings with_map(SettingsMap map);

  std::expected<std::optional<Json>, Error> get_value(std::string_view key) const;
  bool get_bool_or(std::string_view key, bool fallback) const;
  std::expected<std::optional<std::string>, Error> get_string(std::string_view key) const;

 private:
  struct Private {
    std::mutex mutex;
    SettingsMap map;
  };
  std::optional<Json> private_lookup(std::string_view key) const;
  std::shared_ptr<Private> private_;
};

}  // namespace kiv_settings::settings
