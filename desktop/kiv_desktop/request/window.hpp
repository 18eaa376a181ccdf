#pragma once
// The window requests of the pages: place the requesting window next to the caret (or only
// compute the placement, or hide it), take the focus, and start a drag. Every change goes to the
// main thread as an event; nothing here touches a window.

#include "base/awaitable.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/request/mod.hpp"
#include "kiv_remote_ipc/lib.hpp"

namespace kiv_desktop::request::window {

// One Batch to the window: UpdateWindowGeometry (anchor y + 5 in single precision), then Show or
// Hide unless it is a dry run; answers the window's is_above and is_clipped. A width or height
// of exactly 1 hides. The popup is not placed while the most recent session is in pre-exec.
base::awaitable<RequestResult> position_window(::kiv::PositionWindowRequest request, webview::WindowId window_id,
                                               event::Proxy proxy, kiv_remote_ipc::KivtermStateHandle kivterm_state);

// Show for TAKE_FOCUS (also when the type is absent or unknown); RETURN_FOCUS is refused.
RequestResult focus(const ::kiv::WindowFocusRequest& request, webview::WindowId window_id, const event::Proxy& proxy);

// Drag, at once.
RequestResult drag(const ::kiv::DragWindowRequest& request, webview::WindowId window_id, const event::Proxy& proxy);

}  // namespace kiv_desktop::request::window
