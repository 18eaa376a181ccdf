#pragma once
// The notification subscription requests: a window subscribes to a kind of notification under
// the id of its request, or drops one kind (or all of them).

#include "kiv_desktop/request/mod.hpp"
#include "kiv_desktop/webview/notification.hpp"

namespace kiv_desktop::request::notifications {

using webview::notification::MessageId;
using webview::notification::NotificationType;
using webview::notification::WebviewNotificationsState;

// Subscribes (subscribe absent or true) or unsubscribes the requesting window. A type that is
// absent or outside the schema's values is refused and leaves the table alone.
RequestResult handle_request(const Wrapped<::kiv::NotificationRequest>& request);

// "Cannot subscribe to All notification type", "Already subscribed to notification type X", or
// success with type -> message id stored for the window.
RequestResult subscribe(webview::WindowId window_id, MessageId message_id, NotificationType type,
                        WebviewNotificationsState& table);

// All: empties the window's table (success either way). Another type: removes it, or answers
// "Not subscribed notification type X".
RequestResult unsubscribe(const webview::WindowId& window_id, NotificationType type,
                          WebviewNotificationsState& table);

}  // namespace kiv_desktop::request::notifications
