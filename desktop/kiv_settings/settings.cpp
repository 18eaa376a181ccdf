#include "kiv_settings/settings.hpp"

#include <limits>

#include "kiv_settings/lib.hpp"
#include "kiv_settings/settings_file.hpp"

namespace kiv_settings::settings {

namespace {

// Looks the key up in the store `load` gives and converts the value while the view is held.
template <class F>
auto read_key(std::string_view key, F convert) -> std::expected<decltype(convert(std::declval<const Json&>())), Error> {
  auto store = KIV_TRY(OldSettings::load());
  auto value = store.get(key);
  if (!value) return decltype(convert(std::declval<const Json&>())){};
  return convert(**value);
}

// Changes the global map and saves it, or, when none is loaded, changes the file under its
// locks in one go. The global map is changed under the file's locks too, so a reload of an edit
// by another process (which replaces the map under the same locks) never falls between the
// change and the save, where the save would write the old map back or the change be lost.
std::expected<void, Error> change(const std::function<void(SettingsMap&)>& fn) {
  if (!SETTINGS_DATA()->is_loaded()) {
    auto path = KIV_TRY(OldSettings::path());
    return settings_file::modify(path, fn);
  }
  bool applied = false;
  auto saved = [&]() -> std::expected<void, Error> {
    auto path = KIV_TRY(OldSettings::path());
    return settings_file::save(path, [&] {
      applied = true;
      SETTINGS_DATA()->modify(fn);
      auto view = SETTINGS_DATA()->read();
      return view ? json_text::write_pretty(**view) : std::string("{}");
    });
  }();
  // A save that failed before it could write still leaves the change in memory.
  if (!applied) SETTINGS_DATA()->modify(fn);
  return saved;
}

}  // namespace

std::optional<bool> as_bool(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<std::int64_t> as_int(const Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> as_string(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::expected<void, Error> init_global() { return OldSettings::load_into_global(); }

std::expected<std::optional<Json>, Error> get_value(std::string_view key) {
  return read_key(key, [](const Json& v) { return std::optional<Json>(v); });
}

bool get_bool_or(std::string_view key, bool fallback) {
  auto v = read_key(key, as_bool);
  return v && *v ? **v : fallback;
}

std::expected<std::optional<std::string>, Error> get_string(std::string_view key) {
  return read_key(key, as_string);
}

std::optional<std::string> get_string_opt(std::string_view key) {
  auto v = get_string(key);
  return v ? *v : std::nullopt;
}

std::expected<std::optional<std::int64_t>, Error> get_int(std::string_view key) { return read_key(key, as_int); }

std::int64_t get_int_or(std::string_view key, std::int64_t fallback) {
  auto v = get_int(key);
  return v && *v ? **v : fallback;
}

std::expected<void, Error> set_value(std::string_view key, Json value) {
  return change([&](SettingsMap& map) { map.insert_or_assign(std::string(key), value); });
}

std::expected<void, Error> remove_value(std::string_view key) {
  return change([&](SettingsMap& map) {
    if (auto it = map.find(key); it != map.end()) map.erase(it);
  });
}

Settings Settings::with_map(SettingsMap map) {
  Settings s;
  s.private_ = std::make_shared<Private>();
  s.private_->map = std::move(map);
  return s;
}

std::optional<Json> Settings::private_lookup(std::string_view key) const {
  std::lock_guard lock(private_->mutex);
  auto it = private_->map.find(key);
  if (it == private_->map.end()) return std::nullopt;
  return it->second;
}

std::expected<std::optional<Json>, Error> Settings::get_value(std::string_view key) const {
  if (!private_) return settings::get_value(key);
  return private_lookup(key);
}

bool Settings::get_bool_or(std::string_view key, bool fallback) const {
  if (!private_) return settings::get_bool_or(key, fallback);
  auto v = private_lookup(key);
  auto b = v ? as_bool(*v) : std::nullopt;
  return b.value_or(fallback);
}

std::expected<std::optional<std::string>, Error> Settings::get_string(std::string_view key) const {
  if (!private_) return settings::get_string(key);
  auto v = private_lookup(key);
  return v ? as_string(*v) : std::nullopt;
}

}  // namespace kiv_settings::settings
