#include "kiv_proto/api.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "kiv_proto/messages.hpp"
#include "kiv_proto/testdata/test_tools.hpp"

namespace kiv_proto {
namespace {

using testing::hex;
using testing::protoc_decode;
using testing::protoc_encode;
using testing::to_hex;

struct Member {
  int number;
  std::string field;
  int reply_number;
  std::string reply_field;
};

// The request members of ClientOriginatedMessage and the reply members that answer them.
const std::vector<Member>& request_members() {
  static const std::vector<Member> members = {
      {101, "position_window_request", 100, "position_window_response"},
      {104, "read_file_request", 102, "read_file_response"},
      {105, "write_file_request", 3, "success"},
      {106, "contents_of_directory_request", 103, "contents_of_directory_response"},
      {107, "notification_request", 3, "success"},
      {108, "get_settings_property_request", 104, "get_settings_property_response"},
      {109, "update_settings_property_request", 3, "success"},
      {110, "insert_text_request", 3, "success"},
      {111, "update_application_properties_request", 3, "success"},
      {112, "destination_of_symbolic_link_request", 105, "destination_of_symbolic_link_response"},
      {117, "telemetry_track_request", 3, "success"},
      {118, "onboarding_request", 3, "success"},
      {119, "window_focus_request", 3, "success"},
      {120, "open_in_external_application_request", 3, "success"},
      {127, "append_to_file_request", 3, "success"},
      {128, "get_local_state_request", 110, "get_local_state_response"},
      {129, "update_local_state_request", 3, "success"},
      {130, "run_process_request", 111, "run_process_response"},
      {132, "create_directory_request", 3, "success"},
      {133, "install_request", 113, "install_response"},
      {134, "telemetry_page_request", 3, "success"},
      {135, "aggregate_session_metric_action_request", 3, "success"},
      {137, "user_logout_request", 3, "success"},
      {138, "check_for_updates_request", 114, "check_for_updates_response"},
      {139, "update_application_request", 3, "success"},
      {140, "history_query_request", 115, "history_query_response"},
      {141, "auth_status_request", 116, "auth_status_response"},
      {142, "auth_mavrin_id_start_device_authorization_request", 117,
       "auth_mavrin_id_start_device_authorization_response"},
      {143, "auth_mavrin_id_poll_create_token_request", 118,
       "auth_mavrin_id_poll_create_token_response"},
      {144, "ping_request", 119, "ping_response"},
      {145, "sayloom_list_customization_request", 120, "sayloom_list_customization_response"},
      {146, "drag_window_request", 3, "success"},
      {149, "auth_start_pkce_authorization_request", 122, "auth_start_pkce_authorization_response"},
      {150, "auth_finish_pkce_authorization_request", 123,
       "auth_finish_pkce_authorization_response"},
      {151, "auth_cancel_pkce_authorization_request", 124,
       "auth_cancel_pkce_authorization_response"},
      {152, "get_platform_info_request", 125, "get_platform_info_response"},
      {155, "list_available_profiles_request", 155, "list_available_profiles_response"},
      {156, "set_profile_request", 3, "success"},
  };
  return members;
}

int set_member(const google::protobuf::Message& m) {
  const auto* oneof = m.GetDescriptor()->FindOneofByName("submessage");
  const auto* f = m.GetReflection()->GetOneofFieldDescriptor(m, oneof);
  return f ? f->number() : 0;
}

// Every member goes through protoc and back: protoc's bytes decode to that member, and our
// encoding of the decoded message is protoc's bytes again.
TEST(ApiEnvelopes, EveryMemberRoundTripsThroughProtoc) {
  const auto* client = kiv::ClientOriginatedMessage::descriptor();
  const auto* server = kiv::ServerOriginatedMessage::descriptor();
  EXPECT_EQ(client->FindOneofByName("submessage")->field_count(), 38);
  EXPECT_EQ(server->FindOneofByName("submessage")->field_count(), 23);

  std::set<int> replies_seen;
  for (const auto& m : request_members()) {
    SCOPED_TRACE(m.field);
    const auto* f = client->FindFieldByNumber(m.number);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name(), m.field);
    EXPECT_EQ(api::reply_field_for(m.number), m.reply_number);
    const auto* reply = server->FindFieldByNumber(m.reply_number);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->name(), m.reply_field);

    auto bytes = protoc_encode("kiv.ClientOriginatedMessage", "id: 7 " + m.field + " { }");
    auto decoded = decode_protobuf<kiv::ClientOriginatedMessage>(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(set_member(*decoded), m.number);
    EXPECT_EQ(api::request_id(*decoded), 7);
    EXPECT_EQ(*encode_protobuf(*decoded), bytes);
    replies_seen.insert(m.reply_number);
  }

  // The reply side: every member except `error` and `notification` answers some request.
  for (int i = 0; i < server->FindOneofByName("submessage")->field_count(); ++i) {
    const auto* f = server->FindOneofByName("submessage")->field(i);
    SCOPED_TRACE(f->name());
    std::string text = "id: 7 " + f->name();
    if (f->number() == 2) text += ": \"boom\"";
    else if (f->number() == 3) text += ": true";
    else text += " { }";
    auto bytes = protoc_encode("kiv.ServerOriginatedMessage", text);
    auto decoded = decode_protobuf<kiv::ServerOriginatedMessage>(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(set_member(*decoded), f->number());
    EXPECT_EQ(*encode_protobuf(*decoded), bytes);
    if (f->number() != 2 && f->number() != 1000) {
      EXPECT_TRUE(replies_seen.count(f->number()));
    }
  }
  EXPECT_EQ(api::reply_field_for(115), 0);
  EXPECT_EQ(api::reply_field_for(102), 0);
}

TEST(ApiEnvelopes, OneofAndPresenceBytes) {
  // Members 104 then 105: the last one wins.
  auto two = decode_protobuf<kiv::ClientOriginatedMessage>(hex("c2 06 00 ca 06 00"));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->submessage_case(), kiv::ClientOriginatedMessage::kWriteFileRequest);
  // Only the reserved number 115: no member.
  auto reserved = decode_protobuf<kiv::ClientOriginatedMessage>(hex("9a 07 00"));
  ASSERT_TRUE(reserved.has_value());
  EXPECT_EQ(reserved->submessage_case(), kiv::ClientOriginatedMessage::SUBMESSAGE_NOT_SET);
  EXPECT_EQ(encode_protobuf(*reserved)->size(), 0u);

  kiv::ClientOriginatedMessage id0;
  id0.set_id(0);
  EXPECT_EQ(to_hex(*encode_protobuf(id0)), "08 00");
  EXPECT_EQ(encode_protobuf(kiv::ClientOriginatedMessage())->size(), 0u);
  auto back = decode_protobuf<kiv::ClientOriginatedMessage>(hex("08 00"));
  EXPECT_EQ(api::request_id(*back), 0);
  EXPECT_EQ(api::request_id(kiv::ClientOriginatedMessage()), std::nullopt);

  kiv::ServerOriginatedMessage no;
  no.set_success(false);
  EXPECT_EQ(to_hex(*encode_protobuf(no)), "18 00");
  EXPECT_EQ(to_hex(*encode_protobuf(api::success_reply(std::nullopt))), "18 01");
  EXPECT_EQ(to_hex(*encode_protobuf(api::success_reply(3))), "08 03 18 01");
  EXPECT_EQ(to_hex(*encode_protobuf(api::error_reply(std::nullopt, "x"))), "12 01 78");

  kiv::Notification n;
  n.mutable_accessibility_change_notification()->set_enabled(false);
  EXPECT_EQ(to_hex(*encode_protobuf(n)), "62 00");
  EXPECT_EQ(to_hex(*encode_protobuf(api::notification_message(std::nullopt, n))), "c2 3e 02 62 00");
  kiv::Notification settings;
  settings.mutable_settings_changed_notification();
  EXPECT_EQ(to_hex(*encode_protobuf(settings)), "12 00");
  auto settings_back = decode_protobuf<kiv::Notification>(hex("12 00"));
  ASSERT_TRUE(settings_back->has_settings_changed_notification());
  EXPECT_FALSE(settings_back->settings_changed_notification().has_json_blob());
  EXPECT_EQ(decode_protobuf<kiv::Notification>(hex("4a 00"))->type_case(), kiv::Notification::TYPE_NOT_SET);
}

// The notification envelope encoded straight from a borrowed notification comes out as the
// envelope built whole, negative zero left out below oneofs and optional members as before, and
// the caller's notification is left as it was.
TEST(ApiEnvelopes, NotificationEncodedInPlaceMatchesTheBuiltEnvelope) {
  auto focus = [](float x, float width) {
    kiv::Notification n;
    auto* frame = n.mutable_window_focus_changed_notification()->mutable_window()->mutable_frame();
    frame->mutable_origin()->set_x(x);
    frame->mutable_origin()->set_y(2.5f);
    frame->mutable_size()->set_width(width);
    return n;
  };
  kiv::Notification edit;
  auto* e = edit.mutable_edit_buffer_notification();
  e->set_session_id("s");
  e->set_buffer("git status");
  e->set_cursor(3);
  e->mutable_context()->set_pid(7);
  struct Case {
    std::optional<std::int64_t> id;
    kiv::Notification notification;
    std::string hex;  // empty: only compared with the built envelope
  };
  const std::vector<Case> cases = {
      {std::nullopt, kiv::Notification(), "c2 3e 00"},
      {0, kiv::Notification(), "08 00 c2 3e 00"},
      {-3, edit, ""},
      {12, focus(1.0f, 4.0f), ""},
      // -0.0 in the origin's x and in the size's width: both left out, the rest kept.
      {12, focus(-0.0f, -0.0f), "08 0c c2 3e 0f 3a 0d 0a 0b 12 09 0a 05 15 00 00 20 40 12 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notification.ShortDebugString());
    const std::string before = c.notification.SerializeAsString();
    auto ours = api::encode_notification_message(c.id, c.notification);
    auto whole = encode_protobuf(api::notification_message(c.id, c.notification));
    ASSERT_TRUE(ours.has_value());
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(to_hex(*ours), to_hex(*whole));
    if (!c.hex.empty()) {
      EXPECT_EQ(to_hex(*ours), c.hex);
    }
    EXPECT_EQ(c.notification.SerializeAsString(), before);
  }
  // The negative zero is still in the caller's notification.
  auto n = focus(-0.0f, 1.0f);
  (void)api::encode_notification_message(1, n);
  EXPECT_TRUE(std::signbit(n.window_focus_changed_notification().window().frame().origin().x()));
}

// Singular and optional fields write different bytes for the same default value.
TEST(ApiMessages, SingularVersusOptionalBytes) {
  struct Case {
    std::string type;
    std::string text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"kiv.OnboardingRequest", "action: ONBOARDING_ACTION_INSTALLATION_SCRIPT", ""},
      {"kiv.GetPlatformInfoResponse", "os: OS_LINUX", "08 01"},
      {"kiv.GetPlatformInfoResponse", "os: OS_MACOS", ""},
      {"kiv.GetPlatformInfoResponse", "display_server_protocol: DISPLAY_SERVER_PROTOCOL_X11", "18 00"},
      {"kiv.UpdateApplicationPropertiesRequest", "intercept_bound_keystrokes: false", "08 00"},
      {"kiv.AuthStatusResponse", "authed: false", ""},
      {"kiv.AuthStatusResponse", "auth_kind: AUTH_KIND_MAVRIN_ID", "10 00"},
      {"kiv.AuthMavrinIdPollCreateTokenResponse", "status: POLL_STATUS_COMPLETE", ""},
      {"kiv.ReadFileResponse", "text: \"\"", "12 00"},
      {"kiv.ContentsOfDirectoryResponse", "", ""},
      {"kiv.AccessibilityChangeNotification", "enabled: false", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.text);
    auto bytes = protoc_encode(c.type, c.text);
    EXPECT_EQ(to_hex(bytes), c.bytes);
    auto m = testing::new_message(c.type);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(decode_protobuf_into(testing::span_of(bytes), *m).has_value());
    EXPECT_EQ(to_hex(*encode_protobuf(*m)), c.bytes);
  }
  auto poll = decode_protobuf<kiv::AuthMavrinIdPollCreateTokenResponse>(std::string_view());
  EXPECT_EQ(poll->status(), kiv::AuthMavrinIdPollCreateTokenResponse::POLL_STATUS_COMPLETE);
}

TEST(ApiMessages, UndeclaredEnumNumbersAndDroppedFieldsSurviveReencoding) {
  auto onboarding = decode_protobuf<kiv::OnboardingRequest>(hex("08 02"));
  ASSERT_TRUE(onboarding.has_value());
  EXPECT_EQ(static_cast<int>(onboarding->action()), 2);
  EXPECT_EQ(to_hex(*encode_protobuf(*onboarding)), "08 02");

  auto install = decode_protobuf<kiv::InstallRequest>(hex("08 09 10 05"));
  EXPECT_EQ(static_cast<int>(install->component()), 9);
  EXPECT_EQ(static_cast<int>(install->action()), 5);

  auto key = decode_protobuf<kiv::KeyEvent>(hex("22 01 09"));
  ASSERT_EQ(key->modifiers_size(), 1);
  EXPECT_EQ(key->modifiers(0), 9);
  // Unpacked modifiers read the same as packed ones.
  auto unpacked = decode_protobuf<kiv::KeyEvent>(hex("20 03 20 00"));
  EXPECT_EQ(to_hex(*encode_protobuf(*unpacked)), "22 02 03 00");

  // Field 3 of TelemetryTrackRequest and field 2 of UpdateApplicationPropertiesRequest are
  // skipped; the neighbours keep their values.
  auto track = decode_protobuf<kiv::TelemetryTrackRequest>(hex("0a 01 65 1a 01 78"));
  EXPECT_EQ(track->event(), "e");
  EXPECT_EQ(to_hex(*encode_protobuf(*track)), "0a 01 65");
  auto props = decode_protobuf<kiv::UpdateApplicationPropertiesRequest>(hex("08 01 10 01 18 00"));
  EXPECT_TRUE(props->intercept_bound_keystrokes());
  EXPECT_TRUE(props->has_intercept_global_keystrokes());
  EXPECT_EQ(to_hex(*encode_protobuf(*props)), "08 01 18 00");
}

TEST(ApiMessages, SchemaTraps) {
  const auto* types = kiv::NotificationType_descriptor();
  EXPECT_EQ(types->value_count(), 13);
  EXPECT_EQ(types->FindValueByNumber(1)->name(), "NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE");
  EXPECT_EQ(api::notification_type_reply_name(1), "NotifyOnEditbuffferChange");
  EXPECT_EQ(api::notification_type_reply_name(3), "NotifyOnPrompt");
  EXPECT_EQ(api::notification_type_serialized_name(8), "history_update");
  EXPECT_EQ(api::notification_type_reply_name(13), "");
  EXPECT_EQ(protoc_decode("kiv.NotificationRequest", hex("10 01")),
            "type: NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE\n");

  const auto* track = kiv::TelemetryTrackRequest::descriptor();
  EXPECT_TRUE(track->FindFieldByName("properties")->options().deprecated());
  EXPECT_EQ(track->FindFieldByNumber(3), nullptr);
  EXPECT_EQ(kiv::Notification::descriptor()->FindFieldByNumber(5)->name(), "process_change_notification");
  EXPECT_EQ(kiv::Notification::descriptor()->FindFieldByNumber(9), nullptr);
  EXPECT_EQ(kiv::Result::descriptor()->FindFieldByName("result")->enum_type()->full_name(), "kiv.Result.Result");
}

TEST(ApiFilePath, Resolution) {
  std::optional<std::filesystem::path> home = "/home/u";
  auto fp = [](std::string path, std::optional<std::string> rel, std::optional<bool> expand) {
    kiv::FilePath p;
    p.set_path(std::move(path));
    if (rel) p.set_relative_to(*rel);
    if (expand) p.set_expand_tilde_in_path(*expand);
    return p;
  };
  EXPECT_EQ(api::resolve_file_path(fp("~/notes.txt", {}, true), home), "/home/u/notes.txt");
  EXPECT_EQ(api::resolve_file_path(fp("~", {}, true), home), "/home/u");
  EXPECT_EQ(api::resolve_file_path(fp("~/", {}, true), home), "/home/u/");
  EXPECT_EQ(api::resolve_file_path(fp("~//x", {}, true), home), "/home/u//x");
  EXPECT_EQ(api::resolve_file_path(fp("~/x", {}, true), std::filesystem::path("/h\xff")), "~/x");
  EXPECT_EQ(api::resolve_file_path(fp("~/notes.txt", {}, std::nullopt), home), "~/notes.txt");
  EXPECT_EQ(api::resolve_file_path(fp("~/notes.txt", {}, false), home), "~/notes.txt");
  EXPECT_EQ(api::resolve_file_path(fp("~bob/x", {}, true), home), "~bob/x");
  EXPECT_EQ(api::resolve_file_path(fp("a/~/x", {}, true), home), "a/~/x");
  EXPECT_EQ(api::resolve_file_path(fp("~/x", {}, true), std::nullopt), "~/x");
  EXPECT_EQ(api::resolve_file_path(fp("/etc/hosts", "/tmp", std::nullopt), home), "/etc/hosts");
  EXPECT_EQ(api::resolve_file_path(fp("x", "~/src", true), home), "/home/u/src/x");
  EXPECT_EQ(api::resolve_file_path(fp("x", "~/src", std::nullopt), home), "~/src/x");

  auto abs = api::absolute_file_path("/real/path");
  EXPECT_EQ(abs.path(), "/real/path");
  EXPECT_FALSE(abs.has_relative_to());
  EXPECT_TRUE(abs.has_expand_tilde_in_path());
  EXPECT_FALSE(abs.expand_tilde_in_path());
}

}  // namespace
}  // namespace kiv_proto
