/*
 * Turns a window's notification request into a change of the subscription table that all windows
 * share. The type is checked first; then the subscribe flag picks insertion or removal. Refusals
 * travel back as an error reply inside a RequestResult that itself holds a value, so a caller has
 * to look at both.
 */
#include "kiv_desktop/request/notifications.hpp"

namespace kiv_desktop::request::notifications {

namespace {
using kiv_desktop_api::requests::RequestResultImpl;
using webview::notification::notification_type_debug;
using webview::notification::WebviewNotificationWindowState;
}  // namespace

RequestResult handle_request(const Wrapped<::kiv::NotificationRequest>& request) {
  const auto& r = request.request;
  auto type = r.has_type() ? kiv_desktop_api::handler::checked_enum<NotificationType>(r.type(), ::kiv::NotificationType_IsValid)
                           : std::nullopt;
  if (!type) {
    // Both an absent type and an undeclared number leave `type` empty; has_type tells them apart,
    // so 99 gets the text with its number.
    if (!r.has_type()) return RequestResultImpl::error("No notification type provided");
    return RequestResultImpl::error("Unknown notification type " + std::to_string(static_cast<int>(r.type())));
  }
  auto& context = request.context_as<Context>();
  if (!r.has_subscribe() || r.subscribe()) {
    return subscribe(context.window_id, request.request_id, *type, *context.notifications_state);
  }
  return unsubscribe(context.window_id, *type, *context.notifications_state);
}

RequestResult subscribe(webview::WindowId window_id, MessageId message_id, NotificationType type,
                        WebviewNotificationsState& table) {
  // ALL means the whole map in unsubscribe, so an entry stored under it could not be removed there
  // on its own.
  if (type == ::kiv::NOTIFICATION_TYPE_ALL) return RequestResultImpl::error("Cannot subscribe to All notification type");
  // The window's entry stays locked from the look-up to the insertion, so of two concurrent
  // subscriptions to one type exactly one succeeds.
  bool inserted = table.windows.with_or_insert(
      std::move(window_id), [] { return std::make_shared<WebviewNotificationWindowState>(); },
      [&](std::shared_ptr<WebviewNotificationWindowState>& window) { return window->map.try_insert(type, message_id); });
  // A refused insertion keeps the message id of the first subscription.
  if (!inserted) return RequestResultImpl::error("Already subscribed to notification type " + notification_type_debug(type));
  return RequestResultImpl::success();
}

RequestResult unsubscribe(const webview::WindowId& window_id, NotificationType type, WebviewNotificationsState& table) {
  auto window = table.window(window_id);
  if (type == ::kiv::NOTIFICATION_TYPE_ALL) {
    // Only the map is emptied; the window's entry stays for a later subscription.
    if (window) window->map.clear();
    return RequestResultImpl::success();
  }
  // A window that never subscribed gets the same answer as one that lacks just this type.
  if (!window || !window->map.remove(type)) {
    return RequestResultImpl::error("Not subscribed notification type " + notification_type_debug(type));
  }
  return RequestResultImpl::success();
}

}  // namespace kiv_desktop::request::notifications
