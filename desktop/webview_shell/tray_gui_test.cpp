/*
 * Exercises the tray icon with no library, with an unreachable session bus and with a watcher on a
 * private bus, then the queue that menu clicks go through. The bus cases set the bus address
 * before creating the icon, and pump the main loop so that GLib's asynchronous work can run.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "test_support/session_bus.hpp"
#include "test_support/tempdir.hpp"
#include "webview_shell/detail/menu_gtk.hpp"
#include "webview_shell/gui_test_support.hpp"
#include "webview_shell/testdata/status_notifier_watcher.hpp"
#include "webview_shell/tray.hpp"

namespace webview_shell {
namespace {

using testing::pump_until;

// All 1024 bytes are 0xff, which makes an opaque white 16 by 16 square.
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
  // Nothing listens at this socket path, so connecting to the session bus fails.
  test_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", test_support::unix_socket_address(dir / "no-bus"));
  auto tray = TrayIcon::create(tray_attrs());
  ASSERT_TRUE(tray.has_value()) << tray.error().message();
  EXPECT_TRUE(tray->available());
  // The condition is never true, so this runs the main loop for the full 500 ms, giving a failed
  // bus connection time to surface before the next call.
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_TRUE(tray->set_visible(true).has_value());
}

TEST(TrayGui, RegistersWithTheStatusNotifierWatcher) {
  REQUIRE_OWN_PROCESS();  // GLib keeps the session bus it found for the life of the process
  REQUIRE_DISPLAY();
  // Declared before the tray, so the bus and watcher outlive it when the test ends.
  testing::WatchedSessionBus session;
  ASSERT_TRUE(session.ready());
  auto tray = TrayIcon::create(tray_attrs());
  ASSERT_TRUE(tray.has_value()) << tray.error().message();
  ASSERT_TRUE(tray->available());
  EXPECT_TRUE(pump_until([&] { return !session.watcher->items.empty(); }));
  EXPECT_TRUE(tray->set_icon(red_icon()).has_value());
}

TEST(MenuGui, ClicksAreQueuedAndTakenOneAtATime) {
  REQUIRE_DISPLAY();
  // The queue outlives a single menu, so events left by earlier cases are drained first.
  while (try_recv_menu_event()) {
  }
  Menu sub;
  sub.item("dashboard-reload", "Reload");
  Menu menu;
  menu.item("dashboard-back", "Back").separator().item("disabled", "Off", false).submenu("More", std::move(sub));
  GtkWidget* gtk_menu = g_object_ref_sink(detail::build_gtk_menu(menu));
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_menu));
  // Back, separator, Off and More, at indexes 0 to 3; the lookups below rely on this count.
  ASSERT_EQ(g_list_length(children), 4u);
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(g_list_nth_data(children, 2))));
  GtkWidget* more = GTK_WIDGET(g_list_nth_data(children, 3));
  GList* sub_children = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(more))));
  // Both clicks happen before either is read, which shows that events are kept and come out in
  // click order.
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 0)));
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(sub_children, 0)));
  EXPECT_EQ(try_recv_menu_event(), MenuEvent{"dashboard-back"});
  EXPECT_EQ(try_recv_menu_event(), MenuEvent{"dashboard-reload"});
  EXPECT_EQ(try_recv_menu_event(), std::nullopt);
  // Frees just the list cells; the widgets belong to their menus.
  g_list_free(sub_children);
  g_list_free(children);
  g_object_unref(gtk_menu);
}

}  // namespace
}  // namespace webview_shell
