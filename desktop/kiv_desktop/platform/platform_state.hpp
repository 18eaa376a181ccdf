#pragma once
// STAND-IN for the Linux platform layer, which is not built yet. It holds only what the event
// vocabulary and its senders need today: the platform-bound events. The platform layer replaces
// this file with the real `PlatformState` and may add variants; the ones here keep their names
// and fields.

#include <variant>

#include "base/debug.hpp"
#include "kiv_desktop/webview/window_id.hpp"

namespace kiv_desktop::platform {

namespace platform_bound_event {

// Sent once by the run step before any service task starts.
struct Initialize {
  bool operator==(const Initialize&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.write("Initialize"); }
};
// Sent by the run step right before the event loop runs.
struct InitializePostRun {
  bool operator==(const InitializePostRun&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.write("InitializePostRun"); }
};
// Built by the event loop when one of the program's windows gains or loses focus.
struct AppWindowFocusChanged {
  webview::WindowId window_id;
  bool focused = false;
  bool fullscreen = false;
  bool visible = false;
  bool operator==(const AppWindowFocusChanged&) const = default;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("AppWindowFocusChanged")
        .field("window_id", window_id)
        .field("focused", focused)
        .field("fullscreen", fullscreen)
        .field("visible", visible)
        .finish();
  }
};
// Sent by the edit-buffer hook before it shows the popup.
struct EditBufferChanged {
  bool operator==(const EditBufferChanged&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.write("EditBufferChanged"); }
};

}  // namespace platform_bound_event

// An event for the platform layer.
using PlatformBoundEvent =
    std::variant<platform_bound_event::Initialize, platform_bound_event::InitializePostRun,
                 platform_bound_event::AppWindowFocusChanged, platform_bound_event::EditBufferChanged>;

}  // namespace kiv_desktop::platform
