#pragma once
// Runs the requests of a custom URI scheme as tasks on the runtime.
//
//   webview_shell::CustomProtocolHandler cb =
//       wrap_custom_protocol<DashboardId>("api", context, &protocol::api::handle);
//
// Each request gets the next id of a process-wide counter and becomes a detached task that
// awaits the handler (context, request, window id). A handler error becomes a 500 response,
// JSON or text after the request's Accept header. Every response leaves with "X-Request-Id",
// and with Access-Control-Allow-Origin only when the requesting page's origin is one of the
// program's own.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "base/log_async.hpp"
#include "base/runtime.hpp"
#include "webview_shell/http.hpp"
#include "webview_shell/webview.hpp"

namespace kiv_desktop::utils {

constexpr std::string_view log_target = "kiv_desktop::utils";

namespace detail {
// The request counter shared by every wrapped scheme of every window.
inline std::atomic<uint64_t> ID_CTR{0};
}  // namespace detail

enum class ErrorFormat { Json, Text };

// JSON when the first Accept header is printable ASCII (tabs allowed) and its last
// slash-separated piece is exactly "json"; text otherwise.
ErrorFormat error_format(const webview_shell::http::Headers& headers);

// Status 500 with {"error":"<message>"} or the bare message.
webview_shell::http::Response error_response(ErrorFormat format, std::string_view message);

// Whether an Origin header names one of the program's own page origins.
using OriginPredicate = std::function<bool(std::string_view origin)>;
// "tavicliresource://localhost" and the origins of the developer page URLs in effect.
bool is_program_origin(std::string_view origin);

// Adds "X-Request-Id" and sets or removes Access-Control-Allow-Origin.
void finish_headers(webview_shell::http::Response& response, uint64_t id,
                    const std::optional<std::string>& request_origin, const OriginPredicate& own_origin);

template <class E>
std::string error_display(const E& e) {
  if constexpr (requires { { e.message() } -> std::convertible_to<std::string>; }) {
    return std::string(e.message());
  } else {
    return fmt::to_string(e);
  }
}

// The marker type names its window: `Marker::id()` gives the value handed to the
// handler (`DashboardId` / `AutocompleteId`).
template <class Marker, class Context, class Handler>
webview_shell::CustomProtocolHandler wrap_custom_protocol(std::string_view proto, std::shared_ptr<Context> context,
                                                          Handler handler, OriginPredicate own_origin = is_program_origin) {
  struct Shared {
    std::string proto;
    std::shared_ptr<Context> context;
    Handler handler;
    OriginPredicate own_origin;
  };
  auto shared = std::make_shared<Shared>(Shared{std::string(proto), std::move(context), std::move(handler), std::move(own_origin)});
  return [shared](webview_shell::WebViewId, webview_shell::http::Request request, webview_shell::Responder responder) {
    uint64_t id = detail::ID_CTR.fetch_add(1, std::memory_order_relaxed);
    base::log::Span span(log_target, base::log::Level::Debug, "custom-proto", {{"proto", shared->proto}, {"id", id}});
    auto entered = span.enter();
    // Everything the request logs, the handler included, is inside the span.
    auto body = [](std::shared_ptr<Shared> s, uint64_t id, webview_shell::http::Request request,
                   webview_shell::Responder responder) -> base::awaitable<void> {
      KIV_DEBUG({{"uri", request.uri}}, "{} proto request", s->proto);
      ErrorFormat format = error_format(request.headers);
      std::optional<std::string> origin;
      if (auto o = request.headers.get("Origin")) origin = std::string(*o);
      auto result = co_await s->handler(s->context, std::move(request), Marker::id());
      webview_shell::http::Response response;
      if (result) {
        response = std::move(*result);
      } else {
        std::string message = error_display(result.error());
        KIV_ERROR({{"err", message}}, "Custom protocol failed");
        response = error_response(format, message);
      }
      finish_headers(response, id, origin, s->own_origin);
      KIV_DEBUG({{"status", webview_shell::http::status_display(response.status)}}, "Custom proto response");
      std::move(responder).respond(std::move(response));
    };
    base::spawn(base::log::instrument(span, body(shared, id, std::move(request), std::move(responder))), "custom-proto");
  };
}

}  // namespace kiv_desktop::utils
