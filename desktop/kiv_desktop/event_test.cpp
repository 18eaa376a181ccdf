/*
 * Checks how events behave as plain values, without a display or a real event loop. Expected debug
 * texts are spelled out in full, so renaming a field or changing a printed form shows up here.
 * Window ids must compare, hash and copy by their text, and copies of an event that carries a
 * reply sender must keep feeding one receiver. The last test sends through a channel in place of
 * the loop and closes that channel to see what a failed send gives back.
 */
#include "kiv_desktop/event.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "kiv_desktop/testdata/channel_proxy.hpp"

namespace kiv_desktop::event {
namespace {

using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;
using webview::window_id::DashboardId;

TEST(EventModel, WhatADisabledWindowAccepts) {
  // The payload matters as well as the type: Emit is accepted for two of its names and refused for
  // Notification. SetEnabled has to be accepted, or a disabled window could not be enabled again
  // through an event.
  const std::vector<std::pair<WindowEvent, bool>> cases = {
      {WindowEvent::SetEnabled{true}, true},
      {WindowEvent::Hide{}, true},
      {WindowEvent::Api{"AA=="}, true},
      {WindowEvent::Emit{EmitEventName::ProtoMessageReceived, "x"}, true},
      {WindowEvent::Emit{EmitEventName::GlobalErrorOccurred, "x"}, true},
      {WindowEvent::Emit{EmitEventName::Notification, "x"}, false},
      {WindowEvent::Show{}, false},
      {WindowEvent::SetTheme{Theme::Dark}, false},
      {WindowEvent::NavigateRelative{"/settings"}, false},
      {WindowEvent::Event{"clear-cache", std::nullopt}, false},
      {WindowEvent::Reload{}, false},
      {WindowEvent::Devtools{}, false},
      {WindowEvent::DebugMode{true}, false},
      {WindowEvent::Drag{}, false},
      {WindowEvent::UpdateWindowGeometry{}, false},
      // A batch never is, even of events that each would be.
      {WindowEvent::Batch{{WindowEvent::Hide{}, WindowEvent::SetEnabled{false}}}, false},
  };
  for (const auto& [e, allowed] : cases) EXPECT_EQ(e.is_allowed_while_disabled(), allowed) << base::debug_string(e);
}

TEST(EventModel, EmitNamesAndWindowIds) {
  // Two enumerators share one display name, so that name cannot be mapped back to a single
  // enumerator. The debug form prints the enumerator's own name and does tell them apart.
  EXPECT_EQ(display_name(EmitEventName::Notification), "KivProtoMessageReceived");
  EXPECT_EQ(display_name(EmitEventName::ProtoMessageReceived), "KivProtoMessageReceived");
  EXPECT_EQ(display_name(EmitEventName::GlobalErrorOccurred), "KivGlobalErrorOccurred");
  EXPECT_EQ(base::debug_string(EmitEventName::ProtoMessageReceived), "ProtoMessageReceived");

  // Joined at run time so that its characters are stored apart from the constant's. The equality
  // below therefore has to come from comparing text, not addresses.
  WindowId owned = WindowId::owned(std::string("dash") + "board");
  EXPECT_EQ(owned, DASHBOARD_ID);
  EXPECT_EQ(DashboardId::id(), owned);
  EXPECT_NE(owned, AUTOCOMPLETE_ID);
  // Equal ids must hash equally, or the set below would keep "dashboard" twice. Three ids go in
  // and two remain.
  EXPECT_EQ(std::hash<WindowId>{}(owned), std::hash<WindowId>{}(DASHBOARD_ID));
  std::unordered_set<WindowId> ids{DASHBOARD_ID, owned, AUTOCOMPLETE_ID};
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(fmt::format("{}", owned), "dashboard");
  EXPECT_EQ(base::debug_string(AUTOCOMPLETE_ID), "WindowId(\"autocomplete\")");
  WindowId copy = owned;  // an owned copy stays valid after its source is gone
  owned = AUTOCOMPLETE_ID;
  EXPECT_EQ(copy.text(), "dashboard");
}

TEST(EventModel, DebugForms) {
  EXPECT_EQ(base::debug_string(Event::window(AUTOCOMPLETE_ID, WindowEvent::Show{})),
            "WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: Show }");
  // The theme prints as Some(Auto) because the event holds it as an optional; Auto is a value of
  // its own, distinct from no theme.
  EXPECT_EQ(base::debug_string(Event(Event::WindowEventAll{WindowEvent::SetTheme{Theme::Auto}})),
            "WindowEventAll { window_event: SetTheme(Some(Auto)) }");
  EXPECT_EQ(base::debug_string(Event(Event::PlatformBoundEvent{platform::platform_bound_event::EditBufferChanged{}})),
            "PlatformBoundEvent(EditBufferChanged)");
  EXPECT_EQ(base::debug_string(Event(Event::ReloadTray{true})), "ReloadTray { is_logged_in: true }");
  EXPECT_EQ(base::debug_string(Event(Event::SetTrayVisible{false})), "SetTrayVisible(false)");
  EXPECT_EQ(base::debug_string(WindowEvent(WindowEvent::Emit{EmitEventName::Notification, "AA=="})),
            "Emit { event_name: Notification, payload: \"AA==\" }");
  EXPECT_EQ(base::debug_string(WindowEvent(WindowEvent::Batch{{WindowEvent::Hide{}, WindowEvent::DebugMode{true}}})),
            "Batch([Hide, DebugMode(true)])");

  auto [tx, rx] = base::mpsc::unbounded<WindowGeometryResult>();
  WindowEvent geometry = WindowEvent::UpdateWindowGeometry{
      WindowPosition::RelativeToCaret{webview_shell::LogicalPosition{1, 2}, webview_shell::PhysicalSize{3, 4},
                                      CaretOrigin::BottomLeft},
      webview_shell::LogicalSize{300, 140}, std::nullopt, true, tx};
  // Logical positions and sizes print as floating point (1.0, 300.0) and the physical size as
  // integers (3, 4). The sender prints as a fixed placeholder, so the text does not depend on the
  // channel's state.
  EXPECT_EQ(base::debug_string(geometry),
            "UpdateWindowGeometry { position: Some(RelativeToCaret { caret_position: LogicalPosition { x: 1.0, y: "
            "2.0 }, caret_size: PhysicalSize { width: 3, height: 4 }, origin: BottomLeft }), size: "
            "Some(LogicalSize { width: 300.0, height: 140.0 }), anchor: None, dry_run: true, tx: "
            "Some(UnboundedSender { .. }) }");

  // The last argument leaves the result channel unset, which is why buttons_result prints as None
  // while the other optional fields print as Some.
  ShowMessageNotification dialog{"Update", "A new version", AUTOCOMPLETE_ID,
                                 MessageButtons::ok_cancel_custom("Now", "Later"), std::nullopt};
  EXPECT_EQ(base::debug_string(Event(Event::ShowMessageNotification{std::move(dialog)})),
            "ShowMessageNotification(ShowMessageNotification { title: \"Update\", body: \"A new version\", parent: "
            "Some(WindowId(\"autocomplete\")), buttons: Some(OkCancelCustom(\"Now\", \"Later\")), buttons_result: "
            "None })");
}

TEST(EventModel, DeepCopyOfGeometryShareItsReplyChannel) {
  auto [tx, rx] = base::mpsc::unbounded<WindowGeometryResult>();
  WindowEvent original = WindowEvent::UpdateWindowGeometry{std::nullopt, std::nullopt, std::nullopt, false, tx};
  WindowEvent copy = original;
  tx = base::mpsc::unbounded<WindowGeometryResult>().first;  // only the two events hold senders now
  // One message goes through the original and one through the copy. The two differ, so reading
  // them back from the single receiver in that order shows that neither sender was cut off by the
  // copying.
  std::get<WindowEvent::UpdateWindowGeometry>(original.value).tx->send({true, false});
  std::get<WindowEvent::UpdateWindowGeometry>(copy.value).tx->send({false, true});
  EXPECT_EQ(rx.try_recv(), (WindowGeometryResult{true, false}));
  EXPECT_EQ(rx.try_recv(), (WindowGeometryResult{false, true}));
  // Overwriting both events destroys the last two senders. Disconnected, as opposed to an empty
  // channel, then shows that no further sender was left anywhere.
  original = WindowEvent::Hide{};
  copy = WindowEvent::Hide{};
  EXPECT_EQ(rx.try_recv().error().kind(), base::TryRecvError::Kind::Disconnected);
}

TEST(EventModel, SendAfterTheLoopEndedHandsTheEventBack) {
  auto loop = testing::ChannelProxy::make();
  ASSERT_TRUE(loop.proxy.send(Event::window(DASHBOARD_ID, WindowEvent::Reload{})));
  // Closing the receiver refuses new events but keeps the one already queued, which is why the
  // drain at the end still yields exactly one.
  loop.rx.close();
  auto r = loop.proxy.send(Event::window(DASHBOARD_ID, WindowEvent::NavigateRelative{"/x"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "event loop closed");
  const auto* back = get_if<Event::WindowEvent>(r.error().event);
  ASSERT_NE(back, nullptr);
  // The returned event must carry its payload intact, so that a caller could still use it; the
  // type alone would not show that.
  EXPECT_EQ(get_if<WindowEvent::NavigateRelative>(back->window_event)->path, "/x");
  EXPECT_EQ(loop.drain().size(), 1u);
}

}  // namespace
}  // namespace kiv_desktop::event
