#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "test_support/session_bus.hpp"
#include "test_support/tempdir.hpp"
#include "webview_shell/detail/menu_gtk.hpp"
#include "webview_shell/gui_test_support.hpp"
#include "webview_shell/tray.hpp"

namespace webview_shell {
namespace {

using testing::pump_until;

Icon red_icon() { return Icon::from_rgba(std::vector<uint8_t>(16 * 16 * 4, 0xff), 16, 16).value(); }

TrayAttributes tray_attrs() {
  TrayAttributes a;
  a.id = "tavi-test";
  a.title = "Tavi";
  a.icon = red_icon();
  a.menu.item("open", "Open").separator().item("quit", "Quit");
  return a;
}

TEST(TrayGui, MissingLibraryGivesAnInertIcon) {
  REQUIRE_DISPLAY();
  auto a = tray_attrs();
  a.libraries = {"libdoes-not-exist-tray.so.1"};
  auto tray = TrayIcon::create(std::move(a));
  ASSERT_TRUE(tray.has_value()) << tray.error().message();
  EXPECT_FALSE(tray->available());
  EXPECT_TRUE(tray->set_icon(red_icon()).has_value());
  EXPECT_TRUE(tray->set_visible(false).has_value());
  EXPECT_FALSE(tray->is_visible());
}

TEST(TrayGui, NoSessionBusDoesNotStopStartUp) {
  REQUIRE_OWN_PROCESS();  // GLib keeps the session bus it found for the life of the process
  REQUIRE_DISPLAY();
  test_support::TempDir dir;
  test_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  auto tray = TrayIcon::create(tray_attrs());
  ASSERT_TRUE(tray.has_value()) << tray.error().message();
  EXPECT_TRUE(tray->available());
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_TRUE(tray->set_visible(true).has_value());
}

// A StatusNotifier watcher on a private session bus, recording the items that register.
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
  std::vector<std::string> items;

 private:
  GDBusConnection* bus_;
  GDBusNodeInfo* node_;
  guint owner_ = 0;
};

TEST(TrayGui, RegistersWithTheStatusNotifierWatcher) {
  REQUIRE_OWN_PROCESS();  // GLib keeps the session bus it found for the life of the process
  REQUIRE_DISPLAY();
  test_support::SessionBus daemon;
  ASSERT_TRUE(daemon.ready());
  test_support::ScopedEnv bus_address("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  FakeWatcher watcher(bus);
  ASSERT_TRUE(pump_until([&] {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    return has == TRUE;
  }));
  {
    auto tray = TrayIcon::create(tray_attrs());
    ASSERT_TRUE(tray.has_value()) << tray.error().message();
    ASSERT_TRUE(tray->available());
    EXPECT_TRUE(pump_until([&] { return !watcher.items.empty(); }));
    EXPECT_TRUE(tray->set_icon(red_icon()).has_value());
  }
  g_object_unref(bus);
}

TEST(MenuGui, ClicksAreQueuedAndTakenOneAtATime) {
  REQUIRE_DISPLAY();
  while (try_recv_menu_event()) {
  }
  Menu sub;
  sub.item("dashboard-reload", "Reload");
  Menu menu;
  menu.item("dashboard-back", "Back").separator().item("disabled", "Off", false).submenu("More", std::move(sub));
  GtkWidget* gtk_menu = g_object_ref_sink(detail::build_gtk_menu(menu));
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_menu));
  ASSERT_EQ(g_list_length(children), 4u);
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(g_list_nth_data(children, 2))));
  GtkWidget* more = GTK_WIDGET(g_list_nth_data(children, 3));
  GList* sub_children = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(more))));
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 0)));
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(sub_children, 0)));
  EXPECT_EQ(try_recv_menu_event(), MenuEvent{"dashboard-back"});
  EXPECT_EQ(try_recv_menu_event(), MenuEvent{"dashboard-reload"});
  EXPECT_EQ(try_recv_menu_event(), std::nullopt);
  g_list_free(sub_children);
  g_list_free(children);
  g_object_unref(gtk_menu);
}

}  // namespace
}  // namespace webview_shell
