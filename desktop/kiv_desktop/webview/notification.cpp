/*
 * Reads the subscription table and turns a notification into window events. A broadcast first
 * collects the subscribed windows with their message ids, then encodes and sends one event for
 * each, so the table is no longer in use when the event loop's proxy is called. Encoding and
 * sending are also available apart, for callers that encode now and send later under a key that
 * replaces older events. Failures of both steps come back as a BroadcastError. The rest renders
 * the table as JSON and debug text in a stable order.
 */
#include "kiv_desktop/webview/notification.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "kiv_proto/api.hpp"
#include "kiv_proto/kiv.pb.h"
#include "kiv_proto/kiv_message.hpp"

namespace kiv_desktop::webview::notification {

constexpr std::string_view log_target = "kiv_desktop::webview::notification";

namespace {

// A kind's name in debug texts, usable as a map key of the debug renderer.
struct TypeName {
  NotificationType type;
  // Orders by the kind's number, not its name, so the debug text lists kinds in the same order as
  // the JSON.
  bool operator<(const TypeName& o) const { return type < o.type; }
  void fmt_debug(base::DebugFormatter& f) const { f.write(notification_type_debug(type)); }
};

// A kind occurs once per window, so the pairs sort by kind alone and the message id never decides.
std::vector<std::pair<NotificationType, MessageId>> sorted_subscriptions(const WebviewNotificationWindowState& w) {
  auto subs = w.map.snapshot();
  std::sort(subs.begin(), subs.end());
  return subs;
}

}  // namespace

std::string notification_type_debug(NotificationType type) {
  auto name = kiv_proto::api::notification_type_reply_name(static_cast<int>(type));
  if (name.empty()) return std::to_string(static_cast<int>(type));
  return std::string(name);
}

void WebviewNotificationWindowState::fmt_debug(base::DebugFormatter& f) const {
  // Copied into an ordered map because the sharded map promises no order that a reader of the text
  // could rely on.
  std::map<TypeName, MessageId> subs;
  for (const auto& [type, id] : map.snapshot()) subs.emplace(TypeName{type}, id);
  f.debug_tuple("WebviewNotificationWindowState").field(subs).finish();
}

void BroadcastError::fmt_debug(base::DebugFormatter& f) const {
  f.debug_tuple(kind_ == Kind::Encode ? "Encode" : "EventLoopClosed").field(text_).finish();
}

std::shared_ptr<WebviewNotificationWindowState> WebviewNotificationsState::window(const WindowId& id) const {
  return windows.get(id).value_or(nullptr);
}

std::shared_ptr<WebviewNotificationWindowState> WebviewNotificationsState::window_or_insert(const WindowId& id) {
  // The second callback copies the shared pointer out, so the caller can go on using the window's
  // state after the map operation has ended.
  return windows.with_or_insert(
      id, [] { return std::make_shared<WebviewNotificationWindowState>(); },
      [](std::shared_ptr<WebviewNotificationWindowState>& w) { return w; });
}

std::vector<std::pair<WindowId, MessageId>> WebviewNotificationsState::subscribers(NotificationType type) const {
  std::vector<std::pair<WindowId, MessageId>> out;
  // A copy of the outer map's entries, taken shard by shard; each window's message id is read
  // under its inner shard's short shared lock. No lock is held past the read.
  for (auto& [window_id, subscriptions] : windows.snapshot()) {
    // A window that has an entry but no subscription to this kind is left out. The window id can
    // be moved because the loop runs over a copy of the table.
    if (auto message_id = subscriptions->map.get(type)) out.emplace_back(std::move(window_id), *message_id);
  }
  return out;
}

namespace {

BroadcastError loop_closed(const event::EventLoopClosed& e) {
  return BroadcastError(BroadcastError::Kind::EventLoopClosed, e.message());
}

}  // namespace

std::expected<event::Event, BroadcastError> notification_event(const WindowId& window_id, MessageId message_id,
                                                               const ::kiv::Notification& notification) {
  // The message id is part of the encoded message, so the bytes differ per window and cannot be
  // shared between subscribers.
  auto encoded = kiv_proto::api::encode_notification_message(message_id, notification);
  if (!encoded) return std::unexpected(BroadcastError(BroadcastError::Kind::Encode, encoded.error().message()));
  // Base64 because the encoded message may contain any byte, while the event's payload is text.
  return event::Event::window(
      window_id, event::WindowEvent::Emit{event::EmitEventName::Notification, base::base64::encode(*encoded)});
}

std::expected<void, BroadcastError> emit_notification(const event::Proxy& proxy, const WindowId& window_id,
                                                      MessageId message_id, const ::kiv::Notification& notification) {
  auto e = notification_event(window_id, message_id, notification);
  if (!e) return std::unexpected(std::move(e).error());
  if (auto sent = proxy.send(std::move(*e)); !sent) return std::unexpected(loop_closed(sent.error()));
  return {};
}

std::expected<void, BroadcastError> send_latest_notification(const event::Proxy& proxy, const WindowId& window_id,
                                                             std::string_view key, event::Event event) {
  // Composed in place: the proxy only looks at the key while it sends.
  fmt::memory_buffer full_key;
  // For the window "dashboard" and the key "abc" this gives "notification/dashboard/abc". With the
  // window id in it, a newer event for one window does not displace one still waiting for another.
  fmt::format_to(std::back_inserter(full_key), "notification/{}/{}", window_id.text(), key);
  auto sent = proxy.send_latest(std::string_view(full_key.data(), full_key.size()), std::move(event));
  if (!sent) return std::unexpected(loop_closed(sent.error()));
  return {};
}

std::expected<void, BroadcastError> WebviewNotificationsState::broadcast_notification_all(
    NotificationType type, ::kiv::Notification notification, const event::Proxy& proxy) const {
  KIV_DEBUG({{"notification_type", notification_type_debug(type)}}, "Broadcasting webview notification");
  // The list is fixed before the first send: a window that subscribes while the loop runs is not
  // reached by this broadcast.
  for (const auto& [window_id, message_id] : subscribers(type)) {
    auto sent = emit_notification(proxy, window_id, message_id, notification);
    if (!sent) return sent;
  }
  return {};
}

nlohmann::ordered_json WebviewNotificationsState::to_json() const {
  auto all = windows.snapshot();
  // The ordered JSON object keeps the order of insertion, so the windows must be sorted before
  // they are entered.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first.text() < b.first.text(); });
  auto out = nlohmann::ordered_json::object();
  for (const auto& [window_id, subscriptions] : all) {
    auto entry = nlohmann::ordered_json::object();
    for (const auto& [type, id] : sorted_subscriptions(*subscriptions)) {
      auto name = kiv_proto::api::notification_type_serialized_name(static_cast<int>(type));
      // An undeclared kind such as 99 gets the key "99". Its place still follows its number, so it
      // comes after kinds with lower values whatever their names are.
      entry[name.empty() ? std::to_string(static_cast<int>(type)) : std::string(name)] = id;
    }
    out[std::string(window_id.text())] = std::move(entry);
  }
  return out;
}

}  // namespace kiv_desktop::webview::notification
