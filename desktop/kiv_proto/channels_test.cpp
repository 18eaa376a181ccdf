// The local channel, the terminal-wrapper requests and the terminal-session link: the byte forms
// the peers rely on, checked against protoc on the same schema files, and the reply rules.

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "kiv_proto/local_channel.hpp"
#include "kiv_proto/messages.hpp"
#include "kiv_proto/testdata/test_tools.hpp"

namespace kiv_proto {
namespace {

using testing::hex;
using testing::new_message;
using testing::span_of;
using testing::protoc_encode;
using testing::to_hex;

TEST(ChannelBytes, MatchProtocAndRoundTrip) {
  struct Case {
    std::string type;
    std::string text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"kivterm.KivtermRequestMessage", "diagnostics { }", "22 00"},
      {"kivterm.KivtermRequestMessage", "inline_shell_completion_set_enabled { enabled: false }", "5a 00"},
      {"kivterm.KivtermRequestMessage", "telemtety { event_blob: \"\" }", "52 00"},
      {"kivterm.TermColor.Rgb", "r: 1 g: 2 b: 3", "08 01 10 03 18 02"},
      {"kivterm.TermColor", "indexed: 0", "10 00"},
      {"kivterm.TermColor", "", ""},
      {"kivterm.InterceptRequest", "set_kivjs_visible { visible: false }", "3a 00"},
      {"kivterm.InterceptRequest", "set_kivjs_intercepts { }", "32 00"},
      {"kivterm.InsertTextRequest", "insertion: \"ls\"", "0a 02 6c 73"},
      {"kivterm.SetBufferRequest", "text: \"\" cursor_position: 0", "10 00"},
      {"kivterm.InterceptRequest.SetKivjsIntercepts",
       "intercept_bound_keystrokes: true intercept_global_keystrokes: true "
       "actions { identifier: \"a\" bindings: \"b\" } override_actions: true",
       "08 01 10 01 1a 06 0a 01 61 12 01 62 20 01"},
      {"remote.Clientbound", "ping { }", "aa 06 00"},
      {"remote.Clientbound", "handshake_response { success: false }", "a2 06 00"},
      {"remote.Clientbound", "request { nonce: 0 }", "b2 06 02 08 00"},
      {"remote.Hostbound", "pong { }", "ba 06 00"},
      {"remote.Hostbound", "request { post_exec { exit_code: 0 } }", "aa 06 05 e2 06 02 18 00"},
      {"local.LocalMessage", "command { id: 0 quit { } }", "12 05 08 00 c2 06 00"},
      {"local.LocalMessage", "hook { }", "1a 00"},
      {"local.Command", "no_response: false", "10 00"},
      {"local.CommandResponse", "id: 3 success { }", "08 03 1a 00"},
      {"local.DebugModeCommand", "set_debug_mode: false", "08 00"},
      {"local.InitHook", "env { key: \"K\" value: \"V\" }", "a2 06 06 0a 01 4b 12 01 56"},
      {"local.CaretPositionHook", "origin: ORIGIN_TOP_LEFT", "28 00"},
      {"kiv_common.FileData", "binary: \"\"", "12 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.text);
    auto bytes = protoc_encode(c.type, c.text);
    EXPECT_EQ(to_hex(bytes), c.bytes);
    auto m = new_message(c.type);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(decode_protobuf_into(span_of(bytes), *m).has_value());
    EXPECT_EQ(to_hex(*encode_protobuf(*m)), c.bytes);
  }

  remote::Clientbound ping;
  ping.mutable_ping();
  auto frame = encode_kiv_protobuf(ping);
  EXPECT_EQ(frame->size(), 21u);
  EXPECT_EQ(to_hex(frame->view().substr(18)), "aa 06 00");
}

TEST(ChannelBytes, DecodingRules) {
  // Reserved field 1 of InterceptRequest: no command.
  auto intercept = decode_protobuf<kivterm::InterceptRequest>(hex("0a 00"));
  ASSERT_TRUE(intercept.has_value());
  EXPECT_EQ(intercept->intercept_command_case(), kivterm::InterceptRequest::INTERCEPT_COMMAND_NOT_SET);

  // Undeclared 105 to 107 of Hostbound.Request are dropped; the nonce stays.
  auto request = decode_protobuf<remote::Hostbound_Request>(hex("08 00 ca 06 00 d2 06 00 da 06 00"));
  ASSERT_TRUE(request.has_value());
  EXPECT_TRUE(request->has_nonce());
  EXPECT_EQ(request->nonce(), 0u);
  EXPECT_EQ(request->request_case(), remote::Hostbound_Request::REQUEST_NOT_SET);

  // Only a reserved kind number: a command with no kind.
  for (auto body : {"f2 06 00", "a2 07 00"}) {
    auto command = decode_protobuf<local::Command>(hex(body));
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->command_case(), local::Command::COMMAND_NOT_SET);
  }
  // Two kinds: the last one; two quits: one quit.
  auto last = decode_protobuf<local::Command>(hex("c2 06 00 ca 06 02 08 01"));
  EXPECT_EQ(last->command_case(), local::Command::kUpdate);
  auto quits = decode_protobuf<local::Command>(hex("c2 06 00 c2 06 00"));
  EXPECT_EQ(quits->command_case(), local::Command::kQuit);
  EXPECT_EQ(to_hex(*encode_protobuf(*quits)), "c2 06 00");

  // A repeated map key keeps the last value.
  auto init = decode_protobuf<local::InitHook>(
      hex("a2 06 06 0a 01 4b 12 01 31 a2 06 06 0a 01 4b 12 01 32"));
  ASSERT_EQ(init->env().size(), 1u);
  EXPECT_EQ(init->env().at("K"), "2");

  // Undeclared enum numbers survive a re-encode.
  auto open = decode_protobuf<local::OpenUiElementCommand>(hex("08 07"));
  EXPECT_EQ(static_cast<int>(open->element()), 7);
  EXPECT_EQ(to_hex(*encode_protobuf(*open)), "08 07");
}

TEST(ChannelSchema, DeclarationOrderAndNames) {
  const auto* request = remote::Clientbound_Request::descriptor();
  std::vector<int> order;
  for (int i = 0; i < request->field_count(); ++i) order.push_back(request->field(i)->number());
  EXPECT_EQ(order, (std::vector<int>{1, 100, 101, 102, 103, 107, 105, 104}));
  const auto* hostbound = remote::Hostbound_Request::descriptor();
  order.clear();
  for (int i = 0; i < hostbound->field_count(); ++i) order.push_back(hostbound->field(i)->number());
  EXPECT_EQ(order, (std::vector<int>{1, 101, 102, 103, 108, 104}));
  EXPECT_EQ(kivterm::KivtermRequestMessage::descriptor()->FindFieldByNumber(10)->name(), "telemtety");
  EXPECT_EQ(kivterm::KivtermRequestMessage::descriptor()->FindFieldByNumber(10)->json_name(), "telemtety");
  EXPECT_EQ(local::Hook::descriptor()->FindFieldByNumber(107)->message_type()->name(),
            "OpenedSSHConnectionHook");
  EXPECT_EQ(local::Command::descriptor()->FindFieldByName("connect_to_ibus")->number(), 122);
  EXPECT_EQ(local::Command::descriptor()->FindFieldByNumber(110), nullptr);
  EXPECT_NE(local::UninstallCommand::descriptor(), nullptr);
  EXPECT_EQ(local::Command::descriptor()->FindFieldByName("uninstall"), nullptr);
}

TEST(LocalChannel, ReplyRules) {
  local::Command with_id;
  with_id.set_id(0);
  with_id.mutable_quit();
  auto ok = local_channel::success(with_id);
  EXPECT_TRUE(ok.has_id());
  EXPECT_EQ(ok.id(), 0);
  EXPECT_TRUE(ok.has_success());
  EXPECT_FALSE(ok.success().has_message());
  EXPECT_EQ(to_hex(*encode_protobuf(ok)), "08 00 1a 00");

  local::Command no_id;
  auto err = local_channel::error(no_id, std::string(local_channel::COMMAND_NONE));
  EXPECT_FALSE(err.has_id());
  EXPECT_FALSE(err.error().has_exit_code());
  EXPECT_EQ(err.error().message(), "Local ipc command was None");

  EXPECT_TRUE(local_channel::wants_reply(no_id));
  no_id.set_no_response(false);
  EXPECT_TRUE(local_channel::wants_reply(no_id));
  no_id.set_no_response(true);
  EXPECT_FALSE(local_channel::wants_reply(no_id));

  EXPECT_EQ(local_channel::command_kind_name(with_id), "Quit");
  EXPECT_EQ(local_channel::command_kind_name(local::Command()), "None");
  local::Hook hook;
  hook.mutable_focused_window_data();
  EXPECT_EQ(local_channel::hook_kind_name(hook), "FocusedWindowData");
}

}  // namespace
}  // namespace kiv_proto
