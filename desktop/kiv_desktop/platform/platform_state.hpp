#pragma once
// The events the event loop hands to the platform layer (`PlatformState::handle`). On Linux only
// `Initialize` does anything: it starts display-server detection and the trackers. The others are
// logged at trace level and dropped.

#include <cstdint>
#include <optional>
#include <variant>

#include "base/debug.hpp"
#include "kiv_desktop/webview/window_id.hpp"

namespace kiv_desktop::platform {

// An opaque handle of a window of another program, as a platform reports it.
struct PlatformWindowImpl {
  std::uint64_t id = 0;
  bool operator==(const PlatformWindowImpl&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("PlatformWindowImpl").field("id", id).finish(); }
};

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
// Sent by the edit-buffer hook before it shows the popup.
struct EditBufferChanged {
  bool operator==(const EditBufferChanged&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.write("EditBufferChanged"); }
};
struct FullscreenStateUpdated {
  bool fullscreen = false;
  std::optional<bool> dashboard_visible;
  bool operator==(const FullscreenStateUpdated&) const = default;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("FullscreenStateUpdated")
        .field("fullscreen", fullscreen)
        .field("dashboard_visible", dashboard_visible)
        .finish();
  }
};
struct AccessibilityUpdated {
  bool enabled = false;
  bool operator==(const AccessibilityUpdated&) const = default;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("AccessibilityUpdated").field("enabled", enabled).finish();
  }
};
struct AccessibilityUpdateRequested {
  bool operator==(const AccessibilityUpdateRequested&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.write("AccessibilityUpdateRequested"); }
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
struct CaretPositionUpdateRequested {
  bool operator==(const CaretPositionUpdateRequested&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.write("CaretPositionUpdateRequested"); }
};
struct WindowDestroyed {
  bool operator==(const WindowDestroyed&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.write("WindowDestroyed"); }
};
struct ExternalWindowFocusChanged {
  PlatformWindowImpl window;
  bool operator==(const ExternalWindowFocusChanged&) const = default;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("ExternalWindowFocusChanged").field("window", window).finish();
  }
};

}  // namespace platform_bound_event

// An event for the platform layer; the order of the alternatives is the order of their tags.
using PlatformBoundEvent =
    std::variant<platform_bound_event::Initialize, platform_bound_event::InitializePostRun,
                 platform_bound_event::EditBufferChanged, platform_bound_event::FullscreenStateUpdated,
                 platform_bound_event::AccessibilityUpdated, platform_bound_event::AccessibilityUpdateRequested,
                 platform_bound_event::AppWindowFocusChanged, platform_bound_event::CaretPositionUpdateRequested,
                 platform_bound_event::WindowDestroyed, platform_bound_event::ExternalWindowFocusChanged>;

}  // namespace kiv_desktop::platform
