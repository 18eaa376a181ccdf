#pragma once
// The spine of the web-view API: the base64 form of the envelopes, the dispatcher that maps
// each request kind to its handler under a 60-second limit, the request context every handler
// sees, and the host interface through which requests reach windows and terminal sessions.
//
//   auto request = request_from_b64(text);                        // caller
//   auto reply = co_await api_request(context, host, *request);   // expected<reply, error::Error>
//   send(response_to_b64(*reply));
//
// This component knows nothing of windows or the event loop: whatever needs them goes through
// `EventHandler`, which the desktop process implements.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/time.hpp"
#include "kiv_desktop_api/error.hpp"
#include "kiv_desktop_api/kv.hpp"
#include "kiv_desktop_api/requests/mod.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_proto/kiv.pb.h"

namespace kiv_desktop_api::handler {

using requests::RequestResult;

// How long one request may take before it is answered "timeout".
inline constexpr base::Duration REQUEST_TIMEOUT = std::chrono::seconds(60);

// The request context as the handlers see it: the OS shim of the request (a provider of
// kiv_os_shim's context, environment, file system and platform) and the key-value store. The
// desktop's context adds what its host operations need.
class Context : public kv::KVStore {
 public:
  const kiv_os_shim::Context& context() const { return *context_arc(); }
  virtual kiv_os_shim::ContextArc context_arc() const = 0;
};

// What a host operation gets: the request context, the request's message id and the request.
template <class Req>
struct Wrapped {
  Context& context;
  std::int64_t request_id;
  Req request;

  // The context as the type the host's caller made it. The dispatcher passes the context it was
  // given unchanged, so a host used with its own context type always finds it.
  template <class C>
  C& context_as() const {
    auto* c = dynamic_cast<C*>(&context);
    if (c == nullptr) std::abort();
    return *c;
  }
};

// The host operations, implemented by the desktop process.
class EventHandler {
 public:
  virtual ~EventHandler() = default;

  virtual base::awaitable<RequestResult> notification(Wrapped<::kiv::NotificationRequest> request) = 0;
  virtual base::awaitable<RequestResult> insert_text(Wrapped<::kiv::InsertTextRequest> request) = 0;
  virtual base::awaitable<RequestResult> aggregate_session_metric_action(
      Wrapped<::kiv::AggregateSessionMetricActionRequest> request) = 0;
  virtual base::awaitable<RequestResult> position_window(Wrapped<::kiv::PositionWindowRequest> request) = 0;
  virtual base::awaitable<RequestResult> window_focus(Wrapped<::kiv::WindowFocusRequest> request) = 0;
  virtual base::awaitable<RequestResult> drag_window(Wrapped<::kiv::DragWindowRequest> request) = 0;
  virtual base::awaitable<RequestResult> onboarding(Wrapped<::kiv::OnboardingRequest> request) = 0;
  virtual base::awaitable<RequestResult> run_process(Wrapped<::kiv::RunProcessRequest> request) = 0;
  virtual base::awaitable<RequestResult> update_application_properties(
      Wrapped<::kiv::UpdateApplicationPropertiesRequest> request) = 0;
  virtual base::awaitable<void> user_logged_in_callback(Context& context) = 0;
  virtual base::awaitable<RequestResult> user_logout(Wrapped<::kiv::UserLogoutRequest> request) = 0;
};

// Strict padded standard base64, then the protobuf envelope (unknown fields skipped).
std::expected<::kiv::ClientOriginatedMessage, error::Error> request_from_b64(std::string_view text);
// The envelope's protobuf bytes as padded standard base64.
std::string response_to_b64(const ::kiv::ServerOriginatedMessage& response);

// Requires the message id (else NoMessageId, no handler runs), runs the dispatcher for at most
// REQUEST_TIMEOUT on the process clock (else Timeout: the handler is stopped at its suspension
// point) and gives the reply envelope under the request's id. A request kind whose handler never
// waits (settings, local state, platform info, ping, the log-in kinds not available yet) is
// answered in place, without the timeout's child tasks: no deadline could stop it anyway.
base::awaitable<std::expected<::kiv::ServerOriginatedMessage, error::Error>> api_request(
    Context& context, EventHandler& host, ::kiv::ClientOriginatedMessage message);

// The dispatcher: one handler or host operation per request kind.
base::awaitable<RequestResult> handle_request(Context& context, EventHandler& host,
                                              ::kiv::ClientOriginatedMessage message, std::int64_t id);

// Reads an enumeration field: the value when the schema declares it, nothing otherwise (absent
// fields read as their zero value, which the caller checks with `has_…` first).
template <class Enum>
std::optional<Enum> checked_enum(int value, bool (*is_valid)(int)) {
  if (!is_valid(value)) return std::nullopt;
  return static_cast<Enum>(value);
}

}  // namespace kiv_desktop_api::handler
