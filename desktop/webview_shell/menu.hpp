#pragma once
// Menus, and the process-wide queue of menu-item clicks.
//
// A `Menu` is a plain description (built on any thread); the tray icon turns it into GTK
// widgets on the main thread. Every click on an item with an id is queued; the event loop's
// handler takes at most one per call with `try_recv_menu_event`, which never waits.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/debug.hpp"

namespace webview_shell {

struct MenuEvent {
  std::string id;
  bool operator==(const MenuEvent&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("MenuEvent").field("id", id).finish(); }
};

class Menu;
class Icon;

struct MenuItem {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool enabled = true;
  std::shared_ptr<const Menu> submenu;
  // Shown before the label of an item.
  std::shared_ptr<const Icon> icon;
};

class Menu {
 public:
  Menu& item(std::string id, std::string label, bool enabled = true) {
    items_.push_back({MenuItem::Kind::Item, std::move(id), std::move(label), enabled, nullptr, nullptr});
    return *this;
  }
  Menu& separator() {
    items_.push_back({MenuItem::Kind::Separator, {}, {}, true, nullptr, nullptr});
    return *this;
  }
  Menu& submenu(std::string label, Menu menu, bool enabled = true) {
    items_.push_back({MenuItem::Kind::Submenu, {}, std::move(label), enabled, std::make_shared<const Menu>(std::move(menu)), nullptr});
    return *this;
  }
  // Any item as it stands (an item with an icon, say).
  Menu& push(MenuItem item) {
    items_.push_back(std::move(item));
    return *this;
  }
  const std::vector<MenuItem>& items() const { return items_; }

 private:
  std::vector<MenuItem> items_;
};

// Takes the oldest queued click, if any; never waits. Any thread.
std::optional<MenuEvent> try_recv_menu_event();
// Queues a click as if the item had been activated, and wakes the event loop. Any thread.
void send_menu_event(MenuEvent event);

}  // namespace webview_shell
