/*
 * Collects the string settings under a namespace's key binding prefix into a list, from the
 * in-memory map when one is loaded, otherwise from the settings file.
 */
#include "kiv_settings/keybindings.hpp"

#include "kiv_settings/lib.hpp"

namespace kiv_settings::keybindings {

KeyBindings KeyBindings::from_map(const SettingsMap& map, std::string_view ns) {
  std::string prefix = std::string(ns) + ".keybindings.";
  KeyBindings out;
  // Keys that begin with the prefix sort together, starting at the prefix itself.
  for (auto it = map.lower_bound(prefix); it != map.end() && it->first.starts_with(prefix); ++it) {
    if (it->second.is_string()) {
      // For the namespace "app", "app.keybindings.ctrl.s" gives the key "ctrl.s".
      out.bindings_.push_back({it->second.get<std::string>(), it->first.substr(prefix.size())});
    }
  }
  return out;
}

std::expected<KeyBindings, Error> KeyBindings::load_from_settings(std::string_view ns) {
  // The view holds the read lock until from_map has copied the strings.
  if (auto view = SETTINGS_DATA()->read()) return from_map(**view, ns);
  auto map = KIV_TRY(OldSettings::load_from_file());
  return from_map(map, ns);
}

}  // namespace kiv_settings::keybindings
