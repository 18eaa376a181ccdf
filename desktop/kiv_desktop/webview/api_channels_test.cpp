#include "kiv_desktop/webview/api_channels.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_desktop/webview/mod.hpp"

namespace {

using namespace std::chrono_literals;
using kiv_desktop::event::EmitEventName;
using kiv_desktop::event::Event;
using kiv_desktop::event::WindowEvent;
using kiv_desktop::webview::ApiItem;
using kiv_desktop::webview::ApiShared;
using kiv_desktop::webview::OrderedItem;
using kiv_desktop::webview::WindowId;
using kiv_desktop::webview::window_id::AUTOCOMPLETE_ID;
using kiv_desktop::webview::window_id::DASHBOARD_ID;

std::string payload(int64_t id, int kind) {
  ::kiv::ClientOriginatedMessage m;
  if (id >= 0) m.set_id(id);
  switch (kind) {
    case 101: m.mutable_position_window_request(); break;
    case 104: m.mutable_read_file_request(); break;
    case 119: m.mutable_window_focus_request(); break;
    default: break;
  }
  return base::base64::encode(m.SerializeAsString());
}

// The decode and ordered tasks of one window manager, fed by the test.
struct Channels {
  kiv_desktop::testing::ChannelProxy events = kiv_desktop::testing::ChannelProxy::make();
  std::pair<kiv_desktop::webview::ApiSender, kiv_desktop::webview::ApiReceiver> api = base::mpsc::unbounded<ApiItem>();
  kiv_desktop::webview::ApiSender& api_tx = api.first;

  explicit Channels(kiv_desktop::webview::ApiRequestFn run = kiv_desktop::webview::default_api_request()) {
    ApiShared shared{std::make_shared<kiv_remote_ipc::kivterm::KivtermState>(),
                     std::make_shared<kiv_desktop::InterceptState>(),
                     std::make_shared<kiv_desktop::webview::notification::WebviewNotificationsState>(), events.proxy,
                     kiv_desktop_api::kv::DashKVStore::create()};
    auto rx = std::move(api.second);
    auto [otx, orx] = base::mpsc::unbounded<OrderedItem>();
    base::spawn(kiv_desktop::webview::ordered_task(std::move(orx), shared, run), "ordered");
    base::spawn(kiv_desktop::webview::decode_task(std::move(rx), std::move(otx), shared, run), "decode");
  }
  void post(const WindowId& window, std::string text) { ASSERT_TRUE(api_tx.send(ApiItem(window, std::move(text)))); }
  // The next event the tasks sent to the main thread.
  std::optional<Event> next(std::chrono::milliseconds limit = 20s) {
    auto e = events.rx.blocking_recv_for(limit);
    if (!e) return std::nullopt;
    return std::move(*e);
  }
};

// (window, DOM event name, decoded reply) of an Emit.
struct Reply {
  std::string window;
  EmitEventName name;
  ::kiv::ServerOriginatedMessage message;
};
std::optional<Reply> as_reply(const Event& e) {
  auto* w = kiv_desktop::event::get_if<Event::WindowEvent>(e);
  if (!w) return std::nullopt;
  auto* emit = kiv_desktop::event::get_if<WindowEvent::Emit>(w->window_event);
  if (!emit) return std::nullopt;
  Reply r{w->window_id.to_string(), emit->event_name, {}};
  auto bytes = base::base64::decode(emit->payload);
  if (!bytes || !r.message.ParseFromString(*bytes)) return std::nullopt;
  return r;
}

// What a page posts goes on the API channel at once, as its window's items, in the page's order.
TEST(ApiChannels, APagesScriptMessagesGoStraightOnTheChannel) {
  auto [tx, rx] = base::mpsc::unbounded<ApiItem>();
  auto handler = kiv_desktop::webview::script_message_handler(tx, AUTOCOMPLETE_ID);
  handler("CAE=");
  handler("not base64");
  for (const char* want : {"CAE=", "not base64"}) {
    auto item = rx.try_recv();
    ASSERT_TRUE(item.has_value()) << want;
    EXPECT_EQ(item->first, AUTOCOMPLETE_ID);
    EXPECT_EQ(item->second, want);
  }
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(ApiChannels, OnlyDecodedPlacementAndFocusRequestsAreOrdered) {
  auto decode = [](int64_t id, int kind) { return kiv_desktop_api::handler::request_from_b64(payload(id, kind)); };
  EXPECT_TRUE(kiv_desktop::webview::is_ordered(decode(1, 101)));
  EXPECT_TRUE(kiv_desktop::webview::is_ordered(decode(-1, 119)));
  EXPECT_FALSE(kiv_desktop::webview::is_ordered(decode(1, 104)));
  EXPECT_FALSE(kiv_desktop::webview::is_ordered(decode(1, 0)));
  EXPECT_FALSE(kiv_desktop::webview::is_ordered(kiv_desktop_api::handler::request_from_b64("!!")));
}

// A dispatcher that takes its time: placement and focus requests one after the other, every
// other request beside them.
TEST(ApiChannels, OrderedRequestsRunOneAtATimeWhileOthersPassThem) {
  struct Step {
    int64_t id;
    bool end;
  };
  std::mutex mutex;
  std::vector<Step> steps;
  int running_ordered = 0, max_running_ordered = 0;
  auto run = [&](WindowId window, kiv_desktop::request::DecodeResult r, ApiShared shared) -> base::awaitable<void> {
    bool ordered = kiv_desktop::webview::is_ordered(r);
    int64_t id = r->id();
    {
      std::lock_guard lock(mutex);
      steps.push_back({id, false});
      if (ordered) max_running_ordered = std::max(max_running_ordered, ++running_ordered);
    }
    if (ordered) co_await base::sleep(300ms);
    {
      std::lock_guard lock(mutex);
      steps.push_back({id, true});
      if (ordered) --running_ordered;
    }
    ::kiv::ServerOriginatedMessage reply;
    reply.set_id(id);
    (void)shared.proxy.send(Event::window(window, WindowEvent::Emit{EmitEventName::ProtoMessageReceived,
                                                                    base::base64::encode(reply.SerializeAsString())}));
  };
  Channels c(run);
  c.post(AUTOCOMPLETE_ID, payload(1, 101));
  c.post(DASHBOARD_ID, payload(2, 104));
  c.post(AUTOCOMPLETE_ID, payload(3, 119));
  c.post(AUTOCOMPLETE_ID, payload(4, 101));
  std::vector<int64_t> reply_order;
  for (int i = 0; i < 4; ++i) {
    auto e = c.next();
    ASSERT_TRUE(e);
    auto r = as_reply(*e);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->window, r->message.id() == 2 ? "dashboard" : "autocomplete");
    reply_order.push_back(r->message.id());
  }
  EXPECT_EQ(reply_order, (std::vector<int64_t>{2, 1, 3, 4}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(max_running_ordered, 1);
  // Each ordered request starts only after the one before it ended.
  auto at = [&](int64_t id, bool end) {
    return std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.id == id && s.end == end; }) -
           steps.begin();
  };
  EXPECT_LT(at(1, true), at(3, false));
  EXPECT_LT(at(3, true), at(4, false));
  EXPECT_LT(at(2, true), at(1, true));
}

// Through the reply envelope: undecodable payloads (strict base64 and protobuf) give one global
// error without id, in the window that posted them; requests get their replies under their ids.
TEST(ApiChannels, RepliesGoBackToTheSendingWindow) {
  Channels c;
  base::log::ScopedCapture capture(base::log::Level::Warn);
  const std::string bad[] = {"!!!!", "AAA", "AA==\n", "Zm9v YmFy", "_-8=", "Zg=a", base::base64::encode("\xff\xff")};
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    c.post(AUTOCOMPLETE_ID, text);
    auto e = c.next();
    ASSERT_TRUE(e);
    auto r = as_reply(*e);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->window, "autocomplete");
    EXPECT_EQ(r->name, EmitEventName::GlobalErrorOccurred);
    EXPECT_FALSE(r->message.has_id());
    EXPECT_TRUE(r->message.has_error());
  }
  EXPECT_FALSE(c.next(200ms));  // one reply each, nothing more
  auto records = capture.records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.message == "Error decoding message"; }),
            7);

  c.post(DASHBOARD_ID, payload(7, 104));
  c.post(AUTOCOMPLETE_ID, payload(-1, 104));
  std::map<std::string, Reply> by_window;
  for (int i = 0; i < 2; ++i) {
    auto e = c.next();
    ASSERT_TRUE(e);
    auto r = as_reply(*e);
    ASSERT_TRUE(r);
    by_window.emplace(r->window, *r);
  }
  ASSERT_EQ(by_window.size(), 2u);
  EXPECT_EQ(by_window.at("dashboard").name, EmitEventName::ProtoMessageReceived);
  EXPECT_EQ(by_window.at("dashboard").message.id(), 7);
  EXPECT_TRUE(by_window.at("dashboard").message.has_error());
  EXPECT_EQ(by_window.at("autocomplete").name, EmitEventName::GlobalErrorOccurred);
  EXPECT_FALSE(by_window.at("autocomplete").message.has_id());
}

}  // namespace
