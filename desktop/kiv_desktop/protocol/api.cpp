#include "kiv_desktop/protocol/api.hpp"

#include <cstdio>

#include "kiv_desktop/request/mod.hpp"
#include "kiv_desktop/webview/mod.hpp"
#include "kiv_desktop/webview/page_url.hpp"
#include "kiv_proto/kiv_message.hpp"

namespace kiv_desktop::protocol::api {

namespace {

webview_shell::http::Response plain(std::uint16_t status, std::string body) {
  webview_shell::http::Response r;
  r.status = status;
  r.body = webview_shell::http::Body(std::string_view(body));
  return r;
}

}  // namespace

std::string quoted_header_value(std::string_view value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\t' || (c >= 32 && c <= 126)) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%x", static_cast<unsigned>(c));
      out += hex;
    }
  }
  out += '"';
  return out;
}

base::awaitable<Response> handle(kiv_os_shim::ContextArc, webview_shell::http::Request request,
                                 webview::WindowId window_id) {
  if (request.method != "POST") co_return plain(405, "Unsupported method: " + request.method);
  auto content_type = request.headers.get("Content-Type");
  if (!content_type) co_return plain(415, "Missing content type");
  if (*content_type != CONTENT_TYPE) {
    co_return plain(415, "Unsupported content type: " + quoted_header_value(*content_type));
  }
  // Another site's page (or a frame of one) never reaches the API.
  bool foreign_page = request.main_frame_url && !webview::ipc_origin_allowed(*request.main_frame_url);
  auto origin = request.headers.get("Origin");
  bool foreign_origin = origin && !webview::is_program_origin(*origin);
  if (foreign_page || foreign_origin) co_return plain(403, "Forbidden");

  auto message = kiv_proto::decode_protobuf<::kiv::ClientOriginatedMessage>(
      std::span<const std::uint8_t>(request.body.data(), request.body.size()));
  if (!message) co_return std::unexpected(base::Error(message.error().message()));

  auto kivterm = webview::KIVTERM_STATE.get();
  auto intercept = webview::INTERCEPT_STATE.get();
  auto notifications = webview::NOTIFICATIONS_STATE.get();
  auto proxy = webview::GLOBAL_PROXY.get();
  auto kv = webview::DASH_KV_STORE.get();
  if (!kivterm || !intercept || !notifications || !proxy || !kv) {
    co_return std::unexpected(base::Error("the window manager's state is not set up"));
  }
  request::Context context(*kivterm, *intercept, *notifications, *proxy, std::move(window_id), *kv,
                           kiv_os_shim::Context::create());
  request::EventHandler host;
  auto handling = kiv_desktop_api::handler::api_request(context, host, std::move(*message));
  auto reply = co_await std::move(handling);
  if (!reply) co_return std::unexpected(base::Error::from(reply.error()));
  auto bytes = kiv_proto::encode_protobuf(*reply);
  if (!bytes) co_return std::unexpected(base::Error(bytes.error().message()));
  webview_shell::http::Response r;
  r.headers.insert("Content-Type", std::string(CONTENT_TYPE));
  r.body = webview_shell::http::Body(std::string_view(*bytes));
  co_return r;
}

}  // namespace kiv_desktop::protocol::api
