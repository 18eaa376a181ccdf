#pragma once
// The desktop's side of the web-view API: the request context, the host operations that reach
// windows and terminal sessions, and the task that serves one request of the script message
// channel to its reply.
//
//   base::spawn(request::api_request(window_id, request_from_b64(text), kivterm, intercept,
//                                    notifications, proxy, kv), "api-request");

#include <cstdint>
#include <expected>
#include <memory>

#include "base/awaitable.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/intercept_state.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_desktop_api/handler.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_remote_ipc/lib.hpp"

namespace kiv_desktop::request {

constexpr std::string_view log_target = "kiv_desktop::request";

// A page's payload once decoded.
using DecodeResult = std::expected<::kiv::ClientOriginatedMessage, kiv_desktop_api::error::Error>;

using kiv_desktop_api::requests::RequestResult;
template <class Req>
using Wrapped = kiv_desktop_api::handler::Wrapped<Req>;

// A request error (`Custom`) with the text; the dispatcher answers it as `error`.
inline kiv_desktop_api::requests::Error request_error_value(std::string text) {
  return kiv_desktop_api::requests::Error::custom(std::move(text));
}
inline RequestResult request_error(std::string text) { return std::unexpected(request_error_value(std::move(text))); }

// One request's context: borrowed handles of the process-wide objects, the window that sent the
// request, and an OS shim of its own.
class Context final : public kiv_desktop_api::handler::Context {
 public:
  Context(kiv_remote_ipc::KivtermStateHandle kivterm_state, InterceptStateHandle intercept_state,
          std::shared_ptr<webview::notification::WebviewNotificationsState> notifications_state, event::Proxy proxy,
          webview::WindowId window_id, kiv_desktop_api::kv::DashKVStoreHandle dash_kv_store,
          kiv_os_shim::ContextArc os_context)
      : kivterm_state(std::move(kivterm_state)),
        intercept_state(std::move(intercept_state)),
        notifications_state(std::move(notifications_state)),
        proxy(std::move(proxy)),
        window_id(std::move(window_id)),
        dash_kv_store(std::move(dash_kv_store)),
        os_context(std::move(os_context)) {}

  kiv_remote_ipc::KivtermStateHandle kivterm_state;
  InterceptStateHandle intercept_state;
  std::shared_ptr<webview::notification::WebviewNotificationsState> notifications_state;
  event::Proxy proxy;
  webview::WindowId window_id;
  kiv_desktop_api::kv::DashKVStoreHandle dash_kv_store;
  // Two per-request slots for handlers that want to keep something for the request's length.
  std::shared_ptr<void> cache_a;
  std::shared_ptr<void> cache_b;
  kiv_os_shim::ContextArc os_context;

  kiv_os_shim::ContextArc context_arc() const override { return os_context; }
  void set_raw(kiv_desktop_api::kv::Bytes key, kiv_desktop_api::kv::Bytes value) override {
    dash_kv_store->set_raw(std::move(key), std::move(value));
  }
  std::optional<kiv_desktop_api::kv::Bytes> get_raw(std::span<const std::uint8_t> key) const override {
    return dash_kv_store->get_raw(key);
  }
  bool remove_raw(std::span<const std::uint8_t> key) override { return dash_kv_store->remove_raw(key); }
};

// The host operations of the desktop process. Holds no state: everything comes from the context.
class EventHandler final : public kiv_desktop_api::handler::EventHandler {
 public:
  base::awaitable<RequestResult> notification(Wrapped<::kiv::NotificationRequest> request) override;
  base::awaitable<RequestResult> insert_text(Wrapped<::kiv::InsertTextRequest> request) override;
  base::awaitable<RequestResult> aggregate_session_metric_action(
      Wrapped<::kiv::AggregateSessionMetricActionRequest> request) override;
  base::awaitable<RequestResult> position_window(Wrapped<::kiv::PositionWindowRequest> request) override;
  base::awaitable<RequestResult> window_focus(Wrapped<::kiv::WindowFocusRequest> request) override;
  base::awaitable<RequestResult> drag_window(Wrapped<::kiv::DragWindowRequest> request) override;
  base::awaitable<RequestResult> onboarding(Wrapped<::kiv::OnboardingRequest> request) override;
  base::awaitable<RequestResult> run_process(Wrapped<::kiv::RunProcessRequest> request) override;
  base::awaitable<RequestResult> update_application_properties(
      Wrapped<::kiv::UpdateApplicationPropertiesRequest> request) override;
  base::awaitable<void> user_logged_in_callback(kiv_desktop_api::handler::Context& context) override;
  base::awaitable<RequestResult> user_logout(Wrapped<::kiv::UserLogoutRequest> request) override;
};

// Serves one request of the script message channel and answers the window it came from:
// a decode failure is logged ("Error decoding message") and answered without id; a request is
// logged ("Received request": kind, id and size only, never its contents), dispatched, and its
// reply (or the dispatcher's failure, logged "Error handling request") goes back as `Emit`:
// ProtoMessageReceived when the reply has an id, GlobalErrorOccurred when not. Never fails.
base::awaitable<void> api_request(webview::WindowId window_id, DecodeResult request,
                                  kiv_remote_ipc::KivtermStateHandle kivterm_state,
                                  InterceptStateHandle intercept_state,
                                  std::shared_ptr<webview::notification::WebviewNotificationsState> notifications_state,
                                  event::Proxy proxy, kiv_desktop_api::kv::DashKVStoreHandle dash_kv_store);

// The request's kind by its field name ("ping_request"), "none" without a submessage.
std::string_view request_kind(const ::kiv::ClientOriginatedMessage& request);

}  // namespace kiv_desktop::request
