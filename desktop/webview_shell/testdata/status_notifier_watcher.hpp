#pragma once
// A StatusNotifier watcher on a (private) session bus for GUI tests, recording the items that
// register, with a way to read a registered item's exported menu.
//
//   FakeWatcher watcher(bus);
//   ASSERT_TRUE(watcher.owned());
//   auto tray = TrayIcon::create(...);
//   pump_until([&] { return !watcher.items.empty(); });
//   auto layout = watcher.menu_layout(0);   // the item's com.canonical.dbusmenu layout

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/env.hpp"
#include "test_support/session_bus.hpp"
#include "webview_shell/gui_test_support.hpp"

namespace webview_shell::testing {

class FakeWatcher {
 public:
  explicit FakeWatcher(GDBusConnection* bus) : bus_(bus) {
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const char* item = nullptr;
            g_variant_get(params, "(&s)", &item);
            static_cast<FakeWatcher*>(self)->items.push_back(std::string(sender) + " " + item);
          }
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char* prop, GError**, gpointer) -> GVariant* {
          if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
          if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    owner_ = g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                          nullptr, nullptr, nullptr);
  }
  ~FakeWatcher() {
    g_bus_unown_name(owner_);
    g_dbus_node_info_unref(node_);
  }
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  // Waits until the bus says the watcher's name is owned.
  bool owned() const {
    return pump_until([&] {
      GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", "org.kde.StatusNotifierWatcher"));
      gboolean has = FALSE;
      if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
      }
      return has == TRUE;
    });
  }

  // A method call answered while the main context keeps running (the item's menu is served by
  // this very thread); the reply (owned by the caller), or null on an error or after 10 s.
  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* params) const {
    struct Reply {
      bool done = false;
      GVariant* value = nullptr;
    } reply;
    g_dbus_connection_call(
        bus_, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Reply*>(data);
          r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          r->done = true;
        },
        &reply);
    pump_until([&] { return reply.done; }, std::chrono::seconds(15));
    return reply.value;
  }

  // The object path of the menu exported by the `index`-th registered item.
  std::optional<std::string> menu_path(std::size_t index) const {
    auto [service, path] = item(index);
    GVariant* r = call(service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (!r) return std::nullopt;
    GVariant* inner = nullptr;
    g_variant_get(r, "(v)", &inner);
    std::string menu = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(r);
    return menu;
  }

  // One item of the exported menu.
  struct LayoutItem {
    int id = 0;
    std::string type;   // "separator", or empty for a plain item
    std::string label;
    bool enabled = true;
    bool has_icon = false;
  };
  // The top level of the `index`-th item's menu (com.canonical.dbusmenu GetLayout).
  std::vector<LayoutItem> menu_layout(std::size_t index) const {
    std::vector<LayoutItem> out;
    auto path = menu_path(index);
    if (!path) return out;
    const gchar* all_properties[] = {nullptr};
    GVariant* r = call(item(index).first.c_str(), path->c_str(), "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii^as)", 0, 1, all_properties));
    if (!r) return out;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      LayoutItem item;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &item.id, &props, nullptr);
      const char* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
      if (g_variant_lookup(props, "type", "&s", &text)) item.type = text;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
      item.has_icon = g_variant_lookup_value(props, "icon-data", nullptr) != nullptr ||
                      g_variant_lookup_value(props, "icon-name", nullptr) != nullptr;
      out.push_back(std::move(item));
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(r);
    return out;
  }

  // Sends the menu the event a host sends when the user clicks the item `id`.
  bool click(std::size_t index, int id) const {
    auto path = menu_path(index);
    if (!path) return false;
    GVariant* r = call(item(index).first.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    return r != nullptr;
  }

  // "<unique name> <object path or name>" of every registered item.
  std::vector<std::string> items;

 private:
  // The bus name and object path of a registered item.
  std::pair<std::string, std::string> item(std::size_t index) const {
    const std::string& entry = items.at(index);
    auto blank = entry.find(' ');
    std::string sender = entry.substr(0, blank), rest = entry.substr(blank + 1);
    if (rest.starts_with("/")) return {sender, rest};
    return {rest, "/StatusNotifierItem"};
  }

  GDBusConnection* bus_;
  GDBusNodeInfo* node_;
  guint owner_ = 0;
};

// A private session bus, made this process's session bus while the object lives, with a
// watcher on it. GLib keeps the first session bus it connects to, so a case using it runs in a
// process of its own.
struct WatchedSessionBus {
  test_support::SessionBus daemon;
  std::optional<test_support::ScopedEnv> address;
  GDBusConnection* bus = nullptr;
  std::unique_ptr<FakeWatcher> watcher;

  WatchedSessionBus() {
    if (!daemon.ready()) return;
    address.emplace("DBUS_SESSION_BUS_ADDRESS", daemon.address());
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) watcher = std::make_unique<FakeWatcher>(bus);
  }
  ~WatchedSessionBus() {
    watcher.reset();
    if (bus) g_object_unref(bus);
  }
  WatchedSessionBus(const WatchedSessionBus&) = delete;
  WatchedSessionBus& operator=(const WatchedSessionBus&) = delete;

  // The daemon runs and the watcher's name is owned.
  bool ready() const { return watcher && watcher->owned(); }
};

}  // namespace webview_shell::testing
