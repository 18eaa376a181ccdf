#include "kiv_desktop/request/window.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/runtime.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"

namespace kiv_desktop::request::window {
namespace {

using event::Event;
using event::WindowEvent;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;

::kiv::PositionWindowRequest placement(std::optional<std::pair<float, float>> size,
                                       std::optional<std::pair<float, float>> anchor, std::optional<bool> dry = {}) {
  ::kiv::PositionWindowRequest r;
  if (size) {
    r.mutable_size()->set_width(size->first);
    r.mutable_size()->set_height(size->second);
  }
  if (anchor) {
    r.mutable_anchor()->set_x(anchor->first);
    r.mutable_anchor()->set_y(anchor->second);
  }
  if (dry) r.set_dryrun(*dry);
  return r;
}

struct Fixture {
  testing::ChannelProxy events = testing::ChannelProxy::make();
  kiv_remote_ipc::KivtermStateHandle sessions = std::make_shared<kiv_remote_ipc::kivterm::KivtermState>();

  // Runs the placement; the window answers `answer` (none: it drops the reply channel). Gives the
  // batch the window received (empty when none) and the reply.
  std::pair<std::vector<WindowEvent>, RequestResult> place(const webview::WindowId& window,
                                                           ::kiv::PositionWindowRequest r,
                                                           std::optional<event::WindowGeometryResult> answer) {
    auto future = boost::asio::co_spawn(base::runtime_executor(), position_window(std::move(r), window, events.proxy, sessions),
                                        boost::asio::use_future);
    std::vector<WindowEvent> batch;
    if (auto e = events.rx.blocking_recv_for(std::chrono::milliseconds(300))) {
      const auto* w = event::get_if<Event::WindowEvent>(*e);
      EXPECT_TRUE(w && w->window_id == window);
      if (const auto* b = w ? event::get_if<WindowEvent::Batch>(w->window_event) : nullptr) {
        batch = b->events;
        auto* geometry = std::get_if<WindowEvent::UpdateWindowGeometry>(&batch.front().value);
        if (geometry && geometry->tx && answer) {
          EXPECT_TRUE(geometry->tx->send(*answer));
        }
        // Every copy of the sending end goes: the received event's and the test's.
        for (auto& item : batch) {
          if (auto* g = std::get_if<WindowEvent::UpdateWindowGeometry>(&item.value)) g->tx.reset();
        }
      }
    }  // the received event, and its sending end, go here
    return {std::move(batch), future.get()};
  }
};

TEST(PositionWindow, PlacementTable) {
  Fixture f;
  const event::WindowGeometryResult above_clipped{true, true};
  {
    auto [batch, reply] = f.place(AUTOCOMPLETE_ID, placement(std::pair{300.f, 140.f}, std::pair{10.f, 20.f}), above_clipped);
    ASSERT_EQ(batch.size(), 2u);
    const auto& g = std::get<WindowEvent::UpdateWindowGeometry>(batch[0].value);
    EXPECT_FALSE(g.position);
    EXPECT_EQ(g.size, (webview_shell::LogicalSize{300, 140}));
    EXPECT_EQ(g.anchor, (webview_shell::LogicalSize{10, 25}));
    EXPECT_FALSE(g.dry_run);
    EXPECT_TRUE(std::holds_alternative<WindowEvent::Show>(batch[1].value));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->position_window_response().is_above());
    EXPECT_TRUE(reply->position_window_response().is_clipped());
  }
  {
    auto [batch, reply] = f.place(AUTOCOMPLETE_ID, placement(std::pair{300.f, 140.f}, std::pair{10.f, 20.f}, true),
                                  event::WindowGeometryResult{false, false});
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_TRUE(std::get<WindowEvent::UpdateWindowGeometry>(batch[0].value).dry_run);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->position_window_response().has_is_above());
    EXPECT_FALSE(reply->position_window_response().is_above());
  }
  {
    auto [batch, reply] = f.place(AUTOCOMPLETE_ID, placement(std::pair{1.f, 200.f}, std::pair{0.f, 0.f}), above_clipped);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<WindowEvent::Hide>(batch[1].value));
  }
  {
    auto [batch, reply] = f.place(AUTOCOMPLETE_ID, placement(std::pair{0.f, 0.f}, std::pair{0.f, 16777216.f}), above_clipped);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<WindowEvent::Show>(batch[1].value));
    // 16777216 + 5 in single precision.
    EXPECT_EQ(std::get<WindowEvent::UpdateWindowGeometry>(batch[0].value).anchor->height, 16777220.0);
  }
  const std::pair<::kiv::PositionWindowRequest, std::string> refused[] = {
      {placement(std::pair{1.f, 1.f}, std::nullopt), "PositionWindowRequest must have an anchor"},
      {placement(std::nullopt, std::nullopt), "PositionWindowRequest must have a size"},
  };
  for (const auto& [request, text] : refused) {
    auto [batch, reply] = f.place(AUTOCOMPLETE_ID, request, above_clipped);
    EXPECT_TRUE(batch.empty());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), text);
  }
  // A window that drops the reply channel without answering.
  auto [batch, reply] = f.place(DASHBOARD_ID, placement(std::pair{300.f, 140.f}, std::pair{1.f, 1.f}), std::nullopt);
  EXPECT_EQ(batch.size(), 2u);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "unable to determine is_above and is_clipped");
}

TEST(PositionWindow, PreExecRefusesThePopupOnly) {
  Fixture f;
  auto [tx, rx] = base::mpsc::unbounded<kiv_remote_ipc::kivterm::KivtermCommand>();
  auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
  auto id = kiv_remote_ipc::kivterm::SessionId::new_v4();
  f.sessions->insert(kiv_remote_ipc::kivterm::KivtermSession::create(id, "s", std::move(tx), std::nullopt, std::move(close_tx)));
  f.sessions->with_update(id, [](kiv_remote_ipc::kivterm::KivtermSession& s) {
    s.context.emplace();
    s.context->set_preexec(true);
  });
  auto [batch, reply] = f.place(AUTOCOMPLETE_ID, placement(std::pair{300.f, 140.f}, std::pair{1.f, 1.f}), event::WindowGeometryResult{});
  EXPECT_TRUE(batch.empty());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "Cannot position autocomplete window while preexec is active");
  // Hiding and the dashboard are not held back.
  EXPECT_TRUE(f.place(AUTOCOMPLETE_ID, placement(std::pair{1.f, 140.f}, std::pair{1.f, 1.f}), event::WindowGeometryResult{}).second);
  EXPECT_TRUE(f.place(DASHBOARD_ID, placement(std::pair{300.f, 140.f}, std::pair{1.f, 1.f}), event::WindowGeometryResult{}).second);
}

TEST(WindowFocusAndDrag, EventsAndRefusal) {
  testing::ChannelProxy events = testing::ChannelProxy::make();
  auto one = [&] {
    auto all = events.drain();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? std::string() : base::debug_string(all[0]);
  };
  ::kiv::WindowFocusRequest take;
  EXPECT_TRUE(focus(take, AUTOCOMPLETE_ID, events.proxy));
  EXPECT_NE(one().find("Show"), std::string::npos);
  take.set_type(static_cast<::kiv::FocusAction>(7));
  EXPECT_TRUE(focus(take, AUTOCOMPLETE_ID, events.proxy));
  EXPECT_NE(one().find("Show"), std::string::npos);
  take.set_type(::kiv::FOCUS_ACTION_RETURN_FOCUS);
  auto refused = focus(take, AUTOCOMPLETE_ID, events.proxy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "ReturnFocus not implemented");
  EXPECT_TRUE(events.drain().empty());
  auto dragged = drag(::kiv::DragWindowRequest(), DASHBOARD_ID, events.proxy);
  ASSERT_TRUE(dragged);
  EXPECT_TRUE(dragged->success());
  auto d = one();
  EXPECT_NE(d.find("Drag"), std::string::npos);
  EXPECT_NE(d.find("dashboard"), std::string::npos);
}

}  // namespace
}  // namespace kiv_desktop::request::window
