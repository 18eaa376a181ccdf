#pragma once
// The table of the pages' notification subscriptions, and the delivery of one notification to
// every window subscribed to its kind, under the id of the request that subscribed.
//
//   window id -> notification kind -> message id of the subscribing request
//
// The notification request handlers write the table with the maps' own operations; a window
// gets its entry on its first subscription and keeps it (its inner map may become empty); at
// most one message id per window and kind; NOTIFICATION_TYPE_ALL is never stored.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/debug.hpp"
#include "base/sync.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/webview/window_id.hpp"

namespace kiv {
enum NotificationType : int;
class Notification;
}  // namespace kiv

namespace kiv_desktop::webview::notification {

using NotificationType = ::kiv::NotificationType;
// The `id` of the ClientOriginatedMessage that subscribed.
using MessageId = std::int64_t;

// "NotifyOnEditbuffferChange", ...; the bare number for a value the schema does not declare.
std::string notification_type_debug(NotificationType type);

// The subscriptions of one window.
class WebviewNotificationWindowState {
 public:
  base::ShardedMap<NotificationType, MessageId> map;

  // WebviewNotificationWindowState({NotifyOnPrompt: 12})
  void fmt_debug(base::DebugFormatter& f) const;
};

class BroadcastError {
 public:
  enum class Kind { Encode, EventLoopClosed };
  BroadcastError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  std::string message() const { return text_; }
  std::string to_string() const { return text_; }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::string text_;
};

class WebviewNotificationsState {
 public:
  base::ShardedMap<WindowId, std::shared_ptr<WebviewNotificationWindowState>> windows;

  // The subscriptions of a window, null when it has never subscribed.
  std::shared_ptr<WebviewNotificationWindowState> window(const WindowId& id) const;
  // The window's subscriptions, created empty when it has none yet.
  std::shared_ptr<WebviewNotificationWindowState> window_or_insert(const WindowId& id);

  // The windows subscribed to `type` and their message ids, in the table's iteration order. Each
  // window's subscriptions are read under their own short shared lock; nothing stays locked.
  std::vector<std::pair<WindowId, MessageId>> subscribers(NotificationType type) const;

  // Sends the notification to every window subscribed to `type` as the window event `Emit`
  // with `Notification` and the base64 of a ServerOriginatedMessage carrying the subscription's
  // message id. Never waits: the table's locks are taken only to read it, and nothing is encoded
  // or sent while one is held. Ends at the first failure; windows not yet reached get nothing.
  std::expected<void, BroadcastError> broadcast_notification_all(NotificationType type,
                                                                 ::kiv::Notification notification,
                                                                 const event::Proxy& proxy) const;

  // {"autocomplete": {"prompt": 12}}: windows by id, kinds by their serialized names (a value
  // the schema does not declare by its number), both in sorted order.
  nlohmann::ordered_json to_json() const;
};

// Sends one window the notification under `message_id`: the window event `Emit` with
// `Notification` and the base64 of the encoded ServerOriginatedMessage.
std::expected<void, BroadcastError> emit_notification(const event::Proxy& proxy, const WindowId& window_id,
                                                      MessageId message_id, const ::kiv::Notification& notification);

// The event emit_notification sends, encoded now and sent later: for a caller whose notification
// only borrows what must move elsewhere once it is encoded.
std::expected<event::Event, BroadcastError> notification_event(const WindowId& window_id, MessageId message_id,
                                                               const ::kiv::Notification& notification);
// Sends an event of notification_event for a notification where only the newest of its kind
// matters to the window (the edit buffer of one session): a notification of the same `key` to
// the same window that the main thread has not taken yet is dropped (event::Proxy::send_latest).
std::expected<void, BroadcastError> send_latest_notification(const event::Proxy& proxy, const WindowId& window_id,
                                                             std::string_view key, event::Event event);

}  // namespace kiv_desktop::webview::notification

BASE_FMT_DISPLAY(kiv_desktop::webview::notification::BroadcastError);
