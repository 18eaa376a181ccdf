#pragma once
// Main-thread plumbing shared by the shell's sources.

#include <functional>
#include <vector>

#include "webview_shell/event_loop.hpp"

namespace webview_shell::detail {

// Queues a native window event for the loop (main thread only).
void push_native_event(NativeEvent event);
std::vector<NativeEvent> take_native_events();
bool has_native_events();

// Whether menu clicks wait in the queue (the loop then does not block, so that a handler that
// takes one click per call sees them all).
bool has_menu_events();

// Runs `f` on the main thread in a later main-context iteration; callable from any thread.
// Never runs `f` inline, even when called on the main thread.
void post_to_main(std::move_only_function<void()> f);

}  // namespace webview_shell::detail
