#pragma once
// The IBus link: connects to the IBus bus, asks it for the traffic of the input-context
// interface and runs the caret monitor on it, which turns the caret rectangles of focused
// input contexts into geometry updates of the popup.
//
//   auto launched = co_await ibus::launch_ibus_connection(proxy, platform);   // returns once spawned

#include <expected>
#include <memory>
#include <set>
#include <string>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "dbus/connection.hpp"
#include "kiv_desktop/event.hpp"

namespace kiv_desktop::platform::linux {
class PlatformStateImpl;
}

namespace kiv_desktop::platform::linux::ibus {

inline constexpr std::string_view INPUT_CONTEXT = "org.freedesktop.IBus.InputContext";

// Connects unless a connection is already up (the flag is taken in one step, so two launches
// never make two monitors, and cleared again on every failure), subscribes and spawns the caret
// monitor.
base::awaitable<std::expected<void, base::Error>> launch_ibus_connection(event::Proxy proxy,
                                                                         std::shared_ptr<PlatformStateImpl> state);

// The caret monitor's handling of one message; the set holds the focused input contexts.
// Returns false once the event loop has ended.
bool handle_message(const dbus::Message& message, std::set<std::string>& focused, const event::Proxy& proxy,
                    PlatformStateImpl& state);

// The caret monitor: handles every message of the stream until it ends, then clears
// `ibus_connected`.
base::awaitable<void> caret_monitor(dbus::MessageStream stream, event::Proxy proxy,
                                    std::shared_ptr<PlatformStateImpl> state);

// N of the relative caret: a 32-bit float quotient to the nearest integer, halves away from
// zero, saturated to the signed 32-bit range, NaN as 0.
std::int32_t nearest_i32(float v);

}  // namespace kiv_desktop::platform::linux::ibus
