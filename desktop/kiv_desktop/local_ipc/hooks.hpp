#pragma once
// The local hooks of the desktop socket: one-way notices from local clients (focus changes, the
// caret position, cache clearing, the focused window's data, page events). A hook is never
// answered. Eleven kinds are legacy kinds that terminal sessions now report over the remote
// socket: they are only logged here.

#include <expected>

#include "base/error.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/local_ipc/commands.hpp"
#include "kiv_proto/local.pb.h"

namespace kiv_desktop::local_ipc::hooks {

using Proxy = kiv_desktop::event::Proxy;
using EventLoopClosed = kiv_desktop::event::EventLoopClosed;

// Places the popup next to the caret (an absent origin, or one outside the enum, counts as
// the top left corner). A failed send is passed over. Success.
std::expected<void, base::Error> caret_position(const ::local::CaretPositionHook& hook, const Proxy& proxy);

// Hides the popup; also the handler of `keyboard_focus_changed`.
std::expected<void, EventLoopClosed> focus_change(const Proxy& proxy);

// Accepted and dropped. Success.
std::expected<void, base::Error> file_changed(const ::local::FileChangedHook& hook);

// Hands the focused window's data to the platform layer; its error is the result.
std::expected<void, base::Error> focused_window_data(const ::local::FocusedWindowDataHook& hook,
                                                     const PlatformStateHandle& platform, const Proxy& proxy);

// The page event to the windows named in `apps`, in order, or to every window when it names
// none.
std::expected<void, EventLoopClosed> event(const ::local::EventHook& hook, const Proxy& proxy);

// Sends the popup the page event "clear-cache" with `clis` as a compact JSON array. A failed
// send is the error.
std::expected<void, base::Error> clear_autocomplete_cache(const ::local::ClearAutocompleteCacheHook& hook,
                                                          const Proxy& proxy);

// Runs the hook's handler, or logs it (legacy kinds, a hook without a kind); a handler's error
// is logged. False when the connection has to end because the event loop has ended.
bool handle_hook(const ::local::Hook& hook, const PlatformStateHandle& platform, const Proxy& proxy);

}  // namespace kiv_desktop::local_ipc::hooks
