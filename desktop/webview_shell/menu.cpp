/*
 * Turns a Menu description into GTK widgets and carries their clicks to the event loop through one
 * process-wide queue. Activating an item runs on_activate, which hands the item's id to
 * send_menu_event; the push wakes the loop, and try_recv_menu_event then takes the clicks out one
 * at a time.
 */
#include "webview_shell/menu.hpp"

#include <memory>

#include "webview_shell/detail/main_thread.hpp"
#include "webview_shell/detail/menu_gtk.hpp"
#include "webview_shell/window.hpp"

namespace webview_shell {

namespace {

// The loop's own kind of queue; never closed.
detail::UserQueue<MenuEvent>& queue() {
  // Built on first use, which the language makes safe from several threads at once; the callback's
  // shared_ptr keeps the waker alive as long as the queue.
  static detail::UserQueue<MenuEvent> q([waker = std::make_shared<const detail::Waker>()] { waker->wake(); });
  return q;
}

void on_activate(GtkMenuItem*, gpointer data) { send_menu_event(MenuEvent{static_cast<const char*>(data)}); }

// An item showing `icon` before its label. GtkImageMenuItem is what the tray's menu exporter
// reads item images from, so the deprecated widget is the one to use here.
GtkWidget* image_item(const std::string& label, const Icon& icon) {
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so the
  // widget does not depend on `icon` staying alive. Rows are packed RGBA: 16 pixels wide means 64
  // bytes a row.
  GBytes* bytes = g_bytes_new(icon.rgba().data(), icon.rgba().size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width()),
                                                int(icon.height()), int(icon.width()) * 4);
  g_bytes_unref(bytes);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* w = gtk_image_menu_item_new_with_label(label.c_str());
  gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(w), gtk_image_new_from_pixbuf(pixbuf));
  gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(w), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(pixbuf);
  return w;
}

}  // namespace

std::optional<MenuEvent> try_recv_menu_event() { return queue().try_pop(); }

void send_menu_event(MenuEvent event) { (void)queue().push(std::move(event)); }

namespace detail {

bool has_menu_events() { return !queue().empty(); }

GtkWidget* build_gtk_menu(const Menu& menu) {
  GtkWidget* gtk_menu = gtk_menu_new();
  for (const auto& item : menu.items()) {
    GtkWidget* w = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        w = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Item:
        w = item.icon ? image_item(item.label, *item.icon) : gtk_menu_item_new_with_label(item.label.c_str());
        // Without an id no handler is connected, so a click queues nothing. The connection owns a
        // copy of the id and frees it when it goes, so the widgets can outlive `menu`.
        if (!item.id.empty()) {
          g_signal_connect_data(w, "activate", G_CALLBACK(on_activate), g_strdup(item.id.c_str()),
                                [](gpointer p, GClosure*) { g_free(p); }, GConnectFlags(0));
        }
        break;
      case MenuItem::Kind::Submenu:
        w = gtk_menu_item_new_with_label(item.label.c_str());
        // Nested menus are built by recursion; a null submenu leaves an item that opens nothing.
        if (item.submenu) gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_gtk_menu(*item.submenu));
        break;
    }
    gtk_widget_set_sensitive(w, item.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), w);
  }
  gtk_widget_show_all(gtk_menu);
  return gtk_menu;
}

}  // namespace detail
}  // namespace webview_shell
