#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "webview_shell/event_loop.hpp"

namespace webview_shell::detail {

struct WindowImpl {
  NativeWindowId id;
  GtkWidget* window = nullptr;  // GtkWindow, owned (destroyed with this)
  GtkWidget* vbox = nullptr;    // the default vertical box, owned by the window
  std::optional<Theme> theme_override;
  Theme reported_theme = Theme::Light;
  bool transparent = false;
  ~WindowImpl();
};

// The desktop's theme as GTK settings give it.
Theme system_theme();

// A monitor's rectangle, scale factor and model.
Monitor monitor_info(GdkMonitor* m);

}  // namespace webview_shell::detail
