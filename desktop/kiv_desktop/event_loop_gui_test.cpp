// The event loop's proxy as the program uses it: many threads sending at once, and what becomes
// of events the loop never handles.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "kiv_desktop/event.hpp"
#include "webview_shell/gui_test_support.hpp"

namespace {

using kiv_desktop::event::Event;
using kiv_desktop::event::Proxy;
using kiv_desktop::event::WindowEvent;
using kiv_desktop::webview::WindowId;

// Checks order within one sender only; how the eight senders interleave is left open. A lost,
// repeated or swapped event shows because each payload must equal the number next expected from
// its sender.
TEST(EventLoopProxy, EverySenderKeepsItsOrder) {
  REQUIRE_DISPLAY();
  constexpr int kSenders = 8;
  constexpr int kEvents = 100'000;
  auto loop = webview_shell::EventLoop<Event>::create().value();
  auto proxy = Proxy::from_loop(loop.create_proxy());
  std::atomic<bool> go{false};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    // `s` is captured by value because the loop variable changes while the threads run. The other
    // locals are shared by reference, which holds because the threads are joined before those go
    // out of scope.
    senders.emplace_back([&, s] {
      while (!go) std::this_thread::yield();
      auto id = WindowId::owned("s" + std::to_string(s));
      for (int i = 0; i < kEvents; ++i) {
        ASSERT_TRUE(proxy.send(Event::window(id, WindowEvent::Emit{{}, std::to_string(i)})));
      }
    });
  }
  std::array<int, kSenders> next{};
  int out_of_order = 0;
  long total = 0;
  int code = loop.run([&](webview_shell::LoopEvent<Event> e, const webview_shell::EventLoopWindowTarget&,
                          webview_shell::ControlFlow& flow) {
    // Holds the senders back until the loop is running, so their sends compete with its handling
    // of the queue. Setting `go` again on a later NewEvents changes nothing.
    if (std::holds_alternative<webview_shell::NewEvents>(e)) go = true;
    auto* user = std::get_if<webview_shell::UserEvent<Event>>(&e);
    if (!user) return;
    auto* w = kiv_desktop::event::get_if<Event::WindowEvent>(user->event);
    auto* emit = kiv_desktop::event::get_if<WindowEvent::Emit>(w->window_event);
    // The id is "s" and one digit, so "s3" gives 3. This limits kSenders to 10.
    int s = w->window_id.text()[1] - '0';
    int seq = std::stoi(emit->payload);
    if (seq != next[s]) ++out_of_order;
    // Continues from the number just seen, so one gap is counted once: after 4 then 6, the next
    // expected is 7.
    next[s] = seq + 1;
    if (++total == long(kSenders) * kEvents) flow = webview_shell::ControlFlow::exit(7);
  });
  for (auto& t : senders) t.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(total, long(kSenders) * kEvents);
  EXPECT_EQ(out_of_order, 0);
  for (int n : next) EXPECT_EQ(n, kEvents);
  // After the loop: a send fails and hands the event back.
  auto late = proxy.send(Event(Event::SetTrayVisible{true}));
  ASSERT_FALSE(late);
  EXPECT_NE(kiv_desktop::event::get_if<Event::SetTrayVisible>(late.error().event), nullptr);
}

// Events still queued when the loop ends are dropped, and with them the reply channels they
// carry: a waiter sees its channel closed at once.
TEST(EventLoopProxy, EventsLeftInTheQueueCloseTheirReplyChannels) {
  REQUIRE_DISPLAY();
  auto loop = webview_shell::EventLoop<Event>::create().value();
  auto proxy = Proxy::from_loop(loop.create_proxy());
  auto [tx, rx] = base::mpsc::unbounded<kiv_desktop::event::WindowGeometryResult>();
  ASSERT_TRUE(proxy.send(Event(Event::ControlFlow{webview_shell::ControlFlow::exit(0)})));
  WindowEvent::UpdateWindowGeometry geometry;
  // Moved, not copied: a sender left behind in `tx` would keep the channel open after the event is
  // gone.
  geometry.tx = std::move(tx);
  ASSERT_TRUE(proxy.send(Event::window(kiv_desktop::webview::window_id::AUTOCOMPLETE_ID, std::move(geometry))));
  loop.run([](webview_shell::LoopEvent<Event> e, const webview_shell::EventLoopWindowTarget&,
              webview_shell::ControlFlow& flow) {
    auto* user = std::get_if<webview_shell::UserEvent<Event>>(&e);
    if (!user) return;
    if (auto* c = kiv_desktop::event::get_if<Event::ControlFlow>(user->event)) flow = c->flow;
  });
  // The error kind tells a closed channel from a sender that is still alive somewhere, which would
  // run into the five seconds instead.
  auto r = rx.blocking_recv_for(std::chrono::seconds(5));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), base::RecvTimeoutError::Kind::Disconnected);
}

}  // namespace
