#pragma once
// The listener tasks that turn changes published on the notification bus into action: eight
// settings-key listeners (window, theme and tray events, page navigation, the autostart entry)
// and the corporate-auth cookie listener, which empties the completion-spec index cache and
// sends the popup "clear-cache" once the cookie file has stopped changing for 500 ms.
//
//   init_webview_notification_listeners(proxy);   // the window manager's run, once
//
// A listener only reacts to changes published after it subscribed; one that falls behind logs
// "Notification bus '<key>' lagged by <n> messages" and goes on with what the channel still
// holds. None holds a lock while it waits.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/notification_bus.hpp"

namespace kiv_desktop::webview::listeners {

using notification_bus::CardoSignal;
using notification_bus::JsonNotification;
using notification_bus::NotificationBus;

// The listened keys, in the order their listeners are spawned.
inline constexpr std::array<std::string_view, 8> LISTENED_KEYS = {
    "autocomplete.disable",     "app.launchOnStartup",         "app.theme",
    "app.hideMenubarIcon",      "developer.dashboard.host",    "developer.dashboard.build",
    "developer.autocomplete.host", "developer.autocomplete.build"};

// Row 2's reaction: bring the autostart entry in line with the settings (`enabled` is the
// notification's value, only logged).
struct UpdateAutostart {
  bool enabled = true;
};
using Reaction = std::variant<event::Event, UpdateAutostart>;

// What the listener of LISTENED_KEYS[row] does with one notification, with its debug log.
Reaction react(std::size_t row, JsonNotification notification);

// The listener of LISTENED_KEYS[row] on a receiver made already: runs each notification's
// reaction until the channel closes or the event loop has ended.
base::awaitable<void> settings_listener(std::size_t row, event::Proxy proxy,
                                        base::broadcast::Receiver<JsonNotification> rx);

// The autostart task: with a fresh OS context, installs or removes the autostart entry as
// should_install_autostart_entry decides from the settings and state read now.
base::awaitable<void> update_autostart(bool enabled);

// Empties the completion-spec index cache.
using ClearIndexCache = std::function<base::awaitable<void>()>;

// What the cookie listener works with.
struct CookieListener {
  static constexpr std::chrono::milliseconds DEBOUNCE{500};

  event::Proxy proxy;
  ClearIndexCache clear_index_cache;
  // The signals the debounce task has taken so far (tests step a manual clock by it).
  std::shared_ptr<std::atomic<std::uint64_t>> signals_taken = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The cookie forwarder on a receiver of the bus's cookie channel: spawns the debounce task and
// moves every bus signal into their private channel of capacity 1. Ends when the bus closes.
base::awaitable<void> cookie_forwarder(CookieListener listener, base::broadcast::Receiver<CardoSignal> rx);

// The debounce task: a clearing ("clear-cache" to the autocomplete window, then the cache
// emptied) on the first 500 ms tick after the last signal. Ends once the forwarder is gone.
base::awaitable<void> debounce_task(CookieListener listener, base::mpsc::Receiver<CardoSignal> signals);

// Spawns the eight settings-key listeners, in table order, and the cookie forwarder on `bus`;
// each subscribes when it first runs.
void spawn_listeners(event::Proxy proxy, std::shared_ptr<NotificationBus> bus, ClearIndexCache clear_index_cache);

}  // namespace kiv_desktop::webview::listeners

namespace kiv_desktop::webview {

// The window manager's run step: the listeners on NOTIFICATION_BUS, the cookie listener
// emptying the spec scheme's index cache.
void init_webview_notification_listeners(event::Proxy proxy);

}  // namespace kiv_desktop::webview
