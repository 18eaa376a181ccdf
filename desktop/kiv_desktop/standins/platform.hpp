#pragma once
// STAND-IN for the IBus link of the Linux platform layer, which is not built yet: no IBus
// connection can ever be made. The platform task and the local command `connect_to_ibus` call
// it. The IBus component replaces this file; the name and signature stay.

#include <expected>
#include <memory>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_desktop/event.hpp"

namespace kiv_desktop::platform::linux {
class PlatformStateImpl;
}  // namespace kiv_desktop::platform::linux

namespace kiv_desktop::platform::linux::ibus {

// Connects to the IBus bus and starts following the caret on a task of its own; returns once
// that is set up, or the error when no connection can be made.
base::awaitable<std::expected<void, base::Error>> launch_ibus_connection(event::Proxy proxy,
                                                                         std::shared_ptr<PlatformStateImpl> state);

}  // namespace kiv_desktop::platform::linux::ibus
