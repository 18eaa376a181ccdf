// The local command handlers against a recording proxy, the real log level, a fake URL opener on
// PATH and real bundle metadata files.

#include "kiv_desktop/local_ipc/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/platform/platform.hpp"
#include "kiv_desktop/testdata/globals.hpp"
#include "kiv_desktop/testdata/local_client.hpp"
#include "kiv_proto/debug.hpp"
#include "kiv_log/lib.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_desktop::local_ipc::commands {
namespace {

using kiv_desktop::testing::ChannelProxy;
using kiv_desktop::testing::debug_events;
using test_support::ScopedEnv;
using kiv_desktop::testing::to_window;
using kiv_remote_ipc::kivterm::InterceptMode;
using kiv_remote_ipc::kivterm::KivtermSession;
using kiv_remote_ipc::kivterm::KivtermState;
using kiv_remote_ipc::kivterm::SessionId;
using webview::notification::WebviewNotificationsState;

// What the client would read: the reply to a command without id and with one.
std::string reply_text(CommandOutcome outcome, std::optional<std::int64_t> id = std::nullopt) {
  ::local::Command command;
  if (id) command.set_id(*id);
  return base::debug_string(std::move(outcome).into_response(command));
}

TEST(CommandOutcome, BecomesTheReplyUnderTheCommandsId) {
  EXPECT_EQ(reply_text(CommandOutcome::success(), 42), "CommandResponse { id: Some(42), response: "
                                                       "Some(Success(SuccessResponse { message: None })) }");
  EXPECT_EQ(reply_text(CommandOutcome::error("boom")),
            "CommandResponse { id: None, response: Some(Error(ErrorResponse { exit_code: None, message: "
            "Some(\"boom\") })) }");
  // A ready response keeps its member and takes the command's id, whatever id it carried.
  ::local::CommandResponse ready;
  ready.set_id(9);
  ready.mutable_log_level()->set_old_level("warn");
  EXPECT_EQ(reply_text(CommandOutcome::response(ready), 7),
            "CommandResponse { id: Some(7), response: Some(LogLevel(LogLevelResponse { old_level: Some(\"warn\") "
            "})) }");
  EXPECT_EQ(reply_text(CommandOutcome::response(ready)),
            "CommandResponse { id: None, response: Some(LogLevel(LogLevelResponse { old_level: Some(\"warn\") "
            "})) }");
}

::local::DebugModeCommand debug_command(std::optional<bool> set, std::optional<bool> toggle) {
  ::local::DebugModeCommand c;
  if (set) c.set_set_debug_mode(*set);
  if (toggle) c.set_toggle_debug_mode(*toggle);
  return c;
}

TEST(Debug, SetWinsToggleFlipsNeitherResends) {
  kiv_desktop::testing::ScopedGlobals globals;  // the mode is process-wide: false again
  auto loop = ChannelProxy::make();
  struct Step {
    std::optional<bool> set, toggle;
    bool mode;
  } steps[] = {
      {std::nullopt, std::nullopt, false},
      {std::nullopt, true, true},
      {std::nullopt, true, false},
      {false, true, false},  // set wins over toggle
      {true, std::nullopt, true},
      {std::nullopt, false, true},  // toggle false changes nothing
      {std::nullopt, std::nullopt, true},
  };
  for (const auto& s : steps) {
    auto outcome = debug(debug_command(s.set, s.toggle), loop.proxy);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<CommandOutcome::Success>(outcome->value));
    EXPECT_THAT(debug_events(loop),
                ::testing::ElementsAre(to_window("autocomplete", fmt::format("DebugMode({})", s.mode))));
  }
}

TEST(Debug, TwoConnectionsShareTheMode) {
  kiv_desktop::testing::ScopedGlobals globals;  // the mode is process-wide: false again
  auto a = ChannelProxy::make();
  auto b = ChannelProxy::make();
  ASSERT_TRUE(debug(debug_command(std::nullopt, true), a.proxy));
  ASSERT_TRUE(debug(debug_command(std::nullopt, true), b.proxy));
  EXPECT_THAT(debug_events(a), ::testing::ElementsAre(to_window("autocomplete", "DebugMode(true)")));
  EXPECT_THAT(debug_events(b), ::testing::ElementsAre(to_window("autocomplete", "DebugMode(false)")));
}

TEST(Debug, EndedEventLoopEndsTheConnection) {
  kiv_desktop::testing::ScopedGlobals globals;  // the mode is process-wide: false again
  auto loop = ChannelProxy::make();
  loop.rx.close();
  EXPECT_FALSE(debug(debug_command(true, std::nullopt), loop.proxy));
  EXPECT_TRUE(DEBUG_MODE.get());  // changed all the same
}

TEST(OpenUiElement, PagesOfTheDashboard) {
  struct Case {
    int element;
    std::optional<std::string> route;
    std::vector<std::string> events;
    std::string log;
  } cases[] = {
      {::local::UI_ELEMENT_SETTINGS, "/ignored",
       {to_window("dashboard", "Batch([NavigateRelative { path: \"/preferences\" }, Show])")}, ""},
      {::local::UI_ELEMENT_MISSION_CONTROL, std::nullopt, {to_window("dashboard", "Batch([Show])")}, ""},
      {::local::UI_ELEMENT_MISSION_CONTROL, "/settings",
       {to_window("dashboard", "Batch([NavigateRelative { path: \"/settings\" }, Show])")}, ""},
      {::local::UI_ELEMENT_MENU_BAR, std::nullopt, {}, "Opening menu bar is unimplemented"},
      {7, std::nullopt, {}, "Opening menu bar is unimplemented"},
      {::local::UI_ELEMENT_INPUT_METHOD_PROMPT, std::nullopt, {}, "Opening input method prompt is unimplemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    base::log::ScopedCapture logs;
    auto loop = ChannelProxy::make();
    ::local::OpenUiElementCommand command;
    command.set_element(static_cast<::local::UiElement>(c.element));
    if (c.route) command.set_route(*c.route);
    auto outcome = open_ui_element(command, loop.proxy);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<CommandOutcome::Success>(outcome->value));
    EXPECT_EQ(debug_events(loop), c.events);
    if (!c.log.empty()) {
      auto records = logs.records();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, base::log::Level::Error);
      EXPECT_EQ(records[0].message, c.log);
      EXPECT_EQ(records[0].target, "kiv_desktop::local_ipc::commands");
    }
  }
  // The dashboard pages need the event loop; the unimplemented elements do not.
  auto gone = ChannelProxy::make();
  gone.rx.close();
  ::local::OpenUiElementCommand settings;
  settings.set_element(::local::UI_ELEMENT_SETTINGS);
  EXPECT_FALSE(open_ui_element(settings, gone.proxy));
  EXPECT_TRUE(open_ui_element(::local::OpenUiElementCommand(), gone.proxy));
}

TEST(Quit, AsksTheEventLoopToExitWithZero) {
  auto loop = ChannelProxy::make();
  quit(loop.proxy);
  EXPECT_THAT(debug_events(loop), ::testing::ElementsAre("ControlFlow(ExitWithCode(0))"));
}

TEST(QuitDeathTest, EndsTheProcessWhenTheEventLoopIsGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto loop = ChannelProxy::make();
        loop.rx.close();
        quit(loop.proxy);
        std::abort();  // not reached
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Diagnostic, MostRecentSessionOrNothing) {
  kiv_desktop::testing::ScopedGlobals globals;
  KivtermState kivterm;
  auto empty = std::get<CommandOutcome::Response>(diagnostic(kivterm).value).response.diagnostics();
  EXPECT_TRUE(empty.has_autocomplete_active());
  EXPECT_FALSE(empty.autocomplete_active());
  EXPECT_FALSE(empty.has_edit_buffer_string());
  EXPECT_FALSE(empty.has_edit_buffer_cursor());
  EXPECT_FALSE(empty.has_shell_context());
  EXPECT_FALSE(empty.has_intercept_enabled());
  EXPECT_FALSE(empty.has_intercept_global_enabled());

  auto [tx, rx] = base::mpsc::unbounded<kiv_remote_ipc::kivterm::KivtermCommand>();
  auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
  auto session = KivtermSession::create(SessionId::new_v4(), "secret", std::move(tx), std::nullopt, close_tx);
  session.edit_buffer = {"git st", 6};
  session.intercept = InterceptMode::Locked;
  kivterm.insert(std::move(session));
  platform::linux::WM_REVICED_DATA.store(true);
  auto d = std::get<CommandOutcome::Response>(diagnostic(kivterm).value).response.diagnostics();
  EXPECT_EQ(d.edit_buffer_string(), "git st");
  EXPECT_EQ(d.edit_buffer_cursor(), 6);
  EXPECT_FALSE(d.has_shell_context());  // the session has none
  EXPECT_TRUE(d.has_intercept_enabled());
  EXPECT_TRUE(d.intercept_enabled());
  EXPECT_TRUE(d.has_intercept_global_enabled());
  EXPECT_FALSE(d.intercept_global_enabled());
  EXPECT_TRUE(d.autocomplete_active());

  ::kiv_common::ShellContext context;
  context.set_pid(77);
  kivterm.with_most_recent([&](KivtermSession& s) { s.context = context; });
  d = std::get<CommandOutcome::Response>(diagnostic(kivterm).value).response.diagnostics();
  EXPECT_EQ(d.shell_context().pid(), 77);
  platform::linux::WM_REVICED_DATA.store(false);
}

TEST(PromptForAccessibilityPermission, NotSupported) {
  EXPECT_EQ(reply_text(prompt_for_accessibility_permission()),
            "CommandResponse { id: None, response: Some(Error(ErrorResponse { exit_code: None, message: "
            "Some(\"Accessibility API not supported on this platform\") })) }");
}

std::string old_level_or_error(const CommandOutcome& outcome) {
  if (const auto* r = std::get_if<CommandOutcome::Response>(&outcome.value)) {
    EXPECT_TRUE(r->response.log_level().has_old_level());
    return r->response.log_level().old_level();
  }
  return *std::get<CommandOutcome::Error>(outcome.value).message;
}

::local::LogLevelCommand level(std::string text) {
  ::local::LogLevelCommand c;
  c.set_level(std::move(text));
  return c;
}

TEST(LogLevel, AnswersTheLevelInForceBefore) {
  kiv_desktop::testing::ScopedGlobals globals;
  ScopedEnv unset("TAVI_LOG_LEVEL", std::nullopt);
  {
    auto guard = kiv_log::initialize_logging(std::nullopt);
    ASSERT_TRUE(guard);
    EXPECT_EQ(old_level_or_error(log_level(level("debug"))), "error");  // the default level's name
    EXPECT_EQ(old_level_or_error(log_level(level("warn,kiv_desktop=trace"))), "debug");
    EXPECT_EQ(kiv_log::get_log_level(), "warn,kiv_desktop=trace");
  }
  // Logging stopped: the filter can no longer be swapped.
  EXPECT_EQ(old_level_or_error(log_level(level("info"))), "Error setting log level: subscriber no longer exists");
}

TEST(Login, ShowsTheDashboardAndReloadsTheTray) {
  auto loop = ChannelProxy::make();
  EXPECT_TRUE(std::holds_alternative<CommandOutcome::Success>(login(loop.proxy).value));
  EXPECT_THAT(debug_events(loop),
              ::testing::ElementsAre(to_window("dashboard",
                                               "Batch([UpdateWindowGeometry { position: None, size: "
                                               "Some(LogicalSize { width: 960.0, height: 720.0 }), anchor: None, "
                                               "dry_run: false, tx: None }, Reload, Show])"),
                                     "ReloadTray { is_logged_in: true }"));

  // Without the event loop: each failed send is logged with the event, and the answer is success.
  base::log::ScopedCapture logs;
  loop.rx.close();
  EXPECT_TRUE(std::holds_alternative<CommandOutcome::Success>(login(loop.proxy).value));
  auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, base::log::Level::Error);
  EXPECT_EQ(records[0].message, "");
  EXPECT_THAT(records[0].field("err"), ::testing::StartsWith("WindowEvent { window_id: WindowId(\"dashboard\")"));
  EXPECT_EQ(records[1].field("err"), "ReloadTray { is_logged_in: true }");
}

TEST(Logout, ReloadsOnlyAfterASuccessfulLogOut) {
  // The log-out's database is a fresh one of its own.
  test_support::TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  kiv_desktop::testing::ScopedGlobals globals;
  auto loop = ChannelProxy::make();
  auto outcome = base::block_on(logout(loop.proxy));
  EXPECT_TRUE(std::holds_alternative<CommandOutcome::Success>(outcome.value));
  EXPECT_THAT(debug_events(loop), ::testing::ElementsAre(to_window("dashboard", "Batch([Reload, Show])"),
                                                         "ReloadTray { is_logged_in: false }"));

  // A failed log-out is reported and nothing claims that the user is logged out.
  base::log::ScopedCapture logs;
  std::expected<void, base::Error> failed =
      std::unexpected(base::Error("cannot delete the token").with_source(base::Error("store locked")));
  EXPECT_EQ(reply_text(after_logout(failed, loop.proxy)),
            "CommandResponse { id: None, response: Some(Error(ErrorResponse { exit_code: None, message: "
            "Some(\"Failed to log out: cannot delete the token: store locked\") })) }");
  EXPECT_TRUE(debug_events(loop).empty());
  EXPECT_TRUE(logs.contains("Failed to log out"));
}

// The JSON text of a dump.
std::string dumped(const CommandOutcome& outcome) {
  return std::get<CommandOutcome::Response>(outcome.value).response.dump_state().json();
}

TEST(DumpState, EachTypeIndentedByTwoSpaces) {
  auto loop = ChannelProxy::make();
  KivtermState kivterm;
  WebviewNotificationsState notifications;
  auto platform = platform::PlatformState::create(loop.proxy);
  using T = ::local::DumpStateCommand;

  EXPECT_EQ(dumped(dump_state(T::TYPE_DUMP_STATE_KIVTERM, kivterm, notifications, *platform)),
            "{\n  \"linked_sessions\": {},\n  \"most_recent\": null\n}");
  EXPECT_EQ(dumped(dump_state(T::TYPE_DUMP_STATE_WEB_NOTIFICATIONS, kivterm, notifications, *platform)), "{}");
  EXPECT_EQ(dumped(dump_state(T::TYPE_DUMP_STATE_PLATFORM, kivterm, notifications, *platform)),
            "{\n  \"active_window_data\": null,\n  \"display_server_state\": null,\n  \"active_terminal\": null,\n"
            "  \"ibus_connected\": false\n}");

  auto id = *SessionId::parse("00000000-0000-4000-8000-00000000000a");
  auto [tx, rx] = base::mpsc::unbounded<kiv_remote_ipc::kivterm::KivtermCommand>();
  auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
  auto session = KivtermSession::create(id, "the secret", std::move(tx), std::nullopt, close_tx);
  session.intercept_global = InterceptMode::Locked;
  kivterm.insert(std::move(session));
  notifications.window_or_insert(webview::WindowId::owned("autocomplete"))
      ->map.insert(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 12);
  notifications.window_or_insert(webview::WindowId::owned("dashboard"));

  const std::string registry =
      "{\n"
      "  \"linked_sessions\": {\n"
      "    \"00000000-0000-4000-8000-00000000000a\": {\n"
      "      \"id\": \"00000000-0000-4000-8000-00000000000a\",\n"
      "      \"context\": null,\n"
      "      \"current_session_metrics\": null,\n"
      "      \"intercept\": \"Unlocked\",\n"
      "      \"intercept_global\": \"Locked\"\n"
      "    }\n"
      "  },\n"
      "  \"most_recent\": \"00000000-0000-4000-8000-00000000000a\"\n"
      "}";
  EXPECT_EQ(dumped(dump_state(T::TYPE_DUMP_STATE_KIVTERM, kivterm, notifications, *platform)), registry);
  // A type outside the enum dumps the registry.
  EXPECT_EQ(dumped(dump_state(static_cast<T::Type>(5), kivterm, notifications, *platform)), registry);
  EXPECT_EQ(dumped(dump_state(T::TYPE_DUMP_STATE_WEB_NOTIFICATIONS, kivterm, notifications, *platform)),
            "{\n  \"autocomplete\": {\n    \"prompt\": 12\n  },\n  \"dashboard\": {}\n}");
  EXPECT_EQ(dumped(dump_state(T::TYPE_DUMP_STATE_KIVTERM, kivterm, notifications, *platform)).find("the secret"),
            std::string::npos);
}

TEST(DumpState, TextThatCannotBeWritten) {
  auto loop = ChannelProxy::make();
  KivtermState kivterm;
  WebviewNotificationsState notifications;
  auto platform = platform::PlatformState::create(loop.proxy);
  auto [tx, rx] = base::mpsc::unbounded<kiv_remote_ipc::kivterm::KivtermCommand>();
  auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
  auto session = KivtermSession::create(SessionId::new_v4(), "s", std::move(tx), std::nullopt, close_tx);
  session.context.emplace();
  session.context->set_process_name("z\xffsh");  // not UTF-8
  kivterm.insert(std::move(session));
  EXPECT_EQ(dumped(dump_state(::local::DumpStateCommand::TYPE_DUMP_STATE_KIVTERM, kivterm, notifications, *platform)),
            "unable to dump: invalid UTF-8 byte at index 1: 0xFF");
}

TEST(ConnectToIbus, ErrorCarriesItsCauses) {
  test_support::ScopedEnv address("IBUS_ADDRESS", "garbage");
  auto loop = ChannelProxy::make();
  auto outcome = base::block_on(connect_to_ibus(loop.proxy, platform::PlatformState::create(loop.proxy)));
  EXPECT_THAT(*std::get<CommandOutcome::Error>(outcome.value).message,
              ::testing::StartsWith("Failed connecting to ibus: invalid D-Bus address: \"garbage\""));
}

// A fake opener named xdg-open first on PATH: it records its arguments and fails for URLs
// containing "fail".
class FakeOpener {
 public:
  FakeOpener() : path_("PATH", bin_.path().string() + ":" + std::getenv("PATH")) {
    auto script = bin_.write("xdg-open",
                             "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + test_support::shell_quoted(bin_ / "args") +
                                 "\ncase \"$1\" in *fail*) exit 4;; esac\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string args() const { return std::filesystem::exists(bin_ / "args") ? test_support::TempDir::read(bin_ / "args") : ""; }

 private:
  test_support::TempDir bin_;
  ScopedEnv path_;
};

std::string open_answer(const std::string& url) {
  ::local::OpenBrowserCommand command;
  command.set_url(url);
  return reply_text(base::block_on(open_browser(command)));
}

TEST(OpenBrowser, OpensOrAnswersWhyNot) {
  FakeOpener opener;
  base::log::ScopedCapture logs;
  EXPECT_EQ(open_answer("https://example.invalid/a b"),
            "CommandResponse { id: None, response: Some(Success(SuccessResponse { message: None })) }");
  EXPECT_EQ(opener.args(), "https://example.invalid/a b\n");  // one argument, never through a shell

  EXPECT_EQ(open_answer("https://example.invalid/fail"),
            "CommandResponse { id: None, response: Some(Error(ErrorResponse { exit_code: None, message: "
            "Some(\"Error opening browser: Failed to open URL\") })) }");
  EXPECT_TRUE(logs.contains("Error opening browser"));

  // An option-like URL never reaches the opener.
  EXPECT_EQ(open_answer("--help"),
            "CommandResponse { id: None, response: Some(Error(ErrorResponse { exit_code: None, message: "
            "Some(\"Error opening browser: refusing to open a URL that begins with \\\"-\\\": \\\"--help\\\"\") "
            "})) }");
  EXPECT_EQ(opener.args(), "https://example.invalid/a b\nhttps://example.invalid/fail\n");
}

TEST(BundleMetadata, TheFilesTextOrWhyNot) {
  test_support::TempDir tmp;
  auto file = tmp.write("metadata.json", R"({"packaged_as": "appimage"})");
  ScopedEnv path("TAVI_BUNDLE_METADATA_PATH", file.string());
  auto outcome = base::block_on(bundle_metadata(LocalIpcContext::create()));
  EXPECT_EQ(reply_text(std::move(outcome), 3),
            "CommandResponse { id: Some(3), response: Some(BundleMetadata(BundleMetadataResponse { json: "
            "Some(\"{\\\"packaged_as\\\": \\\"appimage\\\"}\") })) }");

  std::filesystem::remove(file);
  outcome = base::block_on(bundle_metadata(LocalIpcContext::create()));
  EXPECT_THAT(*std::get<CommandOutcome::Error>(outcome.value).message,
              ::testing::StartsWith("Failed to get the bundled metadata: "));
}

// The real update run, against a release server that is not there (a closed loopback port), in
// a child process: the release URL is decided once per process.
TEST(Update, SuccessWhateverItsValueOrTheError) {
  if (test_support::in_child()) {
    auto outcome = base::block_on(update(LocalIpcContext::create()));
    test_support::child_report("reply", reply_text(outcome));
    return;
  }
  test_support::TempDir dir;
  auto child = test_support::run_current_test_in_child(
      {{"HOME", dir.path().string()}, {"TAVI_DESKTOP_RELEASE_URL", "http://127.0.0.1:1"}});
  ASSERT_EQ(child.status, 0) << child.output;
  EXPECT_THAT(child.values["reply"], ::testing::HasSubstr("Failed to update: "));
  EXPECT_TRUE(std::holds_alternative<CommandOutcome::Success>(update_outcome(true).value));
  EXPECT_EQ(reply_text(update_outcome(std::unexpected(kiv_install::Error::update_in_progress()))),
            "CommandResponse { id: None, response: Some(Error(ErrorResponse { exit_code: None, message: "
            "Some(\"Failed to update: Update in progress\") })) }");
}

TEST(Devtools, TheWindowsInspector) {
  auto loop = ChannelProxy::make();
  for (int window : {0, 1, 9}) {
    ::local::DevtoolsCommand command;
    command.set_window(static_cast<::local::DevtoolsCommand::Window>(window));
    EXPECT_TRUE(std::holds_alternative<CommandOutcome::Success>(devtools(command, loop.proxy).value));
  }
  EXPECT_THAT(debug_events(loop), ::testing::ElementsAre(to_window("autocomplete", "Devtools"),
                                                         to_window("dashboard", "Devtools"),
                                                         to_window("autocomplete", "Devtools")));
  loop.rx.close();  // a failed send is ignored
  EXPECT_TRUE(std::holds_alternative<CommandOutcome::Success>(devtools(::local::DevtoolsCommand(), loop.proxy).value));
}

}  // namespace
}  // namespace kiv_desktop::local_ipc::commands
