/*
 * Carries a page's request from base64 text to a base64 reply. request_from_b64 yields the
 * message, api_request runs it and stamps the request's id on the reply, and response_to_b64
 * encodes that reply. Kinds that need no waiting are answered by answer_at_once, outside the time
 * limit; the rest go through handle_request under REQUEST_TIMEOUT, either to the window host or to
 * a function under requests. A handler's own failure becomes an error reply carrying the id,
 * whereas undecodable text, a missing id or a timeout comes back as error::Error for the caller to
 * deal with.
 */
#include "kiv_desktop_api/handler.hpp"

#include <span>
#include <utility>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "kiv_desktop_api/requests/auth.hpp"
#include "kiv_desktop_api/requests/fs.hpp"
#include "kiv_desktop_api/requests/history.hpp"
#include "kiv_desktop_api/requests/install.hpp"
#include "kiv_desktop_api/requests/other.hpp"
#include "kiv_desktop_api/requests/platform.hpp"
#include "kiv_desktop_api/requests/profile.hpp"
#include "kiv_desktop_api/requests/sayloom.hpp"
#include "kiv_desktop_api/requests/settings.hpp"
#include "kiv_desktop_api/requests/state.hpp"
#include "kiv_desktop_api/requests/telemetry.hpp"
#include "kiv_desktop_api/requests/update.hpp"
#include "kiv_proto/api.hpp"
#include "kiv_proto/debug.hpp"

namespace kiv_desktop_api::handler {

constexpr std::string_view log_target = "kiv_desktop_api::handler";

namespace {

using Message = ::kiv::ClientOriginatedMessage;
using requests::RequestResultImpl;

// Call this with an rvalue, as the branches below do: Req then deduces to the plain message type
// and the submessage is moved into the wrapper. An lvalue would make Req a reference type and so
// name a different Wrapped.
template <class Req>
Wrapped<Req> wrap(Context& context, std::int64_t id, Req&& request) {
  return Wrapped<Req>{context, id, std::move(request)};
}

// The reply of a request kind whose handler never waits, taken from `message`; nothing for the
// kinds handle_request awaits. Every member of the submessage oneof has a branch: those answered
// here first, then the awaited ones, each in the oneof's order.
std::optional<RequestResult> answer_at_once(Context& context, Message& message) {
  // There is no default case, so a compiler that warns about unhandled enumerators points at a
  // newly added kind. Submessages are moved out only in branches that return a reply; the nullopt
  // branches leave message whole, and both callers rely on that when they go on to use it.
  switch (message.submessage_case()) {
    case Message::kGetSettingsPropertyRequest:
      return requests::settings::get(std::move(*message.mutable_get_settings_property_request()));
    case Message::kUpdateSettingsPropertyRequest:
      return requests::settings::update(std::move(*message.mutable_update_settings_property_request()));
    case Message::kGetLocalStateRequest: return requests::state::get(std::move(*message.mutable_get_local_state_request()));
    case Message::kUpdateLocalStateRequest:
      return requests::state::update(std::move(*message.mutable_update_local_state_request()));
    case Message::kPingRequest: return requests::other::ping(message.ping_request());
    case Message::kGetPlatformInfoRequest: return requests::platform::get_platform_info(context.context());
    // A kind that the compiled schema doesn't know also lands here, because protobuf keeps it as
    // an unknown field and leaves the oneof unset. The returned optional is engaged, holding an
    // error, so the awaiting switch in handle_request isn't reached.
    case Message::SUBMESSAGE_NOT_SET:
      KIV_WARN("Missing submessage: {}", kiv_proto::message_debug_string(message));
      return RequestResultImpl::error("Missing submessage");
    // Awaited by handle_request.
    case Message::kPositionWindowRequest:
    case Message::kReadFileRequest:
    case Message::kWriteFileRequest:
    case Message::kContentsOfDirectoryRequest:
    case Message::kNotificationRequest:
    case Message::kInsertTextRequest:
    case Message::kUpdateApplicationPropertiesRequest:
    case Message::kDestinationOfSymbolicLinkRequest:
    case Message::kTelemetryTrackRequest:
    case Message::kOnboardingRequest:
    case Message::kWindowFocusRequest:
    case Message::kOpenInExternalApplicationRequest:
    case Message::kAppendToFileRequest:
    case Message::kRunProcessRequest:
    case Message::kCreateDirectoryRequest:
    case Message::kInstallRequest:
    case Message::kTelemetryPageRequest:
    case Message::kAggregateSessionMetricActionRequest:
    case Message::kUserLogoutRequest:
    case Message::kCheckForUpdatesRequest:
    case Message::kUpdateApplicationRequest:
    case Message::kHistoryQueryRequest:
    case Message::kAuthStatusRequest:
    case Message::kAuthMavrinIdStartDeviceAuthorizationRequest:
    case Message::kAuthMavrinIdPollCreateTokenRequest:
    case Message::kSayloomListCustomizationRequest:
    case Message::kDragWindowRequest:
    case Message::kAuthStartPkceAuthorizationRequest:
    case Message::kAuthFinishPkceAuthorizationRequest:
    case Message::kAuthCancelPkceAuthorizationRequest:
    case Message::kListAvailableProfilesRequest:
    case Message::kSetProfileRequest:
      return std::nullopt;
  }
  // Reached only for a case value outside the enumerators; handle_request then ends in its panic.
  return std::nullopt;
}

}  // namespace

// The two stages fail with different kinds: text that isn't valid base64 gives Base64Decode, and
// bytes that don't parse as the message give ProtoDecode. Whether an id is present isn't looked at
// here; api_request does that.
std::expected<::kiv::ClientOriginatedMessage, error::Error> request_from_b64(std::string_view text) {
  auto bytes = base::base64::decode_checked(text);
  if (!bytes) return std::unexpected(error::Error(bytes.error()));
  // The span only views the decoded buffer, so bytes must stay alive and unchanged until decoding
  // has finished.
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  ::kiv::ClientOriginatedMessage message;
  if (auto decoded = kiv_proto::decode_protobuf_into(data, message); !decoded) {
    return std::unexpected(error::Error(std::move(decoded).error()));
  }
  return message;
}

std::string response_to_b64(const ::kiv::ServerOriginatedMessage& response) {
  // Serialising into a growable buffer cannot fail short of protobuf's 2 GiB message limit,
  // which no reply comes near.
  auto bytes = kiv_proto::encode_protobuf(response);
  // A failed encode is reported as an empty string, not as an error value.
  return bytes ? base::base64::encode(*bytes) : std::string();
}

// The coroutine keeps context and host by reference, so both must outlive the whole wait. The
// message is taken by value and lives in the coroutine's own frame.
base::awaitable<std::expected<::kiv::ServerOriginatedMessage, error::Error>> api_request(
    Context& context, EventHandler& host, ::kiv::ClientOriginatedMessage message) {
  // Without an id no reply could be stamped, so the request is refused before any handler runs or
  // has side effects.
  if (!message.has_id()) co_return std::unexpected(error::Error::no_message_id());
  // Copied out now because message may be moved into handle_request before the reply needs the id.
  const std::int64_t id = message.id();
  std::optional<RequestResult> answered = answer_at_once(context, message);
  if (!answered) {
    auto handling = handle_request(context, host, std::move(message), id);
    // Failure has two layers here. An empty outcome means the time ran out and leaves as Error; a
    // handler that failed in time gives a filled outcome whose RequestResult holds the error, and
    // that becomes a reply below.
    auto outcome = co_await base::timeout(REQUEST_TIMEOUT, std::move(handling));
    if (!outcome) co_return std::unexpected(error::Error::timeout());
    answered = std::move(*outcome);
  }
  // Both paths have filled answered by now. For example, a request with id 7 and no submessage
  // arrives here with the error "Missing submessage"; error_reply wraps that text, and the reply
  // goes out as a success value with id 7.
  RequestResult result = std::move(*answered);
  ::kiv::ServerOriginatedMessage reply =
      result ? std::move(*result) : kiv_proto::api::error_reply(std::nullopt, result.error().message());
  // Done in one place for success and error replies alike, so a handler's result needs no id of
  // its own.
  reply.set_id(id);
  co_return reply;
}

// Awaiting this directly also works for the kinds that need no waiting, which is why
// answer_at_once is tried first. When api_request is the caller, that check has already given
// nothing and does so again, since the message is unchanged. The time limit and the stamping of
// the id belong to api_request, so a direct caller gets neither.
base::awaitable<RequestResult> handle_request(Context& context, EventHandler& host, Message message,
                                              std::int64_t id) {
  if (auto now = answer_at_once(context, message)) co_return std::move(*now);
  // One branch per request kind that awaits, in the submessage oneof's order.
  switch (message.submessage_case()) {
    // Branches that go to host wrap the request with the context and id; those under requests take
    // the bare submessage, some with the part of the context they need. Each submessage is moved
    // out of message, which is a by-value parameter and so lasts across the awaits.
    case Message::kPositionWindowRequest:
      co_return co_await host.position_window(wrap(context, id, std::move(*message.mutable_position_window_request())));
    case Message::kReadFileRequest:
      co_return co_await requests::fs::read_file(std::move(*message.mutable_read_file_request()), context.context());
    case Message::kWriteFileRequest:
      co_return co_await requests::fs::write_file(std::move(*message.mutable_write_file_request()), context.context());
    case Message::kContentsOfDirectoryRequest:
      co_return co_await requests::fs::contents_of_directory(std::move(*message.mutable_contents_of_directory_request()),
                                                             context.context().env());
    case Message::kNotificationRequest:
      co_return co_await host.notification(wrap(context, id, std::move(*message.mutable_notification_request())));
    case Message::kInsertTextRequest:
      co_return co_await host.insert_text(wrap(context, id, std::move(*message.mutable_insert_text_request())));
    case Message::kUpdateApplicationPropertiesRequest:
      co_return co_await host.update_application_properties(
          wrap(context, id, std::move(*message.mutable_update_application_properties_request())));
    case Message::kDestinationOfSymbolicLinkRequest:
      co_return co_await requests::fs::destination_of_symbolic_link(
          std::move(*message.mutable_destination_of_symbolic_link_request()), context.context().env());
    case Message::kTelemetryTrackRequest:
      co_return co_await requests::telemetry::handle_track_request(std::move(*message.mutable_telemetry_track_request()));
    case Message::kOnboardingRequest:
      co_return co_await host.onboarding(wrap(context, id, std::move(*message.mutable_onboarding_request())));
    case Message::kWindowFocusRequest:
      co_return co_await host.window_focus(wrap(context, id, std::move(*message.mutable_window_focus_request())));
    case Message::kOpenInExternalApplicationRequest:
      co_return co_await requests::other::open_in_external_application(
          std::move(*message.mutable_open_in_external_application_request()));
    case Message::kAppendToFileRequest:
      co_return co_await requests::fs::append_to_file(std::move(*message.mutable_append_to_file_request()),
                                                      context.context().env());
    case Message::kRunProcessRequest:
      co_return co_await host.run_process(wrap(context, id, std::move(*message.mutable_run_process_request())));
    case Message::kCreateDirectoryRequest:
      co_return co_await requests::fs::create_directory_request(std::move(*message.mutable_create_directory_request()),
                                                                context.context());
    case Message::kInstallRequest:
      co_return co_await requests::install::install(std::move(*message.mutable_install_request()), context.context_arc());
    case Message::kTelemetryPageRequest:
      co_return co_await requests::telemetry::handle_page_request(std::move(*message.mutable_telemetry_page_request()));
    case Message::kAggregateSessionMetricActionRequest:
      co_return co_await host.aggregate_session_metric_action(
          wrap(context, id, std::move(*message.mutable_aggregate_session_metric_action_request())));
    case Message::kUserLogoutRequest:
      co_return co_await host.user_logout(wrap(context, id, std::move(*message.mutable_user_logout_request())));
    case Message::kCheckForUpdatesRequest:
      co_return co_await requests::update::check_for_updates(std::move(*message.mutable_check_for_updates_request()));
    case Message::kUpdateApplicationRequest:
      co_return co_await requests::update::update_application(std::move(*message.mutable_update_application_request()));
    case Message::kHistoryQueryRequest:
      co_return co_await requests::history::query(std::move(*message.mutable_history_query_request()));
    case Message::kAuthStatusRequest:
      co_return co_await requests::auth::status(std::move(*message.mutable_auth_status_request()));
    case Message::kAuthMavrinIdStartDeviceAuthorizationRequest:
      co_return co_await requests::auth::mavrin_id_start_device_authorization(
          std::move(*message.mutable_auth_mavrin_id_start_device_authorization_request()), context);
    case Message::kAuthMavrinIdPollCreateTokenRequest:
      co_return co_await requests::auth::mavrin_id_poll_create_token(
          std::move(*message.mutable_auth_mavrin_id_poll_create_token_request()), context);
    case Message::kSayloomListCustomizationRequest:
      co_return co_await requests::sayloom::list_customization(std::move(*message.mutable_sayloom_list_customization_request()));
    case Message::kDragWindowRequest:
      co_return co_await host.drag_window(wrap(context, id, std::move(*message.mutable_drag_window_request())));
    case Message::kAuthStartPkceAuthorizationRequest:
      co_return co_await requests::auth::start_pkce_authorization(
          std::move(*message.mutable_auth_start_pkce_authorization_request()));
    case Message::kAuthFinishPkceAuthorizationRequest: {
      auto finishing =
          requests::auth::finish_pkce_authorization(std::move(*message.mutable_auth_finish_pkce_authorization_request()));
      // The result is kept while the callback runs and is returned unchanged afterwards, so the
      // callback cannot alter the reply and also runs after a failed finish. Under api_request
      // both awaits count towards the same REQUEST_TIMEOUT.
      RequestResult result = co_await std::move(finishing);
      // Whatever the finish gave.
      co_await host.user_logged_in_callback(context);
      co_return result;
    }
    case Message::kAuthCancelPkceAuthorizationRequest:
      co_return co_await requests::auth::cancel_pkce_authorization(
          std::move(*message.mutable_auth_cancel_pkce_authorization_request()));
    case Message::kListAvailableProfilesRequest:
      co_return co_await requests::profile::list_available_profiles(std::move(*message.mutable_list_available_profiles_request()));
    case Message::kSetProfileRequest:
      co_return co_await requests::profile::set_profile(std::move(*message.mutable_set_profile_request()));
    default: break;
  }
  // The default case above silences the usual unhandled-enumerator warning, so a kind added to the
  // nullopt list in answer_at_once but given no branch here shows up only at run time, as this
  // panic. Add to both switches together.
  base::panic("a request kind is neither answered at once nor awaited");
}

}  // namespace kiv_desktop_api::handler
