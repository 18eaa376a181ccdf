/*
 * Tests the subscription table and its broadcasts without a real event loop. Most tests subscribe
 * windows through a small helper, broadcast through a proxy whose events end in a channel, and
 * decode the events taken from it back into messages. The locking test uses a sender of its own
 * that writes to the table in the middle of a send. The last test fixes the exact JSON and debug
 * texts, including a kind without a name and a window without subscriptions.
 */
#include "kiv_desktop/webview/notification.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_proto/messages.hpp"

namespace kiv_desktop::webview::notification {
namespace {

using event::Event;
using event::WindowEvent;
using window_id::AUTOCOMPLETE_ID;
using window_id::DASHBOARD_ID;
namespace kiv = kiv_proto::proto::kiv;

// Takes the same path for a window's first and later subscriptions: the entry is created when
// missing, then the kind is entered in its inner map.
void subscribe(WebviewNotificationsState& table, const WindowId& id, NotificationType type, MessageId message_id) {
  table.window_or_insert(id)->map.insert(type, message_id);
}

kiv::Notification prompt_notification(std::string session_id) {
  kiv::Notification n;
  n.mutable_shell_prompt_returned_notification()->set_session_id(std::move(session_id));
  return n;
}

// The window and the decoded message of an `Emit` with `Notification`.
std::pair<std::string, kiv::ServerOriginatedMessage> decode_emit(const Event& e) {
  // Undoes notification_event step by step: the window event, the `Emit` inside it, the base64
  // payload, then the protobuf message.
  const auto* w = get_if<Event::WindowEvent>(e);
  EXPECT_NE(w, nullptr);
  const auto* emit = get_if<WindowEvent::Emit>(w->window_event);
  EXPECT_NE(emit, nullptr);
  EXPECT_EQ(emit->event_name, event::EmitEventName::Notification);
  auto bytes = base::base64::decode(emit->payload);
  EXPECT_TRUE(bytes);
  auto message = kiv_proto::decode_protobuf<kiv::ServerOriginatedMessage>(std::string_view(*bytes));
  EXPECT_TRUE(message);
  return {std::string(w->window_id.text()), *message};
}

TEST(Notifications, EachSubscribedWindowGetsItsOwnId) {
  WebviewNotificationsState table;
  subscribe(table, DASHBOARD_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 7);
  subscribe(table, AUTOCOMPLETE_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 9);
  // A second kind for the same window: it must not lead to a third event when the prompt
  // notification is broadcast.
  subscribe(table, AUTOCOMPLETE_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 11);
  auto loop = kiv_desktop::testing::ChannelProxy::make();

  base::log::ScopedCapture logs;
  ASSERT_TRUE(table.broadcast_notification_all(kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, prompt_notification("s1"),
                                               loop.proxy));
  auto events = loop.drain();
  ASSERT_EQ(events.size(), 2u);
  std::map<std::string, kiv::ServerOriginatedMessage> by_window;
  // Keyed by window because the order of the events follows the table's iteration order, which the
  // test must not depend on. Two keys from two events also show that no window was served twice.
  for (const auto& e : events) by_window.insert(decode_emit(e));
  ASSERT_EQ(by_window.size(), 2u);
  EXPECT_EQ(by_window["dashboard"].id(), 7);
  EXPECT_EQ(by_window["autocomplete"].id(), 9);
  EXPECT_EQ(by_window["dashboard"].notification().shell_prompt_returned_notification().session_id(), "s1");
  // Once the ids are made equal, the serialized messages must be equal too: the id is the only
  // difference between what the two windows receive.
  by_window["autocomplete"].set_id(7);
  EXPECT_EQ(by_window["autocomplete"].SerializeAsString(), by_window["dashboard"].SerializeAsString());
  auto records = logs.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().message, "Broadcasting webview notification");
  EXPECT_EQ(records.front().field("notification_type"), "NotifyOnPrompt");

  // Kinds nobody subscribed to, and an empty table, send nothing and succeed.
  EXPECT_TRUE(table.broadcast_notification_all(kiv::NOTIFICATION_TYPE_NOTIFY_ON_HISTORY_UPDATED, kiv::Notification(),
                                               loop.proxy));
  EXPECT_TRUE(WebviewNotificationsState().broadcast_notification_all(kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT,
                                                                     kiv::Notification(), loop.proxy));
  EXPECT_TRUE(loop.drain().empty());
}

TEST(Notifications, AnEndedLoopFailsOnlyWhenSomeoneIsSubscribed) {
  WebviewNotificationsState table;
  table.window_or_insert(DASHBOARD_ID);  // an entry without subscriptions
  auto loop = kiv_desktop::testing::ChannelProxy::make();
  // With the receiving end closed, any send fails. The first broadcast still succeeds because it
  // finds no subscriber and so never sends.
  loop.rx.close();
  EXPECT_TRUE(table.broadcast_notification_all(kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, kiv::Notification(),
                                               loop.proxy));
  subscribe(table, AUTOCOMPLETE_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 1);
  auto r = table.broadcast_notification_all(kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, kiv::Notification(), loop.proxy);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BroadcastError::Kind::EventLoopClosed);
  EXPECT_EQ(r.error().message(), "event loop closed");
}

// A proxy that, while it sends, subscribes the window being sent to on another thread: if the
// broadcast held a lock of the table while sending, that subscription would have to wait.
class SubscribingSender final : public event::EventSender {
 public:
  // Keeps only a reference, so the table must outlive the sender.
  explicit SubscribingSender(WebviewNotificationsState& table) : table_(table) {}
  std::expected<void, Event> send(Event e) const override {
    WindowId id = get_if<Event::WindowEvent>(e)->window_id;
    // The launch policy forces a separate thread. A deferred task would run only in wait(), and
    // wait_for would never report it ready.
    auto writer = std::async(std::launch::async, [&] {
      // Goes through the outer entry and then writes to the inner map, so a lock held by the
      // broadcast at either level would delay it.
      table_.windows.with(id, [](std::shared_ptr<WebviewNotificationWindowState>& w) {
        w->map.insert(kiv::NOTIFICATION_TYPE_NOTIFY_ON_EVENT, 1);
      });
    });
    // The time limit turns a held lock into a count the test can check; ten seconds is far more
    // than an insert needs when nothing blocks it.
    if (writer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) ++blocked;
    writer.wait();
    ++sent;
    return {};
  }
  // The counters are mutable because `send` is const in the interface.
  mutable int sent = 0;
  mutable int blocked = 0;

 private:
  WebviewNotificationsState& table_;
};

TEST(Notifications, NoLockIsHeldWhileSending) {
  WebviewNotificationsState table;
  subscribe(table, DASHBOARD_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 7);
  subscribe(table, AUTOCOMPLETE_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 9);
  // Held here as well as by the proxy, so that the counters can be read after the temporary proxy
  // is gone.
  auto sender = std::make_shared<SubscribingSender>(table);
  ASSERT_TRUE(table.broadcast_notification_all(kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, kiv::Notification(),
                                               event::Proxy(sender)));
  // One send for each of the two windows; without this check, a broadcast that sent nothing would
  // also leave `blocked` at 0.
  EXPECT_EQ(sender->sent, 2);
  EXPECT_EQ(sender->blocked, 0);
}

TEST(Notifications, JsonAndDebugForms) {
  WebviewNotificationsState table;
  EXPECT_EQ(table.to_json().dump(), "{}");
  subscribe(table, AUTOCOMPLETE_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 12);
  EXPECT_EQ(table.to_json().dump(), R"({"autocomplete":{"prompt":12}})");

  // Entered after the prompt kind but expected before it in both texts, which shows that the order
  // comes from the kinds' numbers and not from insertion. The negative id must come through
  // unchanged.
  subscribe(table, AUTOCOMPLETE_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, -3);
  subscribe(table, AUTOCOMPLETE_ID, static_cast<NotificationType>(99), 5);  // a kind the schema lacks
  // A window without subscriptions still appears in the JSON, as an empty object.
  table.window_or_insert(DASHBOARD_ID);
  EXPECT_EQ(table.to_json().dump(2),
            "{\n"
            "  \"autocomplete\": {\n"
            "    \"editbuffer_change\": -3,\n"
            "    \"prompt\": 12,\n"
            "    \"99\": 5\n"
            "  },\n"
            "  \"dashboard\": {}\n"
            "}");
  EXPECT_EQ(base::debug_string(*table.window(AUTOCOMPLETE_ID)),
            "WebviewNotificationWindowState({NotifyOnEditbuffferChange: -3, NotifyOnPrompt: 12, 99: 5})");
  // Looking up an unknown window gives null and, unlike window_or_insert, creates no entry.
  EXPECT_EQ(table.window(WindowId::owned("other")), nullptr);
}

}  // namespace
}  // namespace kiv_desktop::webview::notification
