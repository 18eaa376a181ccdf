#pragma once
// Key bindings: settings named "<namespace>.keybindings.<key>" whose value is the identifier
// of the action the key triggers.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "kiv_settings/error.hpp"
#include "kiv_settings/json_text.hpp"

namespace kiv_settings::keybindings {

struct KeyBinding {
  // The bound action.
  std::string command;
  // The setting's key after "<namespace>.keybindings." (may hold dots, may be empty).
  std::string key;

  bool operator==(const KeyBinding&) const = default;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("KeyBinding").field("command", command).field("key", key).finish();
  }
};

class KeyBindings {
 public:
  // The bindings of `ns`, in the order of their setting keys. Values that are not strings are
  // skipped. Fails only when the global map is not loaded and the file cannot be read.
  static std::expected<KeyBindings, Error> load_from_settings(std::string_view ns);
  // The same over a given map.
  static KeyBindings from_map(const SettingsMap& map, std::string_view ns);

  const std::vector<KeyBinding>& bindings() const { return bindings_; }
  auto begin() const { return bindings_.begin(); }
  auto end() const { return bindings_.end(); }
  std::size_t size() const { return bindings_.size(); }
  bool empty() const { return bindings_.empty(); }

 private:
  std::vector<KeyBinding> bindings_;
};

}  // namespace kiv_settings::keybindings
