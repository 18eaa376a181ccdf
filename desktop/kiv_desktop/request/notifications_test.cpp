/*
 * Exercises the subscription requests against a real table: the reply texts, the refused types, a
 * race of many threads and the full way from a terminal's prompt to the event sent to the window.
 * The first three tests call handle_request through the fixture and compare its reply with what
 * the table then holds. The last one goes through api_request and a remote server on a socket,
 * joined only by the fixture's table and event channel.
 */
#include "kiv_desktop/request/notifications.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/remote_ipc/remote_hook.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_proto/kiv_message.hpp"
#include "kiv_remote_ipc/remote.hpp"
#include "kiv_remote_ipc/testdata/emulator.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_desktop::request::notifications {
namespace {

using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;

// One table and one event channel for a whole test. Each request gets a new Context around them,
// so what one request leaves for the next goes through the table.
struct Fixture {
  testing::ChannelProxy events = testing::ChannelProxy::make();
  std::shared_ptr<WebviewNotificationsState> table = std::make_shared<WebviewNotificationsState>();

  Context context(const webview::WindowId& window) {
    return Context(std::make_shared<kiv_remote_ipc::kivterm::KivtermState>(), std::make_shared<InterceptState>(),
                   table, events.proxy, window, kiv_desktop_api::kv::DashKVStore::create(),
                   kiv_os_shim::Context::create());
  }
  // The reply's `error`, or "success".
  std::string request(const webview::WindowId& window, std::int64_t id, std::optional<int> type,
                      std::optional<bool> subscribe = std::nullopt) {
    // Has to outlive the handle_request call, which reads the window id and the table through it.
    auto ctx = context(window);
    ::kiv::NotificationRequest r;
    // The cast lets a test send numbers that the schema does not declare, such as 99 or -1;
    // nullopt leaves the field unset, which is a different case for the handler.
    if (type) r.set_type(static_cast<::kiv::NotificationType>(*type));
    if (subscribe) r.set_subscribe(*subscribe);
    auto result = handle_request(Wrapped<::kiv::NotificationRequest>{ctx, id, std::move(r)});
    // A refusal is still a result with a value; its text sits in the reply's error field.
    EXPECT_TRUE(result);
    if (result->has_error()) return result->error();
    EXPECT_TRUE(result->success());
    return "success";
  }
  std::optional<std::int64_t> stored(const webview::WindowId& window, int type) {
    // Null until the window's first subscription, so nullopt here means either no entry for the
    // window or no such type in its map.
    auto w = table->window(window);
    if (!w) return std::nullopt;
    return w->map.get(static_cast<NotificationType>(type));
  }
};

TEST(NotificationRequests, SubscribeAndUnsubscribeTexts) {
  Fixture f;
  // Types are given by number: the expected texts below show 3 as NotifyOnPrompt, 2 as
  // NotifyOnSettingsChange and 0 as All.
  EXPECT_EQ(f.request(DASHBOARD_ID, 1, 3), "success");
  EXPECT_EQ(f.request(DASHBOARD_ID, 2, 3), "Already subscribed to notification type NotifyOnPrompt");
  EXPECT_EQ(f.stored(DASHBOARD_ID, 3), 1);  // the first id stays
  EXPECT_EQ(f.request(DASHBOARD_ID, 3, 1, true), "success");
  EXPECT_EQ(f.stored(DASHBOARD_ID, 1), 3);
  // Tables are per window.
  EXPECT_EQ(f.stored(AUTOCOMPLETE_ID, 3), std::nullopt);
  EXPECT_EQ(f.request(AUTOCOMPLETE_ID, 4, 0, false), "success");  // All, on a window that never subscribed
  EXPECT_EQ(f.request(AUTOCOMPLETE_ID, 5, 2, false), "Not subscribed notification type NotifyOnSettingsChange");
  EXPECT_EQ(f.request(AUTOCOMPLETE_ID, 6, 0), "Cannot subscribe to All notification type");
  EXPECT_EQ(f.stored(AUTOCOMPLETE_ID, 0), std::nullopt);

  // The first removal succeeds and the second is refused, because the type is gone by then.
  EXPECT_EQ(f.request(DASHBOARD_ID, 7, 3, false), "success");
  EXPECT_EQ(f.request(DASHBOARD_ID, 8, 3, false), "Not subscribed notification type NotifyOnPrompt");
  // Type 1, stored above under id 3, is still in the map, so this clears a map that is not empty.
  EXPECT_EQ(f.request(DASHBOARD_ID, 9, 0, false), "success");
  EXPECT_TRUE(f.table->window(DASHBOARD_ID)->map.empty());  // emptied, not removed
  // Type 1 was subscribed before the clearing; success shows that no trace of it is left to count
  // as a duplicate.
  EXPECT_EQ(f.request(DASHBOARD_ID, 10, 1), "success");
}

TEST(NotificationRequests, AMissingOrUndeclaredTypeIsRefusedAndChangesNothing) {
  Fixture f;
  EXPECT_EQ(f.request(DASHBOARD_ID, 1, 3), "success");
  EXPECT_EQ(f.request(DASHBOARD_ID, 2, 99), "Unknown notification type 99");
  // The type is checked before the direction, so unsubscribing gives the same text as subscribing.
  EXPECT_EQ(f.request(DASHBOARD_ID, 3, 99, false), "Unknown notification type 99");
  EXPECT_EQ(f.request(DASHBOARD_ID, 4, -1), "Unknown notification type -1");
  EXPECT_EQ(f.request(DASHBOARD_ID, 5, std::nullopt), "No notification type provided");
  EXPECT_EQ(f.request(AUTOCOMPLETE_ID, 6, 13), "Unknown notification type 13");
  // Still just type 3 from the first request; the refused ones added and removed nothing.
  EXPECT_EQ(f.table->window(DASHBOARD_ID)->map.size(), 1u);
  // The refused request for this window did not even create an entry for it.
  EXPECT_EQ(f.table->window(AUTOCOMPLETE_ID), nullptr);
}

TEST(NotificationRequests, ConcurrentSubscriptionsOfOneTypeGiveOneSuccess) {
  Fixture f;
  std::atomic<int> successes = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i) {
    // `i` is copied because the loop goes on changing it while the threads run; the fixture and
    // the counter are shared by reference and outlive the joins below.
    threads.emplace_back([&, i] {
      if (f.request(AUTOCOMPLETE_ID, 100 + i, 7) == "success") ++successes;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(successes, 1);
  auto id = f.stored(AUTOCOMPLETE_ID, 7);
  ASSERT_TRUE(id);
  // Thread i sends id 100 + i with i from 0 to 31, so the winner's id lies in 100 to 131; which
  // one it is depends on scheduling.
  EXPECT_GE(*id, 100);
  EXPECT_LT(*id, 132);
}

// Through the whole road: a page's subscription request with id 7, then a terminal session on
// the real remote socket returns to its prompt; the window's notification carries id 7.
TEST(NotificationRequests, APromptFromATerminalSessionArrivesUnderTheSubscribingId) {
  Fixture f;
  ::kiv::ClientOriginatedMessage m;
  m.set_id(7);
  m.mutable_notification_request()->set_type(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT);
  base::block_on(api_request(DASHBOARD_ID, std::move(m), std::make_shared<kiv_remote_ipc::kivterm::KivtermState>(),
                             std::make_shared<InterceptState>(), f.table, f.events.proxy,
                             kiv_desktop_api::kv::DashKVStore::create()));
  // Takes the reply to the subscription out of the channel, so that the loop below starts with the
  // events of the terminal session.
  auto replies = f.events.drain();
  ASSERT_EQ(replies.size(), 1u);

  // Separate from the state given to api_request: the prompt can find its subscriber only through
  // the table that the hook below shares.
  auto state = std::make_shared<kiv_remote_ipc::kivterm::KivtermState>();
  base::log::ScopedCapture logs(base::log::Level::Info);
  test_support::TempDir dir;
  auto socket = dir / "syrun" / "remote.sock";
  auto hook = std::make_shared<remote_ipc::RemoteHook>(f.events.proxy, f.table);
  // The lambda captures nothing and takes its values as parameters, which are copied into the
  // coroutine's frame. Captures would live in the temporary lambda object, which is gone once this
  // statement ends, while the server still runs.
  base::spawn(
      [](std::filesystem::path path, std::shared_ptr<kiv_remote_ipc::kivterm::KivtermState> state,
         std::shared_ptr<const kiv_remote_ipc::RemoteHookHandler> hook) -> base::awaitable<void> {
        co_await kiv_remote_ipc::remote::start_remote_ipc(path, state, hook);
      }(socket, state, hook),
      "remote server");
  // The server starts in the background, so connecting before its socket file exists could fail.
  ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(socket); }));
  kiv_remote_ipc::testing::Emulator t(socket);
  ASSERT_TRUE(t.connected());
  // The session introduces itself first, and the prompt is sent only after the handshake has been
  // answered.
  t.send(R"(handshake { id: "term" secret: "s" })");
  ASSERT_EQ(t.recv(), "handshake_response { success: true }");
  t.send(R"(request { prompt { context { current_working_directory: "/tmp" } } })");

  std::optional<::kiv::ServerOriginatedMessage> notification;
  while (!notification) {
    // The limit holds for each wait, not for the loop as a whole; without it a lost notification
    // would hang the test.
    auto e = f.events.rx.blocking_recv_for(std::chrono::seconds(20));
    ASSERT_TRUE(e) << "no notification";
    const auto* w = event::get_if<event::Event::WindowEvent>(*e);
    // Other events may share the channel, so whatever is not a notification emitted to a window is
    // passed over.
    if (w == nullptr) continue;
    const auto* emit = event::get_if<event::WindowEvent::Emit>(w->window_event);
    if (emit == nullptr || emit->event_name != event::EmitEventName::Notification) continue;
    // Only the dashboard subscribed, so a notification to another window is an error whatever its
    // kind.
    EXPECT_EQ(w->window_id, DASHBOARD_ID);
    // The payload is text for the page: base64 around the serialized protobuf message.
    auto decoded = kiv_proto::decode_protobuf<::kiv::ServerOriginatedMessage>(*base::base64::decode(emit->payload));
    ASSERT_TRUE(decoded);
    if (decoded->notification().has_shell_prompt_returned_notification()) notification = *decoded;
  }
  EXPECT_EQ(notification->id(), 7);
  // The server's last log line of the connection is written before the next test.
  t.close();
  EXPECT_TRUE(test_support::wait_until([&] { return logs.contains("Disconnect from "); }));
}

}  // namespace
}  // namespace kiv_desktop::request::notifications
