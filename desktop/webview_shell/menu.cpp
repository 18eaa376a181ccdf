#include "webview_shell/menu.hpp"

#include <deque>
#include <mutex>

#include "webview_shell/detail/main_thread.hpp"
#include "webview_shell/detail/menu_gtk.hpp"

namespace webview_shell {

namespace {

struct MenuQueue {
  std::mutex mutex;
  std::deque<MenuEvent> events;
};

MenuQueue& queue() {
  static MenuQueue q;
  return q;
}

void on_activate(GtkMenuItem*, gpointer data) { send_menu_event(MenuEvent{static_cast<const char*>(data)}); }

}  // namespace

std::optional<MenuEvent> try_recv_menu_event() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  if (q.events.empty()) return std::nullopt;
  MenuEvent e = std::move(q.events.front());
  q.events.pop_front();
  return e;
}

void send_menu_event(MenuEvent event) {
  {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    q.events.push_back(std::move(event));
  }
  g_main_context_wakeup(g_main_context_default());
}

namespace detail {

bool has_menu_events() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  return !q.events.empty();
}

GtkWidget* build_gtk_menu(const Menu& menu) {
  GtkWidget* gtk_menu = gtk_menu_new();
  for (const auto& item : menu.items()) {
    GtkWidget* w = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        w = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Item:
        w = gtk_menu_item_new_with_label(item.label.c_str());
        if (!item.id.empty()) {
          g_signal_connect_data(w, "activate", G_CALLBACK(on_activate), g_strdup(item.id.c_str()),
                                [](gpointer p, GClosure*) { g_free(p); }, GConnectFlags(0));
        }
        break;
      case MenuItem::Kind::Submenu:
        w = gtk_menu_item_new_with_label(item.label.c_str());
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
