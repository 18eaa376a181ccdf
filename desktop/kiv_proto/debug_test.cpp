/*
 * Checks the exact debug text of generated messages: the tests fill small messages through their
 * setters, render them and compare the result with literal text, so a change in field order,
 * spacing or naming in the renderer fails here. Two tests go through commands, hooks and
 * responses, one makes sure that secrets stay out of the compact form, the pretty form and log
 * fields, and the last calls the name helpers without a message. The tests share no state.
 */
#include "kiv_proto/debug.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kiv_proto/messages.hpp"

namespace kiv_proto {
namespace {

// Covers the difference between plain fields, which print their value even when it is the default,
// and fields with presence, which print None until they are set.
TEST(MessageDebug, LocalCommands) {
  local::LocalMessage quit;
  quit.mutable_command()->set_id(1);
  // Calling the mutable accessor is enough to select the oneof member, so an empty QuitCommand
  // still prints as Some(..).
  quit.mutable_command()->mutable_quit();
  EXPECT_EQ(base::debug_string(quit),
            "LocalMessage { type: Some(Command(Command { id: Some(1), no_response: None, "
            "command: Some(Quit(QuitCommand)) })) }");

  local::Command dump;
  // An explicit false differs from an unset field: this prints Some(false), while the command
  // above prints None.
  dump.set_no_response(false);
  // The cast puts in a number the enumeration does not declare; it must come out as the bare 9
  // instead of being dropped.
  dump.mutable_dump_state()->set_type(static_cast<local::DumpStateCommand::Type>(9));
  EXPECT_EQ(base::debug_string(dump),
            "Command { id: None, no_response: Some(false), command: Some(DumpState(DumpStateCommand "
            "{ type: 9 })) }");
  dump.mutable_dump_state()->set_type(local::DumpStateCommand::TYPE_DUMP_STATE_KIVTERM);
  // A nested message rendered on its own gives the same text as inside its parent, without the
  // Some(..) around it.
  EXPECT_EQ(base::debug_string(dump.dump_state()), "DumpStateCommand { type: DumpStateKivterm }");

  local::OpenUiElementCommand open;
  open.set_element(local::UI_ELEMENT_INPUT_METHOD_PROMPT);
  open.set_route("/preferences");
  EXPECT_EQ(base::debug_string(open),
            "OpenUiElementCommand { element: InputMethodPrompt, route: Some(\"/preferences\") }");
  // Nothing is set here: the plain enumeration field shows the name of its zero value, the
  // optional route shows None.
  local::OpenUiElementCommand menu;
  EXPECT_EQ(base::debug_string(menu), "OpenUiElementCommand { element: MenuBar, route: None }");

  local::DevtoolsCommand devtools;
  devtools.set_window(local::DevtoolsCommand::WINDOW_DEVTOOLS_DASHBOARD);
  EXPECT_EQ(base::debug_string(devtools), "DevtoolsCommand { window: DevtoolsDashboard }");
  local::TerminalIntegrationCommand integration;
  integration.set_action(local::INTEGRATION_ACTION_VERIFY_INSTALL);
  EXPECT_EQ(base::debug_string(integration),
            "TerminalIntegrationCommand { identifier: \"\", action: VerifyInstall }");
}

TEST(MessageDebug, HooksAndResponses) {
  local::Hook hook;
  auto* caret = hook.mutable_caret_position();
  caret->set_x(1.5);
  caret->set_origin(local::CaretPositionHook::ORIGIN_BOTTOM_LEFT);
  EXPECT_EQ(base::debug_string(hook),
            "Hook { hook: Some(CaretPosition(CaretPositionHook { x: 1.5, y: 0.0, width: 0.0, "
            "height: 0.0, origin: Some(BottomLeft) })) }");
  // Selecting another member of the oneof clears the caret position, so the same hook can be
  // reused for the next case.
  hook.mutable_opened_ssh_connection();
  // Only the first 40 characters are compared, which ends two letters into the inner message's
  // name and keeps its fields out of the check.
  EXPECT_EQ(base::debug_string(hook).substr(0, 40), "Hook { hook: Some(OpenedSshConnection(Op");
  hook.mutable_file_changed()->set_file_changed(local::FileChangedHook::FILE_CHANGED_STATE);
  EXPECT_EQ(base::debug_string(hook),
            "Hook { hook: Some(FileChanged(FileChangedHook { file_changed: State, filepath: None })) }");

  local::CommandResponse response;
  response.mutable_log_level()->set_old_level("info");
  EXPECT_EQ(base::debug_string(response),
            "CommandResponse { id: None, response: Some(LogLevel(LogLevelResponse { old_level: "
            "Some(\"info\") })) }");

  kivterm::KivtermRequestMessage telemetry;
  // The Kind comes from the field's name as the schema spells it, the inner name from the message
  // type, so the two may differ in spelling.
  telemetry.mutable_telemtety();
  EXPECT_EQ(base::debug_string(telemetry),
            "KivtermRequestMessage { request: Some(Telemtety(TelemetryRequest { event_blob: \"\" })) }");
  telemetry.mutable_notify_ssh_session_started();
  EXPECT_EQ(base::debug_string(telemetry).substr(0, 58),
            "KivtermRequestMessage { request: Some(NotifySshSessionStar");

  kiv::KeyEvent key;
  key.add_modifiers(kiv::MODIFIERS_SHIFT);
  // An undeclared number inside a list keeps its place between the named values.
  key.add_modifiers(static_cast<kiv::Modifiers>(9));
  EXPECT_EQ(base::debug_string(key),
            "KeyEvent { apple_key_code: None, characters: None, characters_ignoring_modifiers: None, "
            "modifiers: [Shift, 9], is_repeat: None }");
  kiv::NotificationRequest subscribe;
  subscribe.set_type(kiv::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE);
  EXPECT_EQ(base::debug_string(subscribe),
            "NotificationRequest { subscribe: None, type: Some(NotifyOnEditbuffferChange) }");
  kiv::OnboardingRequest onboarding;
  onboarding.set_action(static_cast<kiv::OnboardingAction>(2));
  EXPECT_EQ(base::debug_string(onboarding), "OnboardingRequest { action: 2 }");

  kiv::Result result;
  result.set_result(kiv::Result_Result_RESULT_ERROR);
  EXPECT_EQ(base::debug_string(result), "Result { result: Error, error: None }");
  kiv::ReadFileResponse bytes;
  // The length is given explicitly, and 0xff must print as 255, which shows that bytes are
  // rendered as unsigned numbers.
  bytes.set_data(std::string("\x01\xff", 2));
  EXPECT_EQ(base::debug_string(bytes), "ReadFileResponse { type: Some(Data([1, 255])) }");
  kivterm::TermColor color;
  // Zero in a oneof member still counts as set, so it prints Some(Indexed(0)) and not None.
  color.set_indexed(0);
  EXPECT_EQ(base::debug_string(color), "TermColor { color: Some(Indexed(0)) }");
}

// Sets recognizable secrets and checks both the visible text and the absence of the secret itself.
TEST(MessageDebug, CredentialsAreHidden) {
  remote::Hostbound hello;
  auto* hs = hello.mutable_handshake();
  hs->set_id("session-1");
  hs->set_secret("s3cr3t-value");
  hs->set_parent_id("parent-0");
  auto text = base::debug_string(hello);
  // The two dots at the end stand where the secret was left out, so a reader can tell that the
  // text is not complete.
  EXPECT_EQ(text,
            "Hostbound { packet: Some(Handshake(Handshake { id: \"session-1\", parent_id: "
            "Some(\"parent-0\"), .. })) }");
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  // One oneof on its own reads as the field does.
  EXPECT_EQ(oneof_debug_string(hello, "packet"),
            "Some(Handshake(Handshake { id: \"session-1\", parent_id: Some(\"parent-0\"), .. }))");
  EXPECT_EQ(oneof_debug_string(remote::Hostbound(), "packet"), "None");

  local::Hook hook;
  auto* prompt = hook.mutable_prompt();
  auto* ctx = prompt->mutable_context();
  ctx->set_pid(7);
  auto* token = ctx->add_environment_variables();
  token->set_key("API_TOKEN");
  token->set_value("tok-123456");
  // A variable without a value must print None: the marker replaces a value that is present and
  // does not hide that one is missing.
  ctx->add_environment_variables()->set_key("UNSET");
  auto hook_text = base::debug_string(hook);
  EXPECT_NE(hook_text.find("EnvironmentVariable { key: \"API_TOKEN\", value: Some(\"** redacted **\") }"),
            std::string::npos);
  EXPECT_NE(hook_text.find("EnvironmentVariable { key: \"UNSET\", value: None }"), std::string::npos);
  EXPECT_EQ(hook_text.find("tok-123456"), std::string::npos);

  // SECRET_KEY goes in before A but is printed after it, which checks the sorting of map keys.
  local::InitHook init;
  (*init.mutable_env())["SECRET_KEY"] = "hunter2";
  (*init.mutable_env())["A"] = "b";
  EXPECT_EQ(base::debug_string(init),
            "InitHook { context: None, called_direct: false, bundle: \"\", env: {\"A\": \"** redacted "
            "**\", \"SECRET_KEY\": \"** redacted **\"} }");

  // The pretty form and log fields use the same rendering.
  EXPECT_EQ(base::debug_string_pretty(hello).find("s3cr3t"), std::string::npos);
  base::log::ScopedCapture capture;
  constexpr std::string_view log_target = "kiv_proto::test";
  KIV_INFO({{"message", base::dbg(hello)}}, "Received remote message");
  auto records = capture.records();
  // ASSERT ends the test here when no record was captured, since the next line reads records[0].
  ASSERT_EQ(records.size(), 1u);
  auto field = records[0].field("message");
  EXPECT_NE(field.find("session-1"), std::string::npos);
  EXPECT_EQ(field.find("s3cr3t"), std::string::npos);
}

// The type's name in upper snake case is the prefix that goes: UiElement gives UI_ELEMENT_, which
// leaves MENU_BAR and then MenuBar.
TEST(MessageDebug, EnumShortNames) {
  EXPECT_EQ(enum_short_name("UiElement", "UI_ELEMENT_MENU_BAR"), "MenuBar");
  EXPECT_EQ(enum_short_name("Type", "TYPE_DUMP_STATE_KIVTERM"), "DumpStateKivterm");
  EXPECT_EQ(enum_short_name("DisplayServerProtocol", "DISPLAY_SERVER_PROTOCOL_X11"), "X11");
  EXPECT_EQ(enum_short_name("AuthKind", "AUTH_KIND_MAVRIN_ID"), "MavrinId");
  EXPECT_EQ(upper_camel("opened_ssh_connection"), "OpenedSshConnection");
  // Digits pass through unchanged; only the leading letter is raised.
  EXPECT_EQ(upper_camel("i64"), "I64");
}

}  // namespace
}  // namespace kiv_proto
