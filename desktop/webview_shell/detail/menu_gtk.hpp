#pragma once

#include <gtk/gtk.h>

#include "webview_shell/menu.hpp"

namespace webview_shell::detail {

// Builds a GtkMenu (floating reference) whose items queue their clicks. Main thread only.
GtkWidget* build_gtk_menu(const Menu& menu);

}  // namespace webview_shell::detail
