/*
 * Serves one page request from its decoded form to the event that carries the reply. api_request
 * builds a Context and an EventHandler for that single request and gives both to the dispatcher,
 * which calls back into the host operations. These operations pick what they need out of the
 * Context and pass it to the function for their kind of request. Whatever the outcome, one reply
 * message results, and it is sent through the proxy to the window that asked.
 */
#include "kiv_desktop/request/mod.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "kiv_desktop/request/kivterm.hpp"
#include "kiv_desktop/request/notifications.hpp"
#include "kiv_desktop/request/onboarding.hpp"
#include "kiv_desktop/request/process.hpp"
#include "kiv_desktop/request/properties.hpp"
#include "kiv_desktop/request/telemetry.hpp"
#include "kiv_desktop/request/user.hpp"
#include "kiv_desktop/request/window.hpp"
#include "kiv_proto/api.hpp"

namespace kiv_desktop::request {

// Finds the submessage by reflection, so a new request kind needs no change here. The view refers
// to the name held by the message's descriptor, not to the request, and stays valid after the
// request is moved away.
std::string_view request_kind(const ::kiv::ClientOriginatedMessage& request) {
  const auto* oneof = request.GetDescriptor()->FindOneofByName("submessage");
  // Null when no member of the oneof is set.
  const auto* field = request.GetReflection()->GetOneofFieldDescriptor(request, oneof);
  if (field == nullptr) return "none";
  return field->name();
}

base::awaitable<RequestResult> EventHandler::notification(Wrapped<::kiv::NotificationRequest> request) {
  // The handler gets the whole wrapper, context included, where the other operations pass on
  // selected members.
  co_return notifications::handle_request(request);
}

base::awaitable<RequestResult> EventHandler::insert_text(Wrapped<::kiv::InsertTextRequest> request) {
  // The state handle is dereferenced without a check, so api_request has to be given a non-null
  // one. The same holds for the metrics and the properties operations.
  co_return kivterm::insert_text(request.request, *request.context_as<Context>().kivterm_state);
}

base::awaitable<RequestResult> EventHandler::aggregate_session_metric_action(
    Wrapped<::kiv::AggregateSessionMetricActionRequest> request) {
  co_return telemetry::handle_aggregate_session_metric_action_request(request.request,
                                                                      *request.context_as<Context>().kivterm_state);
}

base::awaitable<RequestResult> EventHandler::position_window(Wrapped<::kiv::PositionWindowRequest> request) {
  // The reference stays good across the co_await: the Context lives in the frame of api_request,
  // which is suspended until the dispatcher has finished.
  auto& ctx = request.context_as<Context>();
  auto placing = window::position_window(std::move(request.request), ctx.window_id, ctx.proxy, ctx.kivterm_state);
  co_return co_await std::move(placing);
}

base::awaitable<RequestResult> EventHandler::window_focus(Wrapped<::kiv::WindowFocusRequest> request) {
  auto& ctx = request.context_as<Context>();
  co_return window::focus(request.request, ctx.window_id, ctx.proxy);
}

base::awaitable<RequestResult> EventHandler::drag_window(Wrapped<::kiv::DragWindowRequest> request) {
  auto& ctx = request.context_as<Context>();
  co_return window::drag(request.request, ctx.window_id, ctx.proxy);
}

base::awaitable<RequestResult> EventHandler::onboarding(Wrapped<::kiv::OnboardingRequest> request) {
  auto& ctx = request.context_as<Context>();
  auto acting = onboarding::onboarding(std::move(request.request), ctx.os_context, ctx.proxy);
  co_return co_await std::move(acting);
}

base::awaitable<RequestResult> EventHandler::run_process(Wrapped<::kiv::RunProcessRequest> request) {
  auto running = process::run(std::move(request.request), request.context_as<Context>().kivterm_state);
  co_return co_await std::move(running);
}

base::awaitable<RequestResult> EventHandler::update_application_properties(
    Wrapped<::kiv::UpdateApplicationPropertiesRequest> request) {
  auto& ctx = request.context_as<Context>();
  co_return properties::update(request.request, *ctx.intercept_state, *ctx.kivterm_state);
}

base::awaitable<void> EventHandler::user_logged_in_callback(kiv_desktop_api::handler::Context& context) {
  // The dispatcher hands back the context this host was called with.
  auto* ctx = dynamic_cast<Context*>(&context);
  // The cast yields null if the context is of another type. This callback returns no result that
  // could carry an error, so a mismatch ends the process.
  if (ctx == nullptr) std::abort();
  auto reloading = user::logged_in(ctx->proxy);
  co_await std::move(reloading);
}

base::awaitable<RequestResult> EventHandler::user_logout(Wrapped<::kiv::UserLogoutRequest> request) {
  auto logging_out = user::logout(request.context_as<Context>().proxy);
  co_return co_await std::move(logging_out);
}

base::awaitable<void> api_request(webview::WindowId window_id, DecodeResult request,
                                  kiv_remote_ipc::KivtermStateHandle kivterm_state,
                                  InterceptStateHandle intercept_state,
                                  std::shared_ptr<webview::notification::WebviewNotificationsState> notifications_state,
                                  event::Proxy proxy, kiv_desktop_api::kv::DashKVStoreHandle dash_kv_store) {
  ::kiv::ServerOriginatedMessage reply;
  // A payload that could not be decoded never reaches the dispatcher. It has no usable id, so the
  // reply is built without one.
  if (!request) {
    KIV_WARN({{"err", base::dbg(request.error())}}, "Error decoding message");
    reply = kiv_proto::api::error_reply(std::nullopt, request.error().message());
  } else {
    // Read before the request is moved into the dispatcher, because the failure branch below still
    // needs it.
    auto id = kiv_proto::api::request_id(*request);
    // The request's contents (file data, setting values) stay out of the log.
    KIV_TRACE({{"kind", request_kind(*request)},
               {"id", base::dbg(id)},
               {"size", request->ByteSizeLong()},
               {"window_id", window_id}},
              "Received request");
    // The shared handles are moved in as this is their last use here, but proxy and window_id are
    // copied because the reply is sent with them at the end.
    Context context(std::move(kivterm_state), std::move(intercept_state), std::move(notifications_state), proxy,
                    window_id, std::move(dash_kv_store), kiv_os_shim::Context::create());
    // Host and context are both locals of this coroutine, so they outlive the dispatch awaited
    // below.
    EventHandler host;
    auto handling = kiv_desktop_api::handler::api_request(context, host, std::move(*request));
    auto answered = co_await std::move(handling);
    if (answered) {
      reply = std::move(*answered);
    } else {
      KIV_WARN({{"err", base::dbg(answered.error())}, {"id", base::dbg(id)}}, "Error handling request");
      // Absent for NoMessageId, the request's for Timeout.
      reply = kiv_proto::api::error_reply(id, answered.error().message());
    }
  }
  // A ping with id 1 comes back as ProtoMessageReceived, and so does a request with id 2 that
  // fails, since its error reply keeps the id. Text that is not base64 gives a reply without id
  // and so GlobalErrorOccurred.
  auto name = reply.has_id() ? event::EmitEventName::ProtoMessageReceived : event::EmitEventName::GlobalErrorOccurred;
  // window_id is moved here, so nothing after this may use it. The reply travels as base64 text of
  // the serialized message, which the page has to decode again.
  auto sent = proxy.send(event::Event::window(
      std::move(window_id), event::WindowEvent::Emit{name, kiv_desktop_api::handler::response_to_b64(reply)}));
  // With the loop gone there is no window left to answer, so the reply is dropped and the task
  // ends normally.
  if (!sent) KIV_DEBUG({{"err", sent.error()}}, "Reply not delivered: the event loop has ended");
}

}  // namespace kiv_desktop::request
