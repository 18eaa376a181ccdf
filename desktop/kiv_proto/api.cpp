#include "kiv_proto/api.hpp"

#include <array>
#include <utility>

#include "base/utf8.hpp"

namespace kiv_proto::api {

namespace {

using Client = ::kiv::ClientOriginatedMessage;
using Server = ::kiv::ServerOriginatedMessage;

constexpr int SUCCESS = Server::kSuccess;

constexpr std::array<std::pair<int, int>, 38> REPLIES = {{
    {Client::kPositionWindowRequest, Server::kPositionWindowResponse},
    {Client::kReadFileRequest, Server::kReadFileResponse},
    {Client::kWriteFileRequest, SUCCESS},
    {Client::kContentsOfDirectoryRequest, Server::kContentsOfDirectoryResponse},
    {Client::kNotificationRequest, SUCCESS},
    {Client::kGetSettingsPropertyRequest, Server::kGetSettingsPropertyResponse},
    {Client::kUpdateSettingsPropertyRequest, SUCCESS},
    {Client::kInsertTextRequest, SUCCESS},
    {Client::kUpdateApplicationPropertiesRequest, SUCCESS},
    {Client::kDestinationOfSymbolicLinkRequest, Server::kDestinationOfSymbolicLinkResponse},
    {Client::kTelemetryTrackRequest, SUCCESS},
    {Client::kOnboardingRequest, SUCCESS},
    {Client::kWindowFocusRequest, SUCCESS},
    {Client::kOpenInExternalApplicationRequest, SUCCESS},
    {Client::kAppendToFileRequest, SUCCESS},
    {Client::kGetLocalStateRequest, Server::kGetLocalStateResponse},
    {Client::kUpdateLocalStateRequest, SUCCESS},
    {Client::kRunProcessRequest, Server::kRunProcessResponse},
    {Client::kCreateDirectoryRequest, SUCCESS},
    {Client::kInstallRequest, Server::kInstallResponse},
    {Client::kTelemetryPageRequest, SUCCESS},
    {Client::kAggregateSessionMetricActionRequest, SUCCESS},
    {Client::kUserLogoutRequest, SUCCESS},
    {Client::kCheckForUpdatesRequest, Server::kCheckForUpdatesResponse},
    {Client::kUpdateApplicationRequest, SUCCESS},
    {Client::kHistoryQueryRequest, Server::kHistoryQueryResponse},
    {Client::kAuthStatusRequest, Server::kAuthStatusResponse},
    {Client::kAuthMavrinIdStartDeviceAuthorizationRequest,
     Server::kAuthMavrinIdStartDeviceAuthorizationResponse},
    {Client::kAuthMavrinIdPollCreateTokenRequest, Server::kAuthMavrinIdPollCreateTokenResponse},
    {Client::kPingRequest, Server::kPingResponse},
    {Client::kSayloomListCustomizationRequest, Server::kSayloomListCustomizationResponse},
    {Client::kDragWindowRequest, SUCCESS},
    {Client::kAuthStartPkceAuthorizationRequest, Server::kAuthStartPkceAuthorizationResponse},
    {Client::kAuthFinishPkceAuthorizationRequest, Server::kAuthFinishPkceAuthorizationResponse},
    {Client::kAuthCancelPkceAuthorizationRequest, Server::kAuthCancelPkceAuthorizationResponse},
    {Client::kGetPlatformInfoRequest, Server::kGetPlatformInfoResponse},
    {Client::kListAvailableProfilesRequest, Server::kListAvailableProfilesResponse},
    {Client::kSetProfileRequest, SUCCESS},
}};

struct KindNames {
  std::string_view reply;
  std::string_view serialized;
};

constexpr std::array<KindNames, 13> NOTIFICATION_NAMES = {{
    {"All", "all"},
    {"NotifyOnEditbuffferChange", "editbuffer_change"},
    {"NotifyOnSettingsChange", "settings_change"},
    {"NotifyOnPrompt", "prompt"},
    {"NotifyOnLocationChange", "location_change"},
    {"NotifyOnProcessChanged", "process_change"},
    {"NotifyOnKeybindingPressed", "keybinding_pressed"},
    {"NotifyOnFocusChanged", "focus_change"},
    {"NotifyOnHistoryUpdated", "history_update"},
    {"NotifyOnApplicationUpdateAvailable", "application_update_available"},
    {"NotifyOnLocalStateChanged", "local_state_change"},
    {"NotifyOnEvent", "event"},
    {"NotifyOnAccessibilityChange", "accessibility_change"},
}};

Server with_id(std::optional<std::int64_t> id) {
  Server out;
  if (id) out.set_id(*id);
  return out;
}

// "~" alone or "~/..." with a known home; anything else unchanged.
std::filesystem::path expand_tilde(const std::string& path,
                                   const std::optional<std::filesystem::path>& home) {
  // Only "~" alone or "~/...": the home directory's text takes the place of the "~" and the
  // rest follows as it is written ("~/" keeps its slash).
  if (!home || path.empty() || path[0] != '~') return path;
  if (path.size() > 1 && path[1] != '/') return path;
  const std::string& text = home->native();
  if (!base::utf8::is_valid(text)) return path;
  return text + path.substr(1);
}

}  // namespace

int reply_field_for(int request_field) {
  for (auto [request, reply] : REPLIES) {
    if (request == request_field) return reply;
  }
  return 0;
}

std::optional<std::int64_t> request_id(const ::kiv::ClientOriginatedMessage& request) {
  if (!request.has_id()) return std::nullopt;
  return request.id();
}

::kiv::ServerOriginatedMessage error_reply(std::optional<std::int64_t> id, std::string text) {
  auto out = with_id(id);
  out.set_error(std::move(text));
  return out;
}

::kiv::ServerOriginatedMessage success_reply(std::optional<std::int64_t> id) {
  auto out = with_id(id);
  out.set_success(true);
  return out;
}

::kiv::ServerOriginatedMessage notification_message(std::optional<std::int64_t> id,
                                                    ::kiv::Notification notification) {
  auto out = with_id(id);
  *out.mutable_notification() = std::move(notification);
  return out;
}

std::expected<std::string, KivMessageEncodeError> encode_notification_message(std::optional<std::int64_t> id,
                                                                              const ::kiv::Notification& notification) {
  auto envelope = with_id(id);
  // The envelope only borrows the notification: it is let go before the envelope is destroyed,
  // however the encode ends. Encoding reads it only.
  envelope.unsafe_arena_set_allocated_notification(const_cast<::kiv::Notification*>(&notification));
  struct Release {
    Server& envelope;
    ~Release() { (void)envelope.unsafe_arena_release_notification(); }
  } release{envelope};
  return encode_protobuf(envelope);
}

std::string_view notification_type_reply_name(int type) {
  if (type < 0 || type >= static_cast<int>(NOTIFICATION_NAMES.size())) return {};
  return NOTIFICATION_NAMES[static_cast<std::size_t>(type)].reply;
}

std::string_view notification_type_serialized_name(int type) {
  if (type < 0 || type >= static_cast<int>(NOTIFICATION_NAMES.size())) return {};
  return NOTIFICATION_NAMES[static_cast<std::size_t>(type)].serialized;
}

std::filesystem::path resolve_file_path(const ::kiv::FilePath& path,
                                        const std::optional<std::filesystem::path>& home) {
  bool expand = path.has_expand_tilde_in_path() && path.expand_tilde_in_path();
  auto part = [&](const std::string& p) {
    return expand ? expand_tilde(p, home) : std::filesystem::path(p);
  };
  if (!path.has_relative_to()) return part(path.path());
  return part(path.relative_to()) / part(path.path());
}

::kiv::FilePath absolute_file_path(const std::filesystem::path& path) {
  ::kiv::FilePath out;
  out.set_path(path.string());
  out.set_expand_tilde_in_path(false);
  return out;
}

}  // namespace kiv_proto::api
