// The local hooks against a recording proxy: what each kind sends, in order, and what it logs.

#include "kiv_desktop/local_ipc/hooks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "kiv_desktop/platform/platform.hpp"
#include "kiv_desktop/testdata/globals.hpp"
#include "kiv_desktop/testdata/local_client.hpp"

namespace kiv_desktop::local_ipc::hooks {
namespace {

using kiv_desktop::testing::ChannelProxy;
using kiv_desktop::testing::debug_events;
using kiv_desktop::testing::to_window;

::local::Hook hook_of(const std::string& text_format) {
  ::local::Hook hook;
  // A parse failure is not fatal: the test goes on with whatever was parsed, and the text is
  // printed to identify it.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text_format, &hook)) << text_format;
  return hook;
}

// Member order matters: platform is created from loop.proxy, so loop has to be declared, and thus
// initialised, first.
struct Fixture {
  ChannelProxy loop = ChannelProxy::make();
  PlatformStateHandle platform = platform::PlatformState::create(loop.proxy);

  // Handles the hook; the events it sent.
  std::vector<std::string> handle(const std::string& text_format, bool keeps_connection = true) {
    // The returned flag is checked on every call, so a test that ignores the events still verifies
    // whether the connection would go on.
    EXPECT_EQ(handle_hook(hook_of(text_format), platform, loop.proxy), keeps_connection) << text_format;
    // Each call is expected to yield only the events of its own hook, which lets one fixture
    // handle several hooks in a row.
    return debug_events(loop);
  }
};

// The numbers are fixed and have to match the hook text in the test below: x 10.5, y 20, width 1,
// height 16. Only the origin varies; whole numbers print with a decimal, so 20 appears as 20.0.
std::string caret_at(std::string_view origin) {
  return to_window("autocomplete",
                   "UpdateWindowGeometry { position: Some(RelativeToCaret { caret_position: LogicalPosition { x: "
                   "10.5, y: 20.0 }, caret_size: LogicalSize { width: 1.0, height: 16.0 }, origin: " +
                       std::string(origin) + " }), size: None, anchor: None, dry_run: false, tx: None }");
}

TEST(CaretPosition, PlacesThePopupFromTheTopLeftUnlessToldOtherwise) {
  Fixture f;
  // Left without its closing brace so that each case can append an origin, or nothing, before
  // closing the message.
  const std::string at = "caret_position { x: 10.5 y: 20 width: 1 height: 16 ";
  EXPECT_THAT(f.handle(at + "}"), ::testing::ElementsAre(caret_at("TopLeft")));
  EXPECT_THAT(f.handle(at + "origin: ORIGIN_TOP_LEFT }"), ::testing::ElementsAre(caret_at("TopLeft")));
  EXPECT_THAT(f.handle(at + "origin: ORIGIN_BOTTOM_LEFT }"), ::testing::ElementsAre(caret_at("BottomLeft")));
  // 5 is not a named origin but still parses as a number, which exercises the fallback to the top
  // left.
  EXPECT_THAT(f.handle(at + "origin: 5 }"), ::testing::ElementsAre(caret_at("TopLeft")));
  // Without the event loop the hook is dropped quietly and the connection goes on.
  base::log::ScopedCapture logs;
  f.loop.rx.close();
  // The default keeps_connection also asserts here that the failed send does not end the
  // connection.
  EXPECT_TRUE(f.handle(at + "}").empty());
  EXPECT_TRUE(logs.records().empty());
}

TEST(FocusHooks, HideThePopup) {
  Fixture f;
  EXPECT_THAT(f.handle("focus_change { }"), ::testing::ElementsAre(to_window("autocomplete", "Hide")));
  EXPECT_THAT(f.handle("keyboard_focus_changed { app_identifier: \"term\" }"),
              ::testing::ElementsAre(to_window("autocomplete", "Hide")));
  // With the receiving end closed every send fails, and for both focus hooks that failure is what
  // makes handle_hook return false.
  f.loop.rx.close();
  f.handle("focus_change { }", /*keeps_connection=*/false);
  f.handle("keyboard_focus_changed { }", /*keeps_connection=*/false);
}

TEST(EventHook, ToTheNamedWindowsInOrderOrToAll) {
  Fixture f;
  // ElementsAre checks order as well as content: dashboard comes before autocomplete because
  // `apps` lists them that way.
  EXPECT_THAT(f.handle(R"(event { event_name: "ping" payload: "{}" apps: "dashboard" apps: "autocomplete" })"),
              ::testing::ElementsAre(to_window("dashboard", R"(Event { event_name: "ping", payload: Some("{}") })"),
                                     to_window("autocomplete", R"(Event { event_name: "ping", payload: Some("{}") })")));
  // Without `apps` a single WindowEventAll is sent, not one event per window. The missing payload
  // shows as None, unlike the empty payload in the next case, which shows as Some("").
  EXPECT_THAT(f.handle(R"(event { event_name: "ping" })"),
              ::testing::ElementsAre(R"(WindowEventAll { window_event: Event { event_name: "ping", payload: None } })"));
  // A name no window has is sent as it is; the event loop drops it.
  EXPECT_THAT(f.handle(R"(event { event_name: "ping" payload: "" apps: "nowhere" })"),
              ::testing::ElementsAre(to_window("nowhere", R"(Event { event_name: "ping", payload: Some("") })")));
  f.loop.rx.close();
  // The broadcast path reports a closed event loop too, so the connection is expected to end.
  f.handle(R"(event { event_name: "ping" })", /*keeps_connection=*/false);
}

TEST(ClearAutocompleteCache, ClisAsACompactJsonArray) {
  Fixture f;
  // Takes the payload in its printed form, with outer quotes and escaped inner ones: the JSON text
  // ["git"] is written "[\"git\"]".
  auto clear = [](std::string_view payload) {
    return to_window("autocomplete", "Event { event_name: \"clear-cache\", payload: Some(" + std::string(payload) + ") }");
  };
  EXPECT_THAT(f.handle(R"(clear_autocomplete_cache { clis: "git" })"), ::testing::ElementsAre(clear(R"("[\"git\"]")")));
  EXPECT_THAT(f.handle(R"(clear_autocomplete_cache { clis: "git" clis: "npm run" })"),
              ::testing::ElementsAre(clear(R"("[\"git\",\"npm run\"]")")));
  // An empty list still sends the event, with an empty array as payload instead of no payload.
  EXPECT_THAT(f.handle("clear_autocomplete_cache { }"), ::testing::ElementsAre(clear(R"("[]")")));

  // A send that fails is an error of the hook: logged, and the connection goes on.
  base::log::ScopedCapture logs;
  f.loop.rx.close();
  f.handle("clear_autocomplete_cache { }");
  EXPECT_TRUE(logs.contains("Error processing hook: event loop closed"));
}

TEST(FocusedWindowData, ARefusedSourceIsLoggedAndStillMarksData) {
  Fixture f;
  kiv_desktop::testing::ScopedGlobals globals;
  base::log::ScopedCapture logs(base::log::Level::Error);
  // The source "term" is refused, so no event may reach the loop; the error shows only in the log.
  EXPECT_TRUE(f.handle(R"(focused_window_data { source: "term" id: "1" })").empty());
  auto records = logs.records();
  // Fatal on purpose, since the lines below index the first record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "kiv_desktop::local_ipc");
  EXPECT_THAT(records[0].message, ::testing::StartsWith("Error processing hook: received invalid focus window data source"));
  // Every hook, even a refused one, counts as data from the window manager.
  EXPECT_TRUE(platform::linux::autocomplete_active());
  // This flag is not part of the fixture, so it is put back by hand; otherwise tests run later in
  // the same process would find it set.
  platform::linux::WM_REVICED_DATA.store(false);
}

TEST(OtherHooks, LoggedOrDroppedWithoutEffect) {
  Fixture f;
  // One hook in text format and the single warning it must log. The table covers the legacy kinds,
  // a changed file, which is dropped without a log line, and a hook with no kind at all.
  struct Case {
    std::string hook;
    std::string warning;  // "" for none
  } cases[] = {
      {R"(edit_buffer { text: "ls" cursor: 2 })", "received legacy hook `EditBuffer`"},
      {R"(pre_exec { command: "ls" })", "received legacy hook `PreExec`"},
      {R"(intercepted_key { key: "a" action: "x" })", "received legacy hook `InterceptedKey`"},
      {"init { }", "received legacy hook `Init`"},
      {"prompt { }", "received legacy hook `Prompt`"},
      {"post_exec { }", "received legacy hook `PostExec`"},
      {"tmux_pane_changed { }", "received legacy hook `TmuxPaneChanged`"},
      {"opened_ssh_connection { }", "received legacy hook `OpenedSshConnection`"},
      {"callback { }", "received legacy hook `Callback`"},
      {"integration_ready { }", "received legacy hook `IntegrationReady`"},
      {"hide { }", "received legacy hook `Hide`"},
      {R"(file_changed { file_changed: FILE_CHANGED_SETTINGS filepath: "/s.json" })", ""},
      {"", "Received unknown or empty hook"},
  };
  for (const auto& c : cases) {
    // Adds the hook's text to any failure below, which would otherwise not tell which case it came
    // from.
    SCOPED_TRACE(c.hook);
    // A new capture for each case keeps the record count from including warnings of earlier ones.
    base::log::ScopedCapture logs;
    // For every case no event may be sent and the connection must go on. The empty text parses
    // into a hook whose kind is not set.
    EXPECT_TRUE(f.handle(c.hook).empty());
    auto records = logs.records();
    if (c.warning.empty()) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    // A mismatch here leaves the whole test, not just this case, so the remaining cases are not
    // run.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, base::log::Level::Warn);
    EXPECT_EQ(records[0].message, c.warning);
    EXPECT_EQ(records[0].target, "kiv_desktop::local_ipc");
  }
}

}  // namespace
}  // namespace kiv_desktop::local_ipc::hooks
